#include "RunOutput.h"

#include "JobParams.h"

#include "data/QvADO.h"
#include "platform/Decimal.h"
#include "platform/Errors.h"
#include "platform/Instant.h"
#include "platform/Text.h"
#include "platform/Variant.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>

namespace vantor {

namespace {

using Json = nlohmann::ordered_json;

// A JSON number written as its decimal text says ("64250.00"): the library
// writes a double in its shortest form (64250.0), so an amount travels as a
// binary value of this subtype, which no other value of these documents is.
constexpr std::uint8_t kDecimalSubtype = 0xDC;

Json DecimalNumber(const std::string& text) {
    return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kDecimalSubtype);
}

void Write(const Json& value, std::string& out) {
    auto scalar = [&out](const Json& v) {
        out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            out += first ? "" : ",";
            first = false;
            scalar(Json(key));
            out += ':';
            Write(item, out);
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        for (std::size_t i = 0; i < value.size(); ++i) {
            out += i ? "," : "";
            Write(value[i], out);
        }
        out += ']';
        break;
    }
    case Json::value_t::binary:
        out.append(value.get_binary().begin(), value.get_binary().end());
        break;
    default:
        scalar(value);
    }
}

std::string Dump(const Json& value) {
    std::string out;
    Write(value, out);
    return out;
}

// An amount as JSON: the number with its currency's decimals, never the
// binary fraction spelled out; null for what is no number.
Json MoneyJson(const TRunDocument& d, double amount) {
    return std::isfinite(amount) ? DecimalNumber(AmountText(d, amount)) : Json(nullptr);
}

// A dry run's numbers are provisional (the text table marks them "?"): the
// real run may get others.
Json DocumentsJson(const std::vector<TRunDocument>& documents, bool provisional) {
    Json out = Json::array();
    for (const TRunDocument& d : documents) {
        Json receipt = {{"type", d.Type}, {"number", d.Number}};
        if (provisional)
            receipt["provisional"] = true;
        receipt["supplier"] = d.Supplier;
        receipt["currency"] = d.Currency;
        receipt["lines"] = d.Lines;
        receipt["amount"] = MoneyJson(d, d.Amount);
        receipt["tax"] = MoneyJson(d, d.Tax);
        receipt["toApproval"] = d.ToApproval;
        // What the approval service said: null when it was not asked.
        receipt["approved"] = d.Approved.empty() ? Json(nullptr) : Json(d.Approved == "Y");
        out.push_back(std::move(receipt));
    }
    return out;
}

Json OrNull(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(text);
}

// The one shape of a command's failure: kind is "usage" (exit 2),
// "failed" (exit 3) or "refused" (exit 4).
Json ErrorObject(const std::string& kind, const std::string& message) {
    return {{"error", {{"kind", kind}, {"message", message}}}};
}

// The one shape of a run in every command's JSON: what is not known or not
// set is null, and receipts is always a list (a dry run's numbers marked
// provisional), receiptCount how many the run made.
Json RecordJson(const TRunRecord& r, const std::vector<TRunDocument>& receipts, bool utc) {
    Json o = Json::object();
    o["key"] = OrNull(r.Key);
    o["batch"] = r.Ids.BatchID;
    o["company"] = r.Ids.CompanyID;
    o["queue"] = r.Ids.QueueID;
    o["run"] = r.Ids.RunID;
    o["attempt"] = r.Key.empty() ? Json(nullptr) : Json(r.Attempt);
    o["dryRun"] = r.DryRun;
    o["user"] = OrNull(r.UserID);
    o["host"] = OrNull(r.HostName);
    o["processId"] = r.ProcessID > 0 ? Json(r.ProcessID) : Json(nullptr);
    o["started"] = OrNull(StampIso(r.Started, TZoneless::Local, utc));
    o["ended"] = OrNull(StampIso(r.Ended, TZoneless::Local, utc));
    o["state"] = OrNull(r.State);
    o["commits"] = r.Commits;
    o["rollbacks"] = r.Rollbacks;
    o["receiptCount"] = std::max<long long>(r.Receipts, static_cast<long long>(receipts.size()));
    o["receipts"] = DocumentsJson(receipts, r.DryRun);
    o["resultCodes"] = OrNull(r.ResultCodes);
    o["resultText"] = OrNull(r.ResultText);
    o["logFile"] = OrNull(r.LogFile);
    return o;
}

// Columns padded to their widest cell; those from rightFrom on are numbers,
// right-aligned.
void PrintTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows,
                std::size_t rightFrom, const std::string& indent) {
    std::vector<std::size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    for (const auto& row : rows) {
        std::string line = indent;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::string pad(widths[i] - row[i].size(), ' ');
            line += (i ? "  " : "") + (i >= rightFrom ? pad + row[i] : row[i] + pad);
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out << line << "\n";
    }
}

} // namespace

std::string AmountText(const TRunDocument& document, double amount) {
    if (!std::isfinite(amount))
        return "-";
    return document.Decimals >= 0 ? FixedDecimalText(amount, document.Decimals)
                                  : DecimalText(amount);
}

std::string RunRecordJson(const TRunRecord& run, const std::vector<TRunDocument>& receipts,
                          const std::string& nextStep, bool utc) {
    Json o = RecordJson(run, receipts, utc);
    if (!nextStep.empty())
        o["nextStep"] = nextStep;
    return Dump(o);
}

std::string RunReportJson(const TRunReport& report, const TRunIds& ids, bool dryRun, bool utc) {
    if (report.Refused) {
        Json o = ErrorObject("refused", report.RefusedWhy);
        o["earlierRun"] = report.Earlier ? RecordJson(*report.Earlier, report.EarlierDocuments, utc)
                                         : Json(nullptr);
        return Dump(o);
    }
    // A run the history could not record is still told of, with its ids.
    TRunRecord record;
    if (report.Record) {
        record = *report.Record;
    } else {
        record.Ids = ids;
        record.DryRun = dryRun;
    }
    if (!report.ResultCodes.empty() || !report.ResultText.empty()) {
        record.ResultCodes = report.ResultCodes;
        record.ResultText = report.ResultText;
    }
    Json o = RecordJson(record, report.Documents, utc);
    // What only a run just made tells.
    o["raised"] = OrNull(report.Error);
    o["warnings"] = Json::array();
    for (const std::string& warning : report.Warnings)
        o["warnings"].push_back(warning);
    o["unmatchedValues"] = report.UnmatchedValues;
    o["seconds"] = report.Seconds;
    o["historyProblem"] = OrNull(report.HistoryProblem);
    // Whether the same run may pass on another try: "transient" (a fault),
    // "unknown" (whether it committed is not known yet), "permanent".
    o["failure"] = OrNull(FailureKindName(report.Failure));
    return Dump(o);
}

std::string ErrorJson(const std::string& kind, const std::string& message) {
    return Dump(ErrorObject(kind, message));
}

namespace {

void PrintDocumentTable(std::ostream& out, const std::vector<TRunDocument>& documents,
                        const char* numberMark) {
    std::vector<std::vector<std::string>> rows = {
        {"TYPE", "NUMBER", "SUPPLIER", "CURRENCY", "LINES", "AMOUNT", "TAX"}};
    for (const TRunDocument& d : documents)
        rows.push_back({d.Type, d.Number + numberMark, d.Supplier, d.Currency,
                        std::to_string(d.Lines), AmountText(d, d.Amount), AmountText(d, d.Tax)});
    PrintTable(out, rows, 4, "   ");
}

} // namespace

void PrintDocuments(std::ostream& out, const std::vector<TRunDocument>& documents, bool dryRun) {
    if (documents.empty()) {
        out << (dryRun ? "The run would create no receipt.\n" : "The run created no receipt.\n");
        return;
    }
    out << (dryRun ? "Receipts the run would create (numbers are provisional):\n"
                   : "Receipts created:\n");
    PrintDocumentTable(out, documents, dryRun ? "?" : "");
}

void PrintSomeDocuments(std::ostream& out, const char* title,
                        const std::vector<TRunDocument>& documents, std::size_t shown, int total,
                        const std::string& seeAll) {
    if (documents.empty())
        return;
    out << title << "\n";
    const std::vector<TRunDocument> first(
        documents.begin(),
        documents.begin() + static_cast<std::ptrdiff_t>(std::min(shown, documents.size())));
    PrintDocumentTable(out, first, "");
    if (total > static_cast<int>(first.size()))
        out << "   ... and " << total - static_cast<int>(first.size())
            << " more (all of them: " << seeAll << ")\n";
}

void PrintPendingApprovals(std::ostream& out, const std::vector<TRunDocument>& documents) {
    if (documents.empty()) {
        out << "Resume would hand no receipt to approval.\n";
        return;
    }
    out << "Receipts resume would hand to approval (nothing was changed):\n";
    PrintDocumentTable(out, documents, "");
}

void PrintHistory(std::ostream& out, const std::vector<TRunRecord>& runs, bool wide, bool utc) {
    if (runs.empty()) {
        out << "No runs recorded.\n";
        return;
    }
    if (!wide) {
        // The zone goes in the heading when every start shares it (the
        // table fits 80 columns), else beside each time.
        std::vector<std::string> started;
        std::set<std::string> zones;
        for (const TRunRecord& r : runs) {
            started.push_back(StampText(r.Started, TZoneless::Local, utc, false));
            const std::size_t blank = started.back().rfind(' ');
            zones.insert(blank > 10 && blank != std::string::npos ? started.back().substr(blank)
                                                                  : "");
        }
        const bool oneZone = zones.size() == 1 && !zones.begin()->empty();
        if (oneZone)
            for (std::string& time : started)
                time.erase(time.rfind(' '));
        std::vector<std::vector<std::string>> rows = {
            {oneZone ? "STARTED (" + zones.begin()->substr(1) + ")" : "STARTED", "BATCH",
             "QUEUE/RUN", "#", "STATE", "RECEIPTS", "USER"}};
        std::vector<std::string> notes(1);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const TRunRecord& r = runs[i];
            rows.push_back({started[i], r.Ids.BatchID,
                            r.Ids.QueueID + "/" + (r.Ids.RunID.empty() ? "-" : r.Ids.RunID),
                            std::to_string(r.Attempt), r.State + (r.DryRun ? " (dry run)" : ""),
                            std::to_string(r.Receipts), r.UserID});
            // Why a run was abandoned, and by whom: the last line its
            // result text has of it.
            std::string note;
            if (r.State == run_state::kAbandoned)
                if (const std::size_t at = r.ResultText.rfind("Abandoned ");
                    at != std::string::npos)
                    note = r.ResultText.substr(at);
            notes.push_back(note.substr(0, note.find_first_of("\r\n")));
        }
        std::ostringstream table;
        PrintTable(table, rows, rows[0].size(), "");
        std::istringstream lines(table.str());
        std::size_t i = 0;
        for (std::string line; std::getline(lines, line); ++i) {
            out << line << "\n";
            if (i < notes.size() && !notes[i].empty())
                out << "    " << notes[i] << "\n";
        }
        return;
    }
    std::vector<std::vector<std::string>> rows = {{"STARTED", "ENDED", "BATCH", "QUEUE", "RUN", "#",
                                                   "STATE", "COMMITS", "ROLLBACKS", "RECEIPTS",
                                                   "USER", "HOST/PROCESS", "LOG"}};
    for (const TRunRecord& r : runs)
        rows.push_back(
            {StampText(r.Started, TZoneless::Local, utc),
             r.Ended.empty() ? "-" : StampText(r.Ended, TZoneless::Local, utc), r.Ids.BatchID,
             r.Ids.QueueID, r.Ids.RunID.empty() ? "-" : r.Ids.RunID, std::to_string(r.Attempt),
             r.State + (r.DryRun ? " (dry run)" : ""), std::to_string(r.Commits),
             std::to_string(r.Rollbacks), std::to_string(r.Receipts), r.UserID,
             r.HostName + "/" + std::to_string(r.ProcessID), r.LogFile.empty() ? "-" : r.LogFile});
    PrintTable(out, rows, rows[0].size(), "");
}

namespace {

// What the APPROVED column's words mean.
const char* const kApprovedLegend =
    "Approved: yes = accepted by the approval service, refused = refused by it, ? = handed "
    "over and no answer recorded, - = not handed to approval.";

std::string YesNo(const TRunDocument& d) {
    return d.Approved == "Y" ? "yes" : d.Approved == "N" ? "refused" : d.ToApproval ? "?" : "-";
}

std::string RunTitle(const TRunRecord& r) {
    return r.Ids.BatchID + " run " + r.Ids.QueueID + "/" +
           (r.Ids.RunID.empty() ? "-" : r.Ids.RunID) + ", attempt " + std::to_string(r.Attempt) +
           (r.DryRun ? " (dry run)" : "");
}

// The label and value pairs of the run, in the order both forms show them.
std::vector<std::pair<std::string, std::string>> RunFacts(const TRunSheet& sheet) {
    const TRunRecord& r = sheet.Run;
    return {
        {"State", r.State},
        {"Started", StampText(r.Started, TZoneless::Local, sheet.Utc) + " by " +
                        (r.UserID.empty() ? "?" : r.UserID) + " on " +
                        (r.HostName.empty() ? "?" : r.HostName) + " (process " +
                        std::to_string(r.ProcessID) + ")"},
        {"Ended", r.Ended.empty() ? "-" : StampText(r.Ended, TZoneless::Local, sheet.Utc)},
        {"Company", r.Ids.CompanyID},
        {"Commits", std::to_string(r.Commits)},
        {"Rollbacks", std::to_string(r.Rollbacks)},
        {"Receipts", std::to_string(sheet.Documents.size())},
        {"Refused numbers", sheet.RefusedNumbers ? std::to_string(*sheet.RefusedNumbers)
                            : r.LogFile.empty()  ? "- (no log)"
                            : !std::filesystem::exists(r.LogFile)
                                ? "- (log not found at " + r.LogFile + ")"
                                : "- (not in the log)"},
    };
}

} // namespace

std::string Html(const std::string& text) {
    return EscapeHtml(ReplaceInvalidUtf8(text));
}

std::string FileUrl(const std::string& path) {
    std::string url = "file://";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            url += buffer;
        }
    }
    return url;
}

std::string PageStart(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>" +
           Html(title) +
           "</title>\n<style>\n"
           "body{font-family:system-ui,-apple-system,'Segoe UI',sans-serif;margin:0;padding:1rem;"
           "color:#1b1b1b;background:#f6f7f9;line-height:1.4}\n"
           "main{max-width:72rem;margin:0 auto}\n"
           "h1{font-size:1.25rem;margin:0 0 .75rem}h2{font-size:1.05rem;margin:1.5rem 0 .5rem}\n"
           ".state{display:inline-block;padding:.1rem .6rem;border-radius:1rem;font-size:.85rem;"
           "background:#e4e6ea;vertical-align:middle}\n"
           ".state.done{background:#d3f0dc}.state.failed,.state.rolled-back,.state.refused"
           "{background:#f8d7da}"
           ".state.committed,.state.approving,.state.started,.state.running{background:#fff1c2}\n"
           "dl{display:grid;grid-template-columns:max-content 1fr;gap:.3rem 1rem;margin:0;"
           "background:#fff;border:1px solid #dde0e4;border-radius:.4rem;padding:.75rem}\n"
           "dt{font-weight:600;color:#555}dd{margin:0;overflow-wrap:anywhere}\n"
           ".wrap{overflow-x:auto}\n"
           "table{border-collapse:collapse;width:100%;background:#fff;border:1px solid #dde0e4}\n"
           "th,td{padding:.4rem .6rem;border-bottom:1px solid #e6e8eb;text-align:left;"
           "white-space:nowrap}\n"
           "th{background:#eef0f3;font-weight:600}th.num,td.num{text-align:right;"
           "font-variant-numeric:tabular-nums}\n"
           "pre{white-space:pre-wrap;overflow-wrap:anywhere;background:#fff;border:1px solid "
           "#dde0e4;border-radius:.4rem;padding:.75rem;margin:0}\n"
           "@media (max-width:40rem){thead{display:none}table,tbody,tr,td{display:block;"
           "width:auto}tr{border-bottom:2px solid #dde0e4;padding:.3rem 0}td{border:none;"
           "display:flex;justify-content:space-between;gap:1rem;white-space:normal;"
           "padding:.2rem .6rem}td::before{content:attr(data-label);font-weight:600;color:#555}"
           "td.num{text-align:right}dl{grid-template-columns:1fr}dt{margin-top:.3rem}}\n"
           ".legend{color:#555;font-size:.85rem}\n"
           "</style>\n</head>\n<body>\n<main>\n";
}

std::string StateClass(const std::string& state) {
    std::string name;
    for (const char c : state)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return name;
}

std::optional<int> RefusedNumbersInLog(const std::string& logFile) {
    if (logFile.empty())
        return std::nullopt;
    std::ifstream in(logFile, std::ios::binary | std::ios::ate);
    if (!in)
        return std::nullopt;
    // The figure is among the closing lines of the log: only its tail is
    // read, however long the trace before it.
    constexpr std::streamoff kTail = 1024 * 1024;
    const std::streamoff size = in.tellg();
    const std::streamoff from = size > kTail ? size - kTail : 0;
    in.seekg(from);
    std::string log(static_cast<std::size_t>(size - from), '\0');
    in.read(log.data(), static_cast<std::streamsize>(log.size()));
    log.resize(static_cast<std::size_t>(in.gcount()));
    const std::string marker = "Receipt numbers refused: ";
    const std::size_t at = log.rfind(marker);
    if (at == std::string::npos)
        return std::nullopt;
    int refused = 0;
    const char* digits = log.c_str() + at + marker.size();
    std::from_chars(digits, log.c_str() + log.size(), refused);
    return refused;
}

void DescribeParties(TRunHistory& history, TRunSheet& sheet) {
    std::set<std::string> suppliers;
    for (const TRunDocument& d : sheet.Documents)
        suppliers.insert(d.Supplier);
    // A company database without the master tables (another job's) still
    // has its report.
    auto each = [&](const std::set<std::string>& codes, const std::string& statement, auto&& take) {
        try {
            TQvADOQuery q(&history.Connection(), "qryRunReport");
            q.SQL().SetText(statement);
            q.Prepare();
            for (const std::string& code : codes) {
                if (code.empty())
                    continue;
                q.BindValues({code});
                q.Open();
                if (!q.Eof())
                    take(code, q);
                q.Close();
            }
        } catch (const EDBEngineError&) {
        }
    };
    each(suppliers, "SELECT MA002,MA003 FROM " + history.Table("PURMA") + " WHERE MA001=:MA001",
         [&](const std::string& code, TQvADOQuery& q) {
             std::string name = Trim(q.FieldByName("MA002").AsString());
             if (name.empty())
                 name = Trim(q.FieldByName("MA003").AsString());
             if (!name.empty())
                 sheet.SupplierNames[code] = name;
         });
}

namespace {

// The supplier as a person checks it: its code, and its name beside it.
std::string SupplierOf(const TRunSheet& sheet, const TRunDocument& d) {
    const auto name = sheet.SupplierNames.find(d.Supplier);
    return name == sheet.SupplierNames.end() ? d.Supplier : d.Supplier + " " + name->second;
}

} // namespace

namespace {

// The order lines an over-receipt refusal names in the result text ("order
// line L (selection S): ordered A, received before B, selected C, allowed
// D", or "received with this run B" when it was found once written), as
// table rows: order line, selection, ordered, received, selected, allowed.
std::vector<std::vector<std::string>> OverReceiptRows(const std::string& resultText) {
    static const std::regex item(
        R"(order line (\S+) \(selection ([^)]*)\): ordered ([^,;]+), (?:received before ([^,;]+), )"
        R"(selected ([^,;]+)|received with this run ([^,;]+)), allowed ([^,;]+))");
    std::vector<std::vector<std::string>> rows;
    if (resultText.find("exceed the ordered quantity") == std::string::npos)
        return rows;
    for (auto it = std::sregex_iterator(resultText.begin(), resultText.end(), item);
         it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        rows.push_back({m[1], m[2], m[3], m[4].matched ? m[4].str() : m[6].str() + " with this run",
                        m[5].matched ? m[5].str() : "-", m[7]});
    }
    return rows;
}

const char* const kOverReceiptTitle = "Refused by the over-receipt guard:";
const char* const kOverReceiptLabels[] = {"ORDER LINE", "SELECTION", "ORDERED",
                                          "RECEIVED",   "SELECTED",  "ALLOWED"};

} // namespace

void PrintRunSheet(std::ostream& out, const TRunSheet& sheet) {
    out << RunTitle(sheet.Run) << "\n";
    std::vector<std::vector<std::string>> facts;
    for (const auto& [label, value] : RunFacts(sheet))
        facts.push_back({label + ":", value});
    facts.push_back({"Log:", sheet.Run.LogFile.empty() ? "-"
                             : std::filesystem::exists(sheet.Run.LogFile)
                                 ? sheet.Run.LogFile
                                 : "log not found at " + sheet.Run.LogFile});
    PrintTable(out, facts, 2, "");
    if (sheet.Documents.empty()) {
        out << "No receipts.\n";
    } else {
        out << "Receipts:\n";
        std::vector<std::vector<std::string>> rows = {{"TYPE", "NUMBER", "SUPPLIER", "CURRENCY",
                                                       "LINES", "AMOUNT", "TAX", "TO APPROVAL",
                                                       "APPROVED"}};
        for (const TRunDocument& d : sheet.Documents)
            rows.push_back({d.Type, d.Number, SupplierOf(sheet, d), d.Currency,
                            std::to_string(d.Lines), AmountText(d, d.Amount), AmountText(d, d.Tax),
                            d.ToApproval ? "yes" : "no", YesNo(d)});
        PrintTable(out, rows, 4, "   ");
        out << kApprovedLegend << "\n";
    }
    if (std::vector<std::vector<std::string>> over = OverReceiptRows(sheet.Run.ResultText);
        !over.empty()) {
        out << kOverReceiptTitle << "\n";
        over.insert(over.begin(), std::vector<std::string>(std::begin(kOverReceiptLabels),
                                                           std::end(kOverReceiptLabels)));
        PrintTable(out, over, 2, "   ");
    }
    if (!sheet.NextStep.empty())
        out << "Next step:  " << sheet.NextStep << "\n";
    out << "Result text:\n";
    std::istringstream lines(sheet.Run.ResultText);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out << "   " << line << "\n";
    }
}

std::string RunSheetHtml(const TRunSheet& sheet) {
    const TRunRecord& r = sheet.Run;
    std::string page = PageStart(RunTitle(r) + ": " + r.State) + "<h1>" + Html(RunTitle(r)) +
                       " <span class=\"state " + Html(StateClass(r.State)) + "\">" + Html(r.State) +
                       "</span></h1>\n<dl>\n";
    for (const auto& [label, value] : RunFacts(sheet))
        page += "<dt>" + Html(label) + "</dt><dd>" + Html(value) + "</dd>\n";
    page += "<dt>Trace log</dt><dd>" +
            (r.LogFile.empty() ? std::string("-")
             : sheet.LogAsText
                 ? Html(r.LogFile)
                 : "<a href=\"" + Html(sheet.LogLink.empty() ? FileUrl(r.LogFile) : sheet.LogLink) +
                       "\">" + Html(r.LogFile) + "</a>") +
            "</dd>\n</dl>\n<h2>Receipts (" + std::to_string(sheet.Documents.size()) + ")</h2>\n";
    if (sheet.Documents.empty()) {
        page += "<p>No receipts.</p>\n";
    } else {
        const char* const labels[] = {"Type",   "Number", "Supplier",    "Currency", "Lines",
                                      "Amount", "Tax",    "To approval", "Approved"};
        page += "<div class=\"wrap\"><table>\n<thead><tr>";
        // Lines, amount and tax are numbers, aligned on the right.
        auto numeric = [](int column) { return column >= 4 && column <= 6; };
        for (int i = 0; i < 9; ++i)
            page += std::string("<th") + (numeric(i) ? " class=\"num\"" : "") + ">" + labels[i] +
                    "</th>";
        page += "</tr></thead>\n<tbody>\n";
        for (const TRunDocument& d : sheet.Documents) {
            const std::string cells[] = {d.Type,
                                         d.Number,
                                         SupplierOf(sheet, d),
                                         d.Currency,
                                         std::to_string(d.Lines),
                                         AmountText(d, d.Amount),
                                         AmountText(d, d.Tax),
                                         d.ToApproval ? "yes" : "no",
                                         YesNo(d)};
            page += "<tr>";
            for (int i = 0; i < 9; ++i)
                page += std::string("<td data-label=\"") + labels[i] + "\"" +
                        (numeric(i) ? " class=\"num\"" : "") + ">" + Html(cells[i]) + "</td>";
            page += "</tr>\n";
        }
        page += "</tbody>\n</table></div>\n<p class=\"legend\">" + Html(kApprovedLegend) + "</p>\n";
    }
    if (const auto over = OverReceiptRows(r.ResultText); !over.empty()) {
        page += std::string("<h2>") + kOverReceiptTitle +
                "</h2>\n<div class=\"wrap\"><table>\n<thead><tr>";
        for (int i = 0; i < 6; ++i)
            page += std::string("<th") + (i >= 2 ? " class=\"num\"" : "") + ">" +
                    kOverReceiptLabels[i] + "</th>";
        page += "</tr></thead>\n<tbody>\n";
        for (const std::vector<std::string>& row : over) {
            page += "<tr>";
            for (int i = 0; i < 6; ++i)
                page += std::string("<td data-label=\"") + kOverReceiptLabels[i] + "\"" +
                        (i >= 2 ? " class=\"num\"" : "") + ">" + Html(row[i]) + "</td>";
            page += "</tr>\n";
        }
        page += "</tbody>\n</table></div>\n";
    }
    if (!sheet.NextStep.empty())
        page += "<h2>Next step</h2>\n<p>" + Html(sheet.NextStep) + "</p>\n";
    page +=
        "<h2>Result text</h2>\n<pre>" + Html(r.ResultText) + "</pre>\n</main>\n</body>\n</html>\n";
    return page;
}

} // namespace vantor
