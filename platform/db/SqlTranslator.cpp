#include "SqlTranslator.h"

#include "SqlTokenizer.h"
#include "platform/Errors.h"
#include "platform/Text.h"

#include <algorithm>

namespace vantor::db {

namespace {

// Means "no such token" in the index searches below; test for it before using a result as an
// index.
constexpr std::size_t npos = static_cast<std::size_t>(-1);

// The dialect being translated to, for messages.
thread_local Dialect currentDialect = Dialect::Sqlite;

// The message serves both as the exception's text and as its single error entry, with -1 as the
// code because no engine reported it.
[[noreturn]] void Unsupported(const std::string& construct) {
    const std::string message =
        std::string("Statement form not supported by ") +
        (currentDialect == Dialect::Postgres ? "the PostgreSQL server" : "the embedded database") +
        ": " + construct;
    throw EDBEngineError(message, {{-1, message}});
}

// Index of the next token after i that is neither space nor comment, or npos. Do not pass npos as
// i: adding 1 wraps to 0 and the search would start over at the first token.
std::size_t NextSig(const std::vector<Token>& t, std::size_t i) {
    for (std::size_t j = i + 1; j < t.size(); ++j)
        if (!t[j].IsBlank())
            return j;
    return npos;
}

std::size_t FirstSig(const std::vector<Token>& t) {
    for (std::size_t j = 0; j < t.size(); ++j)
        if (!t[j].IsBlank())
            return j;
    return npos;
}

// Index of the ")" that closes the "(" at open, or npos.
std::size_t MatchParen(const std::vector<Token>& t, std::size_t open) {
    // Parentheses within strings, comments and quoted names belong to those tokens and do not
    // disturb the count.
    int depth = 0;
    for (std::size_t j = open; j < t.size(); ++j) {
        if (t[j].IsPunct('('))
            ++depth;
        else if (t[j].IsPunct(')') && --depth == 0)
            return j;
    }
    return npos;
}

// The range is half open, and an end beyond the list is cut to its size.
std::string JoinRange(const std::vector<Token>& t, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t j = from; j < to && j < t.size(); ++j)
        out += t[j].text;
    return out;
}

// Keywords are Word tokens too, so FROM or INNER passes this test; where that matters the caller
// must also ask IsClauseWord.
bool IsName(const Token& t) {
    return t.kind == TokenKind::Word || t.kind == TokenKind::Ident;
}

// A length or precision is cut off before the lookup: "numeric(10, 2)" becomes NUMERIC and gives
// REAL, or DOUBLE PRECISION for PostgreSQL. Unknown types are refused rather than passed on.
std::string TargetType(const std::string& tsqlType) {
    std::string type = UpperCase(Trim(tsqlType.substr(0, tsqlType.find('('))));
    static const char* const integers[] = {"INT",    "INTEGER", "SMALLINT",
                                           "BIGINT", "TINYINT", "BIT"};
    static const char* const reals[] = {"FLOAT",   "REAL",  "DECIMAL",
                                        "NUMERIC", "MONEY", "SMALLMONEY"};
    static const char* const texts[] = {"CHAR", "VARCHAR", "NCHAR", "NVARCHAR", "TEXT", "NTEXT"};
    const bool postgres = currentDialect == Dialect::Postgres;
    for (const char* name : integers)
        if (type == name)
            return "INTEGER";
    for (const char* name : reals)
        if (type == name)
            return postgres ? "DOUBLE PRECISION" : "REAL";
    for (const char* name : texts)
        if (type == name)
            return "TEXT";
    Unsupported("convert(" + Trim(tsqlType) + ", ...)");
}

// Names, variables and functions: three-part names, @@version, convert(),
// ISNULL, LEN, table hints.
std::string TranslateTerms(const std::vector<Token>& t, std::vector<std::string>& databases) {
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const Token& tok = t[i];
        // The parts must touch, with no blanks between them. For CRM.dbo.Orders at i = 0 the table
        // is token 4; for CRM..Orders it is token 3. A two-part name such as A.Name finds no table
        // here and is copied piece by piece.
        if (IsName(tok) && i + 3 < t.size() && t[i + 1].IsPunct('.')) {
            // NAME..T or NAME.schema.T
            std::size_t tableAt = npos;
            if (t[i + 2].IsPunct('.') && IsName(t[i + 3]))
                tableAt = i + 3;
            else if (IsName(t[i + 2]) && i + 4 < t.size() && t[i + 3].IsPunct('.') &&
                     IsName(t[i + 4]))
                tableAt = i + 4;
            if (tableAt != npos) {
                const std::string db = tok.Name();
                // Names are compared without case, so CRM and crm are listed once, in the spelling
                // met first.
                if (std::none_of(databases.begin(), databases.end(),
                                 [&](const std::string& d) { return SameText(d, db); }))
                    databases.push_back(db);
                out += tok.text + "." + t[tableAt].text;
                // The loop's own increment then steps past the table name.
                i = tableAt;
                continue;
            }
        }
        if (tok.kind == TokenKind::Variable) {
            // This is the one variable with a translation; others, such as @@rowcount or @id, are
            // refused.
            if (SameText(tok.text, "@@version")) {
                out += currentDialect == Dialect::Postgres ? "version()"
                                                           : "('SQLite ' || sqlite_version())";
                continue;
            }
            Unsupported(tok.text);
        }
        const bool postgres = currentDialect == Dialect::Postgres;
        // [name] is T-SQL's quoting; unquoted names keep PostgreSQL's folding
        // to lower case, which every other name of a statement gets too.
        if (postgres && tok.kind == TokenKind::Ident && tok.text[0] == '[') {
            // A name that IsPlainName does not accept, such as one with a blank, needs double
            // quotes to stay one identifier.
            out += IsPlainName(tok.Name()) ? tok.Name() : "\"" + tok.Name() + "\"";
            continue;
        }
        // T-SQL joins texts with "+"; next to a string literal that is what
        // it means.
        if (postgres && tok.IsPunct('+')) {
            std::size_t before = i;
            while (before > 0 && t[before - 1].IsBlank())
                --before;
            const std::size_t next = NextSig(t, i);
            if ((before > 0 && t[before - 1].kind == TokenKind::String) ||
                (next != npos && t[next].kind == TokenKind::String)) {
                out += "||";
                continue;
            }
        }
        if (tok.kind == TokenKind::Word) {
            // A word counts as a function call if "(" is the next significant token. A column that
            // happens to be called len is therefore left alone.
            const std::size_t open = NextSig(t, i);
            const bool call = open != npos && t[open].IsPunct('(');
            if (call && tok.IsWord("convert")) {
                const std::size_t close = MatchParen(t, open);
                if (close == npos)
                    Unsupported("convert( without its closing parenthesis");
                std::size_t comma = npos;
                int depth = 0;
                // Finds the comma between type and value. Commas inside parentheses are passed
                // over, so in convert(decimal(10, 2), x) the one after the type's ")" is found.
                for (std::size_t j = open + 1; j < close && comma == npos; ++j) {
                    if (t[j].IsPunct('('))
                        ++depth;
                    else if (t[j].IsPunct(')'))
                        --depth;
                    else if (depth == 0 && t[j].IsPunct(','))
                        comma = j;
                }
                if (comma == npos)
                    Unsupported("convert() without a value");
                // The value is translated by a recursive call on a copy of its tokens, so nested
                // forms are handled: convert(int, isnull(a, 0)) gives CAST( IFNULL(a, 0) AS
                // INTEGER) for SQLite. The same databases list is passed down so that names in the
                // value are collected as well.
                const std::vector<Token> inner(t.begin() + static_cast<std::ptrdiff_t>(comma + 1),
                                               t.begin() + static_cast<std::ptrdiff_t>(close));
                out += "CAST(" + TranslateTerms(inner, databases) + " AS " +
                       TargetType(JoinRange(t, open + 1, comma)) + ")";
                // The whole call has been written, so the scan goes on behind its closing
                // parenthesis.
                i = close;
                continue;
            }
            if (call && tok.IsWord("isnull")) {
                // Just the function name is exchanged. The parentheses and arguments pass through
                // the loop as usual, which translates whatever stands in them.
                out += postgres ? "COALESCE" : "IFNULL";
                continue;
            }
            if (call && postgres && tok.IsWord("getdate")) {
                // The call is replaced if ")" directly follows "(", because the replacement covers
                // the whole call and would drop an argument.
                const std::size_t close = NextSig(t, open);
                if (close != npos && t[close].IsPunct(')')) {
                    // The server's clock, to the millisecond as T-SQL has it.
                    out += "LOCALTIMESTAMP(3)";
                    i = close;
                    continue;
                }
            }
            if (call && tok.IsWord("len")) {
                out += "LENGTH";
                continue;
            }
            if (call && tok.IsWord("with")) {
                // TakeLockHints has already removed the lists made up of update-lock hints, so
                // those seen here hold something else, such as NOLOCK alone or beside UPDLOCK. A
                // common table expression, WITH name AS (...), has no "(" right after WITH and
                // passes.
                const std::size_t hint = NextSig(t, open);
                if (hint != npos && t[hint].kind == TokenKind::Word &&
                    (t[hint].IsWord("nolock") || t[hint].IsWord("rowlock") ||
                     t[hint].IsWord("updlock") || t[hint].IsWord("holdlock")))
                    Unsupported("table hint WITH (" + t[hint].text + ")");
            }
        }
        out += tok.text;
    }
    return out;
}

// The end of the SELECT starting at start: the ")" closing its parentheses or
// the end of the statement (before trailing blanks and ";").
std::size_t ScopeEnd(const std::vector<Token>& t, std::size_t start) {
    // The count starts inside the SELECT's own parentheses, if it has any, so the ")" that takes
    // it below zero is the one that closes the subquery.
    int depth = 0;
    for (std::size_t j = start; j < t.size(); ++j) {
        if (t[j].IsPunct('('))
            ++depth;
        else if (t[j].IsPunct(')') && --depth < 0)
            return j;
    }
    // No enclosing parenthesis: leaving out the trailing ";" lets a LIMIT be put in front of it.
    std::size_t end = t.size();
    while (end > start && (t[end - 1].IsBlank() || t[end - 1].IsPunct(';')))
        --end;
    return end;
}

// Select lists: TOP n becomes LIMIT n, name=expression becomes expression AS
// name.  Works on every SELECT, subqueries included.
std::string TranslateSelects(const std::vector<Token>& t) {
    // Edits are kept beside the tokens so that the structure seen by later
    // SELECTs never changes.
    std::vector<std::string> before(t.size() + 1), after(t.size());
    // Tokens marked here lose their text in the final join, while edits attached to them still
    // come out. The list before has one slot more than there are tokens because a scope may end at
    // t.size().
    std::vector<bool> removed(t.size());
    for (std::size_t s = 0; s < t.size(); ++s) {
        if (!t[s].IsWord("select"))
            continue;
        // An inner SELECT is reached later by this same loop and gets its own scope, so the walk
        // for the outer one can pass over it by depth.
        const std::size_t end = ScopeEnd(t, s + 1);
        std::size_t j = NextSig(t, s);
        if (j != npos && (t[j].IsWord("distinct") || t[j].IsWord("all")))
            j = NextSig(t, j);
        if (j != npos && t[j].IsWord("top")) {
            std::size_t count = NextSig(t, j);
            // For TOP 5 count and last are the same token. For TOP (5) last is the ")" and count
            // moves on to the number inside.
            std::size_t last = count;
            if (count != npos && t[count].IsPunct('(')) {
                last = MatchParen(t, count);
                count = NextSig(t, count);
            }
            if (count == npos || t[count].kind != TokenKind::Number || last == npos)
                Unsupported("TOP without a number");
            const std::size_t after = NextSig(t, last);
            // Neither PERCENT nor WITH TIES can be expressed by a plain LIMIT.
            if (after != npos && (t[after].IsWord("percent") || t[after].IsWord("with")))
                Unsupported("TOP n " + UpperCase(t[after].text));
            for (std::size_t k = j; k <= last; ++k)
                removed[k] = true;
            // The limit moves from the front of the SELECT to its end: "SELECT TOP 5 a FROM t;"
            // becomes "SELECT  a FROM t LIMIT 5;", the two blanks being those around the removed
            // tokens.
            before[end] = " LIMIT " + t[count].text + before[end];
            j = NextSig(t, last);
        }
        // Walk the select list up to FROM (or the scope's end).
        int depth = 0;
        std::size_t itemStart = j;
        // Rewrites one item ending before itemEnd if it starts with a name followed by "=". For
        // "Total = a + b" the tokens up to "=" are removed and " AS Total" is attached to b. Items
        // of another shape stay as they are: in T.x a "." follows the name, and in CASE WHEN a = b
        // the word WHEN does.
        auto finishItem = [&](std::size_t itemEnd) {
            std::size_t a = itemStart;
            while (a < itemEnd && t[a].IsBlank())
                ++a;
            if (a >= itemEnd || !IsName(t[a]))
                return;
            const std::size_t eq = NextSig(t, a);
            if (eq == npos || eq >= itemEnd || !t[eq].IsPunct('='))
                return;
            std::size_t last = itemEnd;
            // Trailing comments count as blank here, so the alias lands before a "--" comment
            // instead of becoming part of it.
            while (last > eq && t[last - 1].IsBlank())
                --last;
            for (std::size_t k = a; k <= eq; ++k)
                removed[k] = true;
            after[last - 1] += " AS " + t[a].text;
        };
        // Commas and FROM count at depth 0, which keeps function arguments and subqueries within
        // their item.
        for (std::size_t k = j; k != npos && k < end; ++k) {
            if (t[k].IsPunct('('))
                ++depth;
            else if (t[k].IsPunct(')'))
                --depth;
            else if (depth == 0 && t[k].IsPunct(',')) {
                finishItem(k);
                itemStart = k + 1;
            } else if (depth == 0 && (t[k].IsWord("from") || t[k].IsWord("into"))) {
                if (t[k].IsWord("into"))
                    Unsupported("SELECT ... INTO");
                finishItem(k);
                itemStart = npos;
                break;
            }
            // A SELECT without FROM ends with the scope, and its last item has to be finished
            // here.
            if (k + 1 == end && itemStart != npos) {
                finishItem(end);
                itemStart = npos;
            }
        }
    }
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i)
        out += before[i] + (removed[i] ? std::string() : t[i].text) + after[i];
    return out + before[t.size()];
}

bool IsJoinWord(const Token& t) {
    return t.IsWord("inner") || t.IsWord("left") || t.IsWord("right") || t.IsWord("full") ||
           t.IsWord("cross") || t.IsWord("join") || t.IsWord("outer");
}

bool IsClauseWord(const Token& t) {
    return IsJoinWord(t) || t.IsWord("on") || t.IsWord("where") || t.IsWord("group") ||
           t.IsWord("order") || t.IsWord("having") || t.IsWord("limit");
}

struct TableRef {
    std::string join;  // join keywords ("INNER JOIN", "LEFT JOIN", ",", "" for the first)
    std::string table; // the factor: a name or a parenthesised subquery
    std::string name;  // the table name when the factor is a name
    std::string alias;
    std::string on;
};

// UPDATE alias SET ... FROM table alias JOIN ... becomes SQLite's
// UPDATE table AS alias SET ... FROM <the other tables> WHERE ...
std::string TranslateUpdateFrom(const std::vector<Token>& t) {
    const std::size_t first = FirstSig(t);
    if (first == npos || !t[first].IsWord("update"))
        return JoinTokens(t);
    // Locate SET, FROM and WHERE at depth 0.
    std::size_t set = npos, from = npos, where = npos;
    int depth = 0;
    // The three words are accepted in the order SET, FROM, WHERE and outside parentheses, so the
    // FROM of a subquery in the SET list is not taken for the statement's own.
    for (std::size_t j = first + 1; j < t.size(); ++j) {
        if (t[j].IsPunct('('))
            ++depth;
        else if (t[j].IsPunct(')'))
            --depth;
        else if (depth == 0 && set == npos && t[j].IsWord("set"))
            set = j;
        else if (depth == 0 && set != npos && from == npos && t[j].IsWord("from"))
            from = j;
        else if (depth == 0 && from != npos && where == npos && t[j].IsWord("where"))
            where = j;
    }
    // An UPDATE without FROM needs no rearranging.
    if (set == npos || from == npos)
        return JoinTokens(t);
    const std::string target = Trim(JoinRange(t, first + 1, set));
    const std::size_t fromEnd = where == npos ? t.size() : where;

    // Split the FROM clause into table references.
    std::vector<TableRef> refs;
    std::size_t j = NextSig(t, from);
    std::string join;
    while (j != npos && j < fromEnd) {
        TableRef ref;
        ref.join = join;
        if (t[j].IsPunct('(')) {
            const std::size_t close = MatchParen(t, j);
            if (close == npos)
                Unsupported("unbalanced parentheses in UPDATE ... FROM");
            // A derived table leaves ref.name empty; that is how it is told apart from a named
            // table further down.
            ref.table = JoinRange(t, j, close + 1);
            j = NextSig(t, close);
        } else {
            std::size_t k = j;
            while (k < fromEnd && (IsName(t[k]) || t[k].IsPunct('.')))
                ++k;
            ref.table = JoinRange(t, j, k);
            ref.name = ref.table;
            j = k < t.size() && t[k].IsBlank() ? NextSig(t, k) : (k < t.size() ? k : npos);
        }
        if (j != npos && j < fromEnd && t[j].IsWord("as"))
            j = NextSig(t, j);
        // In "T INNER JOIN U" the word after T is a join keyword, and without the clause check it
        // would be read as T's alias.
        if (j != npos && j < fromEnd && IsName(t[j]) && !IsClauseWord(t[j])) {
            ref.alias = t[j].text;
            j = NextSig(t, j);
        }
        if (j != npos && j < fromEnd && t[j].IsWord("on")) {
            // The condition runs to the next join at depth 0.
            std::size_t k = j + 1;
            int d = 0;
            for (; k < fromEnd; ++k) {
                if (t[k].IsPunct('('))
                    ++d;
                else if (t[k].IsPunct(')'))
                    --d;
                else if (d == 0 && (IsJoinWord(t[k]) || t[k].IsPunct(',')))
                    break;
            }
            ref.on = Trim(JoinRange(t, j + 1, k));
            j = k < fromEnd ? (t[k].IsBlank() ? NextSig(t, k) : k) : npos;
        }
        refs.push_back(ref);
        join.clear();
        if (j == npos || j >= fromEnd)
            break;
        if (t[j].IsPunct(',')) {
            join = ",";
            j = NextSig(t, j);
            continue;
        }
        // Keywords are gathered in upper case with single blanks, so "left  outer join" becomes
        // "LEFT OUTER JOIN" and the comparisons below need one spelling.
        while (j != npos && j < fromEnd && IsJoinWord(t[j])) {
            join += (join.empty() ? "" : " ") + UpperCase(t[j].text);
            j = NextSig(t, j);
        }
        // Something follows the table that is neither a comma nor a join; going on would misread
        // it as a further table.
        if (join.empty())
            Unsupported("UPDATE ... FROM clause near \"" + t[j].text + "\"");
    }

    // Finds the reference being updated; refs.size() stands for none. The target may be an alias,
    // or the table name where the reference has no alias, since an alias hides the table's name.
    std::size_t k = refs.size();
    for (std::size_t r = 0; r < refs.size(); ++r)
        if (SameText(refs[r].alias, target) ||
            (refs[r].alias.empty() && SameText(refs[r].name, target)))
            k = r;
    if (k == refs.size())
        return JoinTokens(t); // the target is not in FROM: SQLite reads it the same way
    if (refs[k].name.empty())
        Unsupported("UPDATE of a derived table");

    std::vector<std::string> conditions;
    if (k == 0) {
        if (refs.size() > 1) {
            // The updated table leaves the FROM clause, so its join condition has to move to
            // WHERE, where it filters rows. That equals an inner join but not an outer one, which
            // also keeps rows without a partner.
            if (StartsWith(refs[1].join, "LEFT") || StartsWith(refs[1].join, "RIGHT") ||
                StartsWith(refs[1].join, "FULL"))
                Unsupported(refs[1].join + " on the updated table in UPDATE ... FROM");
            if (!refs[1].on.empty())
                conditions.push_back(refs[1].on);
            // This reference becomes the first of the new FROM clause, which can carry neither a
            // join keyword nor an ON.
            refs[1].join.clear();
            refs[1].on.clear();
        }
    } else {
        if (refs[k].join != "INNER JOIN" && refs[k].join != "JOIN" && refs[k].join != ",")
            Unsupported(refs[k].join + " of the updated table in UPDATE ... FROM");
        if (!refs[k].on.empty())
            conditions.push_back(refs[k].on);
        if (k + 1 < refs.size() && refs[k + 1].join.empty())
            Unsupported("UPDATE ... FROM clause after the updated table");
    }
    // A copy, because the erase below removes or overwrites the element.
    const TableRef targetRef = refs[k];
    refs.erase(refs.begin() + static_cast<std::ptrdiff_t>(k));
    if (!refs.empty())
        refs[0].join.clear();

    // Example: "UPDATE a SET x = b.x FROM T a INNER JOIN U b ON b.id = a.id WHERE a.k = 1" comes
    // out as "UPDATE T AS a SET x = b.x FROM U AS b WHERE (b.id = a.id) AND (a.k = 1)".
    std::string out = "UPDATE " + targetRef.name;
    if (!targetRef.alias.empty())
        out += " AS " + targetRef.alias;
    out += " " + Trim(JoinRange(t, set, from));
    if (!refs.empty()) {
        out += " FROM";
        for (const TableRef& r : refs) {
            if (!r.join.empty())
                out += r.join == "," ? "," : " " + r.join;
            out += " " + r.table;
            if (!r.alias.empty())
                out += " AS " + r.alias;
            if (!r.on.empty())
                out += " ON " + r.on;
        }
    }
    if (where != npos)
        conditions.push_back(Trim(JoinRange(t, where + 1, t.size())));
    if (!conditions.empty()) {
        out += " WHERE ";
        // Each condition gets its own parentheses; without them an OR inside one would bind more
        // loosely than the AND that joins them.
        for (std::size_t c = 0; c < conditions.size(); ++c)
            out += (c ? " AND (" : "(") + conditions[c] + ")";
    }
    return out;
}

} // namespace

namespace {

// Takes the update-lock hints out of a SELECT: "FROM T AS A WITH (UPDLOCK,
// ROWLOCK)" locks the rows of A that the select reads until the transaction
// ends.  Answers the names of the tables so hinted (their aliases); leaves
// other hints where they are (they are refused later).
std::vector<std::string> TakeLockHints(std::vector<Token>& t) {
    std::vector<std::string> locked;
    const std::size_t first = FirstSig(t);
    int depth = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].IsPunct('('))
            ++depth;
        else if (t[i].IsPunct(')'))
            --depth;
        if (!t[i].IsWord("with"))
            continue;
        const std::size_t open = NextSig(t, i);
        if (open == npos || !t[open].IsPunct('('))
            continue;
        const std::size_t close = MatchParen(t, open);
        if (close == npos)
            continue;
        bool lockHints = true;
        // One foreign word, such as NOLOCK, makes the whole list stay; TranslateTerms then refuses
        // it.
        for (std::size_t j = open + 1; j < close && lockHints; ++j)
            lockHints = t[j].IsBlank() || t[j].IsPunct(',') || t[j].IsWord("updlock") ||
                        t[j].IsWord("rowlock") || t[j].IsWord("holdlock");
        if (!lockHints)
            continue;
        // The token before WITH is the alias, or the table name when there is no alias.
        std::size_t name = i;
        while (name > 0 && t[name - 1].IsBlank())
            --name;
        // The locking clause is added once, at the end of the whole statement, so it can serve the
        // outermost SELECT but not a subquery or another kind of statement.
        if (depth != 0 || first == npos || !t[first].IsWord("select") || name == 0 ||
            !IsName(t[name - 1]))
            Unsupported("table hint WITH (UPDLOCK) outside the FROM of a SELECT");
        locked.push_back(t[name - 1].Name());
        // The tokens are emptied rather than erased, which keeps the indexes first and close
        // valid.
        for (std::size_t j = i; j <= close; ++j)
            t[j] = Token{TokenKind::Space, ""};
        // Skips both parentheses of the hint together, so depth stays right.
        i = close;
    }
    return locked;
}

} // namespace

std::string TranslateColumnTypes(std::string_view ddl, Dialect dialect) {
    const std::vector<Token> t = Tokenize(ddl);
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (dialect == Dialect::Sqlite || !t[i].IsWord("real")) {
            out += t[i].text;
            continue;
        }
        const std::size_t open = NextSig(t, i);
        const std::size_t close = open != npos && t[open].IsPunct('(') ? MatchParen(t, open) : npos;
        if (close != npos) {
            out += (dialect == Dialect::Postgres ? "NUMERIC" : "DECIMAL") +
                   JoinRange(t, i + 1, close + 1);
            i = close;
        } else {
            out += dialect == Dialect::Postgres ? "DOUBLE PRECISION" : t[i].text;
        }
    }
    return out;
}

Translation TranslateStatement(std::string_view original, Dialect dialect) {
    Translation result;
    // Schema statements get the server's column types.
    std::string typed;
    if (dialect != Dialect::Sqlite) {
        const std::vector<Token> t = Tokenize(original);
        const std::size_t first = FirstSig(t);
        const std::size_t second = first == npos ? npos : NextSig(t, first);
        if (second != npos && (t[first].IsWord("create") || t[first].IsWord("alter")) &&
            t[second].IsWord("table"))
            typed = TranslateColumnTypes(original, dialect);
    }
    const std::string_view statement = typed.empty() ? original : std::string_view(typed);
    if (dialect == Dialect::SqlServer) {
        // The statements are T-SQL already.
        result.text = std::string(statement);
        return result;
    }
    currentDialect = dialect;
    std::vector<Token> tokens = Tokenize(statement);
    const std::size_t first = FirstSig(tokens);
    if (first != npos) {
        for (const char* word : {"declare", "exec", "execute", "merge"})
            if (tokens[first].IsWord(word))
                Unsupported(UpperCase(word) + " statements");
    }
    // SQLite's write transaction holds the whole database already; a server
    // locks the rows with FOR UPDATE.
    const std::vector<std::string> locked = TakeLockHints(tokens);
    std::string text = TranslateTerms(tokens, result.databases);
    text = TranslateSelects(Tokenize(text));
    result.text = TranslateUpdateFrom(Tokenize(text));
    if (!locked.empty() && dialect == Dialect::Postgres) {
        while (!result.text.empty() &&
               (static_cast<unsigned char>(result.text.back()) <= ' ' || result.text.back() == ';'))
            result.text.pop_back();
        result.text += " FOR NO KEY UPDATE OF ";
        for (std::size_t i = 0; i < locked.size(); ++i)
            result.text += (i ? ", " : "") + locked[i];
    }
    return result;
}

Translation TranslateForSqlite(std::string_view statement) {
    return TranslateStatement(statement, Dialect::Sqlite);
}

} // namespace vantor::db
