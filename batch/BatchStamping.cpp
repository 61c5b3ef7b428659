// TdmBatch: record stamping (who changed a record and when).
#include "BaseBatchSD.h"
#include "BatchInternal.h"

#include "platform/Text.h"

namespace vantor {

namespace {

// Rewrites INSERT and UPDATE statements so that they also store who changed a record and when,
// then loads them into a query. PrepareSQL is the entry: it looks at the first word, passes writes
// through StampSQL while StampRecords is on, and hands other text over unchanged. StampSQL splices
// literals into the text by position, asking GetServerTimeStamp for the time when StampDate is
// blank.
std::string FirstWord(const std::string& statement) {
    const std::string trimmed = Trim(statement);
    return UpperCase(trimmed.substr(0, trimmed.find(' ')));
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        // The cast keeps bytes above 127 inside words; as negative chars they would count as
        // blanks.
        while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ')
            ++i;
        std::size_t j = i;
        while (j < text.size() && static_cast<unsigned char>(text[j]) > ' ')
            ++j;
        if (j > i)
            words.push_back(text.substr(i, j - i));
        i = j;
    }
    return words;
}

} // namespace

// ---- record stamping ------------------------------------------------------------------

bool TdmBatch::PrepareSQL(TQvADOQuery& query, const std::string& statement) {
    const std::string word = FirstWord(statement);
    // Searched for, not compared: FirstWord cuts at a space only, so a line break after INSERT
    // leaves more text in the word.
    const bool writes =
        word.find("INSERT") != std::string::npos || word.find("UPDATE") != std::string::npos;
    const std::string text = writes && StampRecords ? StampSQL(statement) : statement;
    query.Close();
    // Clear and Add each derive the parameters again, so callers bind after this call, not before.
    query.SQL().Clear();
    query.SQL().Add(text);
    query.Prepare();
    return true;
}

std::string TdmBatch::StampSQL(const std::string& statement) {
    const std::string company = QuotedText(Trim(StampCompany).empty() ? CompanyID : StampCompany);
    const std::string user = QuotedText(Trim(StampUser).empty() ? UserID : StampUser);
    const std::string group = QuotedText(Trim(StampGroup).empty() ? UserGroup : StampGroup);
    const std::string stamp =
        QuotedText(Trim(StampDate).empty() ? GetServerTimeStamp() : StampDate);
    const std::string t = Trim(statement);
    if (FirstWord(t).find("UPDATE") != std::string::npos) {
        const std::size_t set = t.find(" SET ");
        const std::string head = set == std::string::npos ? t : t.substr(0, set);
        const std::string rest = set == std::string::npos ? "" : t.substr(set + 5);
        const std::vector<std::string> words = Words(head);
        // The word after UPDATE qualifies FLAG below: "UPDATE T SET A=1" gives T.
        const std::string alias = words.size() > 1 ? Trim(words[1]) : std::string();
        const std::string built =
            " SET COMPANY='" + company + "', MODIFIER='" + user + "', MODI_DATE='" + stamp + "', ";
        if (DatabaseKind == 1)
            return head + built + " FLAG=MOD(" + alias + ".FLAG+1,1000), " + rest;
        // FLAG cycles through 1 to 999: 998 becomes 999, and 999 becomes 1. The MOD form above
        // goes from 999 to 0.
        return head + built + " FLAG=(convert(int," + alias + ".FLAG))%999+1," + rest;
    }
    const std::string values =
        ",'" + company + "','" + user + "','" + group + "','" + stamp + "',1";
    // The first ")" is taken as the end of the column list: "(A) VALUES (1)" becomes
    // "(A,COMPANY,...,FLAG) VALUES (1,'...',1)", names and values in the same order.
    const std::size_t close = t.find(')');
    std::string head = (close == std::string::npos ? t : t.substr(0, close)) +
                       ",COMPANY,CREATOR,USR_GROUP,CREATE_DATE,FLAG)";
    std::string rest = close == std::string::npos ? "" : t.substr(close + 1);
    std::string middle;
    const std::size_t from = rest.find("FROM");
    // An INSERT fed by a SELECT takes the stamps as extra selected columns, before FROM.
    if (from != std::string::npos) {
        middle = rest.substr(0, from) + values + " FROM ";
        rest = rest.substr(from + 4);
    } else {
        const std::size_t end = rest.find(')');
        middle = (end == std::string::npos ? rest : rest.substr(0, end)) + values + ")";
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
    }
    return head + middle + rest;
}

std::string TdmBatch::GetServerTimeStamp() {
    const char* pattern = "yyyymmddhhnnsszzz";
    // Read before the query runs, as the fallback when the server's time can't be had.
    const std::string local = FormatDateTime(pattern, Now());
    qryGetDay.SetConnection(&dbBatch);
    // Open returns at once on an active query, which would give an old time.
    qryGetDay.Close();
    try {
        qryGetDay.Open();
        const std::string server =
            FormatDateTime(pattern, qryGetDay.FieldByName("TODAY").AsDateTime());
        qryGetDay.Close();
        return server;
    } catch (const std::exception&) {
        qryGetDay.Close();
        return local;
    }
}

} // namespace vantor
