/*
 * Answers calls by method name with system settings, unit conversions and purchase prices, all
 * read through db_. Invoke unpacks the Variant arguments, settles which database to use and passes
 * plain values to the typed methods, whose results it wraps again. Conversion factors stay in
 * factors_ across calls until GetSysInfo empties it, so a change to a factor already looked up is
 * seen only after that call.
 */
#include "CounterS.h"

#include "platform/Text.h"

namespace vantor::services {

namespace {

const Variant& Arg(const std::vector<Variant*>& args, std::size_t index, const char* method) {
    if (index >= args.size() || !args[index])
        throw EOleError(std::string(method) + ": argument " + std::to_string(index + 1) +
                        " is missing");
    return *args[index];
}

// index counts from 0 whatever the array's own lower bound: index 2 reads a[2] in an array from 0
// and a[3] in one from 1. The error text counts from 1.
const Variant& Element(const Variant& array, int index, const std::string& operation) {
    const VarArray& a = array.AsArray();
    if (a.LowBound() + index > a.HighBound())
        throw EOleError(operation + ": argument " + std::to_string(index + 1) + " is missing");
    return a[a.LowBound() + index];
}

} // namespace

Variant CounterService::GetSysInfo(const std::string& companyId) {
    factors_.clear();
    const std::string database = db_.CompanyDatabase(companyId);
    const auto rows =
        db_.Query("SELECT SY001, SY002 FROM " + database + ".dbo.CMSSY ORDER BY SY001", {});
    if (rows.empty())
        return Variant();
    Variant table = Variant::Array(0, 1, 0, static_cast<int>(rows.size()) - 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        table.At(0, static_cast<int>(i)) = rows[i][0].ToText();
        table.At(1, static_cast<int>(i)) = rows[i][1].ToText();
    }
    return table;
}

double CounterService::UnitConvert(const std::string& database, const std::string& rawItem,
                                   double quantity, const std::string& rawUnit,
                                   const std::string& rawTarget) {
    const std::string item = Trim(rawItem), unit = Trim(rawUnit), target = Trim(rawTarget);
    if (unit == target)
        return quantity;
    // One look-up per item and unit pair for a run (a run starts with
    // GetSysInfo, which forgets them).
    std::string key;
    key.reserve(database.size() + item.size() + unit.size() + target.size() + 3);
    // The separator keeps neighbouring parts apart: without it item "A1" with unit "0" and item
    // "A" with unit "10" would share a key.
    key.append(database).append(1, '\x1F').append(item).append(1, '\x1F').append(unit);
    key.append(1, '\x1F').append(target);
    auto cached = factors_.find(key);
    if (cached == factors_.end()) {
        Factor factor;
        const std::string sql =
            "SELECT UC004 FROM " + database + ".dbo.INVUC WHERE UC001=:I AND UC002=:F AND UC003=:T";
        // An item's own rows come before the "****" rows, and within each owner the direct pair
        // before the reverse one. A reverse factor of 0 is passed over because it would be a
        // divisor. If the direct pair is absent and the reverse one holds 12, a quantity of 24
        // becomes 24 / 12 = 2.
        for (const char* owner : {item.c_str(), "****"}) {
            auto rows = db_.Query(sql, {std::string(owner), unit, target});
            if (!rows.empty()) {
                factor = {true, false, rows[0][0].ToDouble()};
                break;
            }
            rows = db_.Query(sql, {std::string(owner), target, unit});
            if (!rows.empty() && rows[0][0].ToDouble() != 0) {
                factor = {true, true, rows[0][0].ToDouble()};
                break;
            }
        }
        // A failed search is stored as well, with found false, so repeated calls throw below
        // without four more queries.
        cached = factors_.emplace(std::move(key), factor).first;
    }
    const Factor& f = cached->second;
    if (!f.found)
        throw EOleError("UnitConvert: no conversion for item " + item + " from \"" + unit +
                        "\" to \"" + target + "\"");
    return f.divide ? quantity / f.value : quantity * f.value;
}

// Among the rows not later than date, the one with the greatest SP005 wins. The result is 0 when
// there is none, the same as for a stored price of 0.
double CounterService::PurUnitPrice(const std::string& database, const std::string& supplier,
                                    const std::string& item, const std::string& currency,
                                    const std::string& date) {
    const auto rows = db_.Query("SELECT TOP 1 SP004 FROM " + database +
                                    ".dbo.PURSP WHERE SP001=:S AND SP002=:I AND SP003=:C AND "
                                    "SP005<=:D ORDER BY SP005 DESC",
                                {Trim(supplier), Trim(item), Trim(currency), Trim(date)});
    return rows.empty() ? 0 : rows[0][0].ToDouble();
}

Variant CounterService::Invoke(const std::string& method, const std::vector<Variant*>& args) {
    if (method == "GetSysInfo")
        return GetSysInfo(Arg(args, 0, "GetSysInfo").ToText());
    if (method != "GetCounter")
        throw EOleError("CounterS.Class1 has no method \"" + method + "\"");
    const std::string operation = Arg(args, 0, "GetCounter").ToText();
    const Variant& params = Arg(args, 1, "GetCounter");
    const Variant& context = Arg(args, 2, "GetCounter");
    if (operation == "GetUDFTimes")
        return Variant(std::string());
    if (operation == "DoUpdateUDFFields")
        return Variant(true);
    std::string database = Element(context, 1, operation).ToText();
    // A blank database element falls back to the company's look-up. Either way the name has passed
    // CheckedDatabaseName, which matters because it is joined into the SQL text rather than bound.
    database = Trim(database).empty() ? db_.CompanyDatabase(Element(context, 0, operation).ToText())
                                      : CheckedDatabaseName(database);
    auto text = [&](int i) { return Element(params, i, operation).ToText(); };
    auto number = [&](int i) { return Element(params, i, operation).ToDouble(); };
    if (operation == "UnitConvert")
        return Variant::ArrayOf({UnitConvert(database, text(0), number(1), text(2), text(3))});
    if (operation == "PurUnitPrice")
        return Variant::ArrayOf({PurUnitPrice(database, text(0), text(1), text(3), text(5))});
    // The two quantities are added before the conversion, and the result is a bare number, not the
    // one-element array of the operations above.
    if (operation == "QtyDToS")
        return Variant(UnitConvert(database, text(0), number(1) + number(2), text(3), text(4)));
    throw EOleError("GetCounter: unknown operation \"" + operation + "\"");
}

} // namespace vantor::services
