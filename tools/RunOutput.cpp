#include "RunOutput.h"

#include "JobParams.h"

#include "platform/Variant.h"
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vantor {

namespace {

using Json = nlohmann::ordered_json;

// The indent of -1 puts the whole value on one line. Text that is not valid UTF-8 gets replacement
// characters here; the library's default would throw, and one bad byte in a result text would cost
// the caller the whole answer.
std::string Dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Money as the table shows it (15 significant digits), not as the nearest
// binary fraction spelled out.
double Money(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    return std::strtod(text, nullptr);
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
        receipt["amount"] = Money(d.Amount);
        receipt["tax"] = Money(d.Tax);
        receipt["toApproval"] = d.ToApproval;
        out.push_back(std::move(receipt));
    }
    return out;
}

Json RecordJson(const TRunRecord& r) {
    return {{"key", r.Key},
            {"batch", r.Ids.BatchID},
            {"company", r.Ids.CompanyID},
            {"queue", r.Ids.QueueID},
            {"run", r.Ids.RunID},
            {"attempt", r.Attempt},
            {"dryRun", r.DryRun},
            {"user", r.UserID},
            {"host", r.HostName},
            {"processId", r.ProcessID},
            {"started", r.Started},
            {"ended", r.Ended},
            {"state", r.State},
            {"commits", r.Commits},
            {"rollbacks", r.Rollbacks},
            {"receipts", r.Receipts},
            {"resultCodes", r.ResultCodes},
            {"resultText", r.ResultText},
            {"logFile", r.LogFile}};
}

// Columns padded to their widest cell; those from rightFrom on are numbers,
// right-aligned.
void PrintTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows,
                std::size_t rightFrom, const std::string& indent) {
    // Needs at least one row, and no row may have more cells than the first: the widths are sized
    // by the first row and indexed by the cells of the others. Callers put their header there. A
    // rightFrom equal to the number of columns leaves the whole table left-aligned.
    std::vector<std::size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    for (const auto& row : rows) {
        std::string line = indent;
        for (std::size_t i = 0; i < row.size(); ++i) {
            // In a column 6 wide, the cell "42" gets four spaces: before it from rightFrom on,
            // after it in the columns to the left.
            const std::string pad(widths[i] - row[i].size(), ' ');
            line += (i ? "  " : "") + (i >= rightFrom ? pad + row[i] : row[i] + pad);
        }
        // A left-aligned last column would otherwise leave its padding at the end of the line.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        out << line << "\n";
    }
}

} // namespace

std::string RunRecordJson(const TRunRecord& r) {
    return Dump(RecordJson(r));
}

std::string RunReportJson(const TRunReport& report, bool dryRun, bool resume) {
    Json o = Json::object();
    if (report.Refused) {
        o["refused"] = true;
        o["reason"] = report.RefusedWhy;
        if (report.Earlier)
            o["earlierRun"] = RecordJson(*report.Earlier);
        return Dump(o);
    }
    o["resultCodes"] = report.ResultCodes;
    o["resultText"] = report.ResultText;
    if (!report.Error.empty())
        o["error"] = report.Error;
    o["dryRun"] = dryRun;
    if (report.Record) {
        const TRunRecord& r = *report.Record;
        o["state"] = r.State;
        o["attempt"] = r.Attempt;
        o["commits"] = r.Commits;
        o["rollbacks"] = r.Rollbacks;
        // A resume's receipts are there, with their numbers, whatever it does.
        o["receipts"] = DocumentsJson(report.Documents, dryRun && !resume);
        o["logFile"] = r.LogFile;
    }
    o["seconds"] = report.Seconds;
    if (!report.HistoryProblem.empty())
        o["historyProblem"] = report.HistoryProblem;
    return Dump(o);
}

namespace {

// The mark is joined to the number before widths are measured, so "?" counts towards the column.
// It must not be null; pass "" for no mark. Columns from LINES on are right-aligned.
void PrintDocumentTable(std::ostream& out, const std::vector<TRunDocument>& documents,
                        const char* numberMark) {
    std::vector<std::vector<std::string>> rows = {
        {"TYPE", "NUMBER", "SUPPLIER", "CURRENCY", "LINES", "AMOUNT", "TAX"}};
    for (const TRunDocument& d : documents)
        rows.push_back({d.Type, d.Number + numberMark, d.Supplier, d.Currency,
                        std::to_string(d.Lines), FloatToText(d.Amount), FloatToText(d.Tax)});
    PrintTable(out, rows, 4, "   ");
}

} // namespace

// Says so in words when there is no receipt, so the reader does not get a header with nothing
// under it.
void PrintDocuments(std::ostream& out, const std::vector<TRunDocument>& documents, bool dryRun) {
    if (documents.empty()) {
        out << (dryRun ? "The run would create no receipt.\n" : "The run created no receipt.\n");
        return;
    }
    out << (dryRun ? "Receipts the run would create (numbers are provisional):\n"
                   : "Receipts created:\n");
    PrintDocumentTable(out, documents, dryRun ? "?" : "");
}

// Shares the receipts' table but gives the numbers no "?" mark, as they belong to receipts that
// exist already.
void PrintPendingApprovals(std::ostream& out, const std::vector<TRunDocument>& documents) {
    if (documents.empty()) {
        out << "Resume would hand no receipt to approval.\n";
        return;
    }
    out << "Receipts resume would hand to approval (nothing was changed):\n";
    PrintDocumentTable(out, documents, "");
}

void PrintHistory(std::ostream& out, const std::vector<TRunRecord>& runs) {
    if (runs.empty()) {
        out << "No runs recorded.\n";
        return;
    }
    std::vector<std::vector<std::string>> rows = {{"STARTED", "ENDED", "BATCH", "QUEUE", "RUN", "#",
                                                   "STATE", "COMMITS", "ROLLBACKS", "RECEIPTS",
                                                   "USER", "HOST/PROCESS", "LOG"}};
    for (const TRunRecord& r : runs)
        rows.push_back({r.Started, r.Ended.empty() ? "-" : r.Ended, r.Ids.BatchID, r.Ids.QueueID,
                        r.Ids.RunID.empty() ? "-" : r.Ids.RunID, std::to_string(r.Attempt),
                        r.State + (r.DryRun ? " (dry run)" : ""), std::to_string(r.Commits),
                        std::to_string(r.Rollbacks), std::to_string(r.Receipts), r.UserID,
                        r.HostName + "/" + std::to_string(r.ProcessID),
                        r.LogFile.empty() ? "-" : r.LogFile});
    PrintTable(out, rows, rows[0].size(), "");
}

} // namespace vantor
