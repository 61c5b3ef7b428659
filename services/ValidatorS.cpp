#include "ValidatorS.h"

#include "platform/Text.h"
#include "support/Utils.h"

#include <algorithm>
#include <cstdio>

namespace vantor::services {

Variant ValidatorService::Invoke(const std::string& method, const std::vector<Variant*>& args) {
    if (method != "QueryMaxSeq")
        throw EOleError("ValidatorS.Class1 has no method \"" + method + "\"");
    if (args.size() < 7)
        throw EOleError("QueryMaxSeq: seven arguments expected");
    const std::string table = CheckedDatabaseName(args[0]->ToText());
    const std::string keys = args[1]->ToText();
    const std::string typeColumn = CheckedDatabaseName(GetField(keys, ",", 1));
    const std::string numberColumn = CheckedDatabaseName(GetField(keys, ",", 2));
    const VarArray& types = args[2]->AsArray();
    const std::string docType = Trim(types[types.LowBound()].ToText());
    const std::string runDate = Trim(args[3]->ToText());
    const std::string database = CheckedDatabaseName(args[5]->ToText());
    if (runDate.size() != 8 || TextToDate(runDate) == 0)
        throw EOleError("QueryMaxSeq: run date \"" + runDate + "\" is not a YYYYMMDD date");

    long long serial = 0;
    // The numbers of that date, as a range (run date <= number < the next
    // date's text), so the key's index finds them however many other
    // numbers the type holds.
    std::string after = runDate;
    after.back() = static_cast<char>(after.back() + 1);
    const std::string query = "SELECT " + numberColumn + " FROM " + database + ".dbo." + table +
                              " WHERE " + typeColumn + "=:T AND " + numberColumn + ">=:LO AND " +
                              numberColumn + "<:HI";
    const std::vector<Variant> values{docType, runDate, after};
    // The numbers of the type asked for last time, when the server took
    // them ahead: the run does not wait for the server for each receipt.
    const auto rows = db_.Query(query, values, docType);
    for (const auto& row : rows) {
        const std::string number = row[0].ToText();
        std::int64_t value = 0;
        if (number.size() > 8 && TextToInt(number.substr(8), value))
            serial = std::max<long long>(serial, value);
    }
    long long& last = handedOut_[database + "|" + table + "|" + docType + "|" + runDate];
    last = std::max(last, serial) + 1;
    char text[32];
    std::snprintf(text, sizeof text, "%s%03lld", runDate.c_str(), last);
    *args[6] = std::string(text);
    // The next receipt of the type asks the same: its answer is on its way
    // while the run writes this one (a number another run takes meanwhile
    // is refused as one taken just after the answer is).
    db_.QueryAhead(query, values, docType);
    return Variant();
}

} // namespace vantor::services
