#include "RunOutput.h"

#include "JobParams.h"
#include "platform/Variant.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace vantor {

namespace {

std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// Fields of a JSON object, written in the order they are added.
class JsonObject {
public:
    JsonObject& Text(const char* name, const std::string& value) {
        return Raw(name, JsonString(value));
    }
    JsonObject& Int(const char* name, long long value) { return Raw(name, std::to_string(value)); }
    JsonObject& Real(const char* name, double value) { return Raw(name, Number(value)); }
    JsonObject& Bool(const char* name, bool value) { return Raw(name, value ? "true" : "false"); }
    JsonObject& Raw(const char* name, const std::string& json) {
        body_ += (body_.empty() ? "" : ", ") + JsonString(name) + ": " + json;
        return *this;
    }
    std::string Str() const { return "{" + body_ + "}"; }

private:
    std::string body_;
};

std::string DocumentsJson(const std::vector<TRunDocument>& documents) {
    std::string out = "[";
    for (const TRunDocument& d : documents) {
        JsonObject o;
        o.Text("type", d.Type)
            .Text("number", d.Number)
            .Text("supplier", d.Supplier)
            .Text("currency", d.Currency)
            .Int("lines", d.Lines)
            .Real("amount", d.Amount)
            .Real("tax", d.Tax)
            .Bool("toApproval", d.ToApproval);
        out += (out.size() > 1 ? ", " : "") + o.Str();
    }
    return out + "]";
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

std::string RunRecordJson(const TRunRecord& r) {
    JsonObject o;
    o.Text("key", r.Key)
        .Text("batch", r.Ids.BatchID)
        .Text("company", r.Ids.CompanyID)
        .Text("queue", r.Ids.QueueID)
        .Text("run", r.Ids.RunID)
        .Int("attempt", r.Attempt)
        .Bool("dryRun", r.DryRun)
        .Text("user", r.UserID)
        .Text("host", r.HostName)
        .Int("processId", r.ProcessID)
        .Text("started", r.Started)
        .Text("ended", r.Ended)
        .Text("state", r.State)
        .Int("commits", r.Commits)
        .Int("rollbacks", r.Rollbacks)
        .Int("receipts", r.Receipts)
        .Text("resultCodes", r.ResultCodes)
        .Text("resultText", r.ResultText)
        .Text("logFile", r.LogFile);
    return o.Str();
}

std::string RunReportJson(const TRunReport& report, bool dryRun) {
    JsonObject o;
    if (report.Refused) {
        o.Bool("refused", true).Text("reason", report.RefusedWhy);
        if (report.Earlier)
            o.Raw("earlierRun", RunRecordJson(*report.Earlier));
        return o.Str();
    }
    o.Text("resultCodes", report.ResultCodes).Text("resultText", report.ResultText);
    if (!report.Error.empty())
        o.Text("error", report.Error);
    o.Bool("dryRun", dryRun);
    if (report.Record) {
        const TRunRecord& r = *report.Record;
        o.Text("state", r.State)
            .Int("attempt", r.Attempt)
            .Int("commits", r.Commits)
            .Int("rollbacks", r.Rollbacks)
            .Raw("receipts", DocumentsJson(report.Documents))
            .Text("logFile", r.LogFile);
    }
    o.Real("seconds", report.Seconds);
    if (!report.HistoryProblem.empty())
        o.Text("historyProblem", report.HistoryProblem);
    return o.Str();
}

void PrintDocuments(std::ostream& out, const std::vector<TRunDocument>& documents, bool dryRun) {
    if (documents.empty()) {
        out << (dryRun ? "The run would create no receipt.\n" : "The run created no receipt.\n");
        return;
    }
    out << (dryRun ? "Receipts the run would create (numbers are provisional):\n"
                   : "Receipts created:\n");
    std::vector<std::vector<std::string>> rows = {
        {"TYPE", "NUMBER", "SUPPLIER", "CURRENCY", "LINES", "AMOUNT", "TAX"}};
    for (const TRunDocument& d : documents)
        rows.push_back({d.Type, d.Number + (dryRun ? "?" : ""), d.Supplier, d.Currency,
                        std::to_string(d.Lines), FloatToText(d.Amount), FloatToText(d.Tax)});
    PrintTable(out, rows, 4, "   ");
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
