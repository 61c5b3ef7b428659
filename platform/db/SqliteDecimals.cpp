#include "SqliteDecimals.h"

#include "SqlTokenizer.h"
#include "platform/Decimal.h"
#include "platform/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace vantor::db {

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

std::size_t NextSig(const std::vector<Token>& t, std::size_t i) {
    for (std::size_t j = i + 1; j < t.size(); ++j)
        if (!t[j].IsBlank())
            return j;
    return npos;
}

bool IsName(const Token& t) {
    return t.kind == TokenKind::Word || t.kind == TokenKind::Ident;
}

std::size_t MatchParen(const std::vector<Token>& t, std::size_t open) {
    int depth = 0;
    for (std::size_t j = open; j < t.size(); ++j) {
        if (t[j].IsPunct('('))
            ++depth;
        else if (t[j].IsPunct(')') && --depth == 0)
            return j;
    }
    return npos;
}

// A range of tokens without the blanks around it; empty when it has none.
struct Range {
    std::size_t first = npos, last = npos;
    bool Empty() const { return first == npos; }
};

Range Trimmed(const std::vector<Token>& t, std::size_t from, std::size_t to) {
    Range r;
    for (std::size_t j = from; j < to; ++j)
        if (!t[j].IsBlank()) {
            if (r.first == npos)
                r.first = j;
            r.last = j;
        }
    return r;
}

// The items between the parentheses at open and close, split at the commas
// outside inner parentheses.
std::vector<Range> Items(const std::vector<Token>& t, std::size_t open, std::size_t close) {
    std::vector<Range> items;
    int depth = 0;
    std::size_t start = open + 1;
    for (std::size_t j = open + 1; j < close; ++j) {
        if (t[j].IsPunct('('))
            ++depth;
        else if (t[j].IsPunct(')'))
            --depth;
        else if (depth == 0 && t[j].IsPunct(',')) {
            items.push_back(Trimmed(t, start, j));
            start = j + 1;
        }
    }
    items.push_back(Trimmed(t, start, close));
    return items;
}

// The places of a numeric literal ("0.005": 3).
int LiteralPlaces(const std::string& number) {
    const std::size_t point = number.find('.');
    if (point == std::string::npos || number.find_first_of("eE") != std::string::npos)
        return 0;
    return static_cast<int>(number.size() - point - 1);
}

class Planner {
public:
    Planner(std::string_view statement, DecimalScales& scales)
        : t_(Tokenize(statement)), scales_(scales), before_(t_.size() + 1), after_(t_.size()) {
        for (std::size_t j = 0; j < t_.size(); ++j)
            if (t_[j].kind == TokenKind::Param)
                parameterAt_.push_back(j);
        plan_.parameterScales.assign(parameterAt_.size(), -1);
    }

    DecimalPlan Plan() {
        const std::size_t first = NextSig(t_, npos);
        if (first != npos && t_[first].IsWord("insert"))
            PlanInsert(first);
        else if (first != npos && t_[first].IsWord("update"))
            PlanUpdate(first);
        PlanSums();
        for (std::size_t j = 0; j < t_.size(); ++j)
            plan_.text += before_[j] + t_[j].text + after_[j];
        plan_.text += before_[t_.size()];
        return std::move(plan_);
    }

private:
    // The table named at j ("db.table" or "table"), and the index after it.
    std::size_t TableName(std::size_t j, std::string& database, std::string& table) const {
        if (j == npos || !IsName(t_[j]))
            return npos;
        table = t_[j].Name();
        std::size_t k = NextSig(t_, j);
        if (k != npos && t_[k].IsPunct('.')) {
            const std::size_t second = NextSig(t_, k);
            if (second == npos || !IsName(t_[second]))
                return npos;
            database = table;
            table = t_[second].Name();
            k = NextSig(t_, second);
        }
        return k;
    }

    // The value stored in a column of that scale: a lone parameter is
    // rounded when bound, anything else where it is computed.
    void Store(const Range& value, int scale) {
        if (scale < 0 || value.Empty())
            return;
        if (value.first == value.last && t_[value.first].kind == TokenKind::Param) {
            const auto at = std::find(parameterAt_.begin(), parameterAt_.end(), value.first);
            plan_.parameterScales[static_cast<std::size_t>(at - parameterAt_.begin())] = scale;
            return;
        }
        if (value.first == value.last && t_[value.first].IsWord("null"))
            return;
        before_[value.first] = "vantor_decimal(" + before_[value.first];
        after_[value.last] += ", " + std::to_string(scale) + ")";
    }

    // INSERT [OR ...] INTO table (columns) VALUES (row), (row) ...
    void PlanInsert(std::size_t first) {
        std::size_t j = NextSig(t_, first);
        while (j != npos && !t_[j].IsWord("into"))
            j = NextSig(t_, j);
        std::string database, table;
        j = TableName(j == npos ? npos : NextSig(t_, j), database, table);
        if (j != npos && t_[j].IsWord("as"))
            j = NextSig(t_, NextSig(t_, j));
        if (j == npos || !t_[j].IsPunct('('))
            return;
        const std::size_t close = MatchParen(t_, j);
        if (close == npos)
            return;
        std::vector<int> columnScales;
        for (const Range& column : Items(t_, j, close)) {
            if (column.Empty() || column.first != column.last || !IsName(t_[column.first]))
                return;
            columnScales.push_back(scales_.Of(database, table, t_[column.first].Name()));
        }
        if (std::none_of(columnScales.begin(), columnScales.end(), [](int s) { return s >= 0; }))
            return;
        j = NextSig(t_, close);
        if (j == npos || !t_[j].IsWord("values"))
            return;
        for (j = NextSig(t_, j); j != npos && t_[j].IsPunct('(');) {
            const std::size_t rowClose = MatchParen(t_, j);
            if (rowClose == npos)
                return;
            const std::vector<Range> values = Items(t_, j, rowClose);
            for (std::size_t c = 0; c < values.size() && c < columnScales.size(); ++c)
                Store(values[c], columnScales[c]);
            j = NextSig(t_, rowClose);
            if (j == npos || !t_[j].IsPunct(','))
                break;
            j = NextSig(t_, j);
        }
    }

    // UPDATE [OR ...] table [AS alias] SET column = value, ... [FROM|WHERE ...]
    void PlanUpdate(std::size_t first) {
        std::size_t j = NextSig(t_, first);
        if (j != npos && t_[j].IsWord("or"))
            j = NextSig(t_, NextSig(t_, j));
        std::string database, table;
        j = TableName(j, database, table);
        while (j != npos && !t_[j].IsWord("set"))
            j = NextSig(t_, j);
        if (j == npos)
            return;
        int depth = 0;
        std::size_t start = j + 1;
        for (std::size_t k = j + 1; k <= t_.size(); ++k) {
            const bool end = k == t_.size();
            if (!end && t_[k].IsPunct('('))
                ++depth;
            else if (!end && t_[k].IsPunct(')'))
                --depth;
            const bool clause =
                !end && depth == 0 &&
                (t_[k].IsWord("from") || t_[k].IsWord("where") || t_[k].IsWord("returning") ||
                 t_[k].IsWord("order") || t_[k].IsWord("limit") || t_[k].IsPunct(';'));
            if (end || clause || (depth == 0 && t_[k].IsPunct(','))) {
                const Range assignment = Trimmed(t_, start, k);
                if (!assignment.Empty() && IsName(t_[assignment.first])) {
                    const std::size_t eq = NextSig(t_, assignment.first);
                    if (eq != npos && eq <= assignment.last && t_[eq].IsPunct('='))
                        Store(Trimmed(t_, eq + 1, assignment.last + 1),
                              scales_.Of(database, table, t_[assignment.first].Name()));
                }
                start = k + 1;
                if (end || clause)
                    break;
            }
        }
    }

    // SUM(x) over decimal columns, x without products or quotients.
    void PlanSums() {
        for (std::size_t j = 0; j < t_.size(); ++j) {
            if (!t_[j].IsWord("sum"))
                continue;
            const std::size_t open = NextSig(t_, j);
            if (open == npos || !t_[open].IsPunct('('))
                continue;
            const std::size_t close = MatchParen(t_, open);
            if (close == npos)
                continue;
            int scale = -1, literal = 0;
            bool plain = true;
            for (std::size_t k = open + 1; k < close && plain; ++k) {
                const Token& tok = t_[k];
                if (tok.IsPunct('*') || tok.IsPunct('/') || tok.IsPunct('%') ||
                    tok.IsWord("distinct") || tok.IsWord("select"))
                    plain = false;
                else if (tok.kind == TokenKind::Number)
                    literal = std::max(literal, LiteralPlaces(tok.text));
                else if (IsName(tok) && !(k + 1 < t_.size() && t_[k + 1].IsPunct('.')))
                    scale = std::max(scale, scales_.OfColumn(tok.Name()));
            }
            if (!plain || scale < 0)
                continue;
            // A select item of its own keeps the name SQLite gives it from
            // its text.
            if (IsSelectItem(j, close)) {
                std::string name;
                for (std::size_t k = j; k <= close; ++k)
                    for (const char c : t_[k].text)
                        name += c == '"' ? std::string("\"\"") : std::string(1, c);
                after_[close] += " AS \"" + name + "\"";
            }
            t_[j].text = "vantor_decimal_sum";
            after_[close - 1] += ", " + std::to_string(std::max(scale, literal));
        }
    }

    // The tokens from..to are a whole item of a select list without a name
    // of its own: SELECT or a comma of that list before them, a comma, FROM
    // or the list's end after them.
    bool IsSelectItem(std::size_t from, std::size_t to) const {
        std::size_t before = npos;
        int depth = 0;
        for (std::size_t k = from; k-- > 0;) {
            if (t_[k].IsBlank())
                continue;
            if (t_[k].IsPunct(')'))
                ++depth;
            else if (t_[k].IsPunct('(') && depth-- == 0)
                return false;
            if (depth > 0)
                continue;
            if (before == npos)
                before = k;
            if (t_[k].IsWord("select"))
                break;
            if (t_[k].IsWord("from") || t_[k].IsWord("where") || t_[k].IsWord("set") ||
                t_[k].IsWord("values") || t_[k].IsPunct(';'))
                return false;
            if (k == 0)
                return false;
        }
        if (before == npos || !(t_[before].IsWord("select") || t_[before].IsWord("distinct") ||
                                t_[before].IsWord("all") || t_[before].IsPunct(',')))
            return false;
        const std::size_t next = NextSig(t_, to);
        return next == npos || t_[next].IsPunct(',') || t_[next].IsWord("from") ||
               t_[next].IsPunct(')') || t_[next].IsPunct(';');
    }

    std::vector<Token> t_;
    DecimalScales& scales_;
    std::vector<std::string> before_, after_;
    std::vector<std::size_t> parameterAt_;
    DecimalPlan plan_;
};

// vantor_decimal(x, scale): x as a decimal column of that scale holds it.
void DecimalFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    const int scale = sqlite3_value_int(argv[1]);
    sqlite3_value* value = argv[0];
    if (sqlite3_value_numeric_type(value) == SQLITE_FLOAT) {
        sqlite3_result_double(context, ColumnDecimal(sqlite3_value_double(value), scale));
        return;
    }
    sqlite3_result_value(context, value);
}

// vantor_decimal_sum(x, scale): the values in whole units of the scale.
// SQLite hands an aggregate its state zeroed, not constructed.
struct DecimalSum {
    std::int64_t units;
    double binary;
    int scale;
    bool any;
    bool inexact;
};

void DecimalSumStep(sqlite3_context* context, int, sqlite3_value** argv) {
    auto* sum = static_cast<DecimalSum*>(sqlite3_aggregate_context(context, sizeof(DecimalSum)));
    if (!sum) {
        sqlite3_result_error_nomem(context);
        return;
    }
    sqlite3_value* value = argv[0];
    const int type = sqlite3_value_numeric_type(value);
    if (type == SQLITE_NULL)
        return;
    const int scale = sqlite3_value_int(argv[1]);
    const double real = sqlite3_value_double(value);
    sum->any = true;
    sum->scale = scale;
    sum->binary += real;
    std::int64_t units = 0;
    if (type == SQLITE_INTEGER && scale >= 0 && scale <= kMaxDecimalScale) {
        std::int64_t factor = 1;
        for (int i = 0; i < scale; ++i)
            factor *= 10;
        if (__builtin_mul_overflow(sqlite3_value_int64(value), factor, &units))
            sum->inexact = true;
    } else if (!ScaledDecimal(real, scale, units)) {
        sum->inexact = true;
    }
    if (!sum->inexact && __builtin_add_overflow(sum->units, units, &sum->units))
        sum->inexact = true;
}

void DecimalSumFinal(sqlite3_context* context) {
    auto* sum = static_cast<DecimalSum*>(sqlite3_aggregate_context(context, 0));
    if (!sum || !sum->any) {
        sqlite3_result_null(context);
        return;
    }
    // Beyond 63 bits of units (no column of 18 digits holds such a total):
    // the doubles' sum.
    sqlite3_result_double(context,
                          sum->inexact ? sum->binary : DecimalValue(sum->units, sum->scale));
}

} // namespace

int DeclaredScale(std::string_view type) {
    const std::vector<Token> t = Tokenize(type);
    std::size_t j = NextSig(t, npos);
    if (j == npos || !(t[j].IsWord("real") || t[j].IsWord("numeric") || t[j].IsWord("decimal")))
        return -1;
    j = NextSig(t, j);
    if (j == npos || !t[j].IsPunct('('))
        return -1;
    const std::size_t close = MatchParen(t, j);
    if (close == npos)
        return -1;
    const std::vector<Range> parts = Items(t, j, close);
    auto number = [&](const Range& r) {
        int n = -1;
        if (!r.Empty() && r.first == r.last && t[r.first].kind == TokenKind::Number) {
            const std::string& s = t[r.first].text;
            const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), n);
            if (error != std::errc() || end != s.data() + s.size())
                n = -1;
        }
        return n;
    };
    if (parts.size() == 1)
        return number(parts[0]) >= 0 ? 0 : -1;
    const int scale = parts.size() == 2 && number(parts[0]) > 0 ? number(parts[1]) : -1;
    return scale <= kMaxDecimalScale ? scale : -1;
}

DecimalPlan PlanDecimals(std::string_view statement, DecimalScales& scales) {
    return Planner(statement, scales).Plan();
}

void RegisterDecimalFunctions(sqlite3* db) {
    sqlite3_create_function(db, "vantor_decimal", 2,
                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                            DecimalFunction, nullptr, nullptr);
    sqlite3_create_function(db, "vantor_decimal_sum", 2, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr,
                            nullptr, DecimalSumStep, DecimalSumFinal);
}

} // namespace vantor::db
