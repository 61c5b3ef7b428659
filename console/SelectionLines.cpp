#include "SelectionLines.h"

#include "run/JobParams.h"

namespace vantor {

std::vector<TSelectionLine> SelectionLines(TQvADOConnection& connection,
                                           const std::string& database,
                                           const TSelectionFilter& filter, int limit) {
    auto table = [&](const char* name) { return database + ".dbo." + name; };
    std::string where;
    std::vector<Variant> values;
    auto add = [&](const std::string& condition, const std::string& value) {
        where += (where.empty() ? " WHERE " : " AND ") + condition + ":F" +
                 std::to_string(values.size());
        values.emplace_back(value);
    };
    if (!filter.Supplier.empty())
        add("TC004=", filter.Supplier);
    if (!filter.OrderNo.empty())
        add("JHXA008=", filter.OrderNo);
    if (!filter.Key.empty())
        add("JHXA005=", filter.Key);
    TQvADOQuery q(&connection, "qrySelectionLines");
    q.SQL().SetText("SELECT TOP " + std::to_string(std::max(1, limit)) +
                    " JHXA005,JHXA007,JHXA008,JHXA009,JHXA015,TC004,MA002,TD004,TD008,"
                    "(SELECT SUM(TH007) FROM " +
                    table("PURTH") +
                    " WHERE TH011=JHXA007 AND TH012=JHXA008 AND TH013=JHXA009) AS RECEIVED FROM " +
                    table("JHXA") + " AS JHXA INNER JOIN " + table("PURTC") +
                    " AS PURTC ON TC001=JHXA007 AND TC002=JHXA008 INNER JOIN " + table("PURTD") +
                    " AS PURTD ON TD001=JHXA007 AND TD002=JHXA008 AND TD003=JHXA009 LEFT JOIN " +
                    table("PURMA") + " AS PURMA ON MA001=TC004" + where +
                    " ORDER BY JHXA005,JHXA007,JHXA008,JHXA009");
    q.BindValues(values);
    q.Open();
    std::vector<TSelectionLine> lines;
    for (; !q.Eof(); q.Next()) {
        auto text = [&](const char* name) { return q.FieldByName(name).AsString(); };
        auto number = [&](const char* name) {
            TField& f = q.FieldByName(name);
            return f.IsNull() ? 0.0 : f.AsFloat();
        };
        TSelectionLine l;
        l.Key = text("JHXA005");
        l.OrderType = text("JHXA007");
        l.OrderNo = text("JHXA008");
        l.Line = text("JHXA009");
        l.Supplier = text("TC004");
        l.SupplierName = text("MA002");
        l.Item = text("TD004");
        l.Ordered = number("TD008");
        l.Received = number("RECEIVED");
        l.ToReceive = number("JHXA015");
        if (filter.OpenOnly && l.ReceivedInFull())
            continue;
        lines.push_back(std::move(l));
    }
    return lines;
}

std::string SelectionJobParams(const std::vector<std::string>& keys) {
    auto xml = [](const std::string& value) {
        std::string out;
        for (const char c : value) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
            }
        }
        return out;
    };
    std::string option = "<callvelmorerpwork><option>";
    for (const std::string& key : keys)
        option += "<v value=\"" + xml(key) + "\"/>";
    option += "</option></callvelmorerpwork>";
    return "[\"\", " + JsonString(option) + ", \"Y\", \"\"]";
}

} // namespace vantor
