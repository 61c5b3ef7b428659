#include "QueueOutput.h"

#include "run/RunOutput.h"
#include "platform/Instant.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <set>

namespace vantor {

const char* const kEntryStates[7] = {
    queue_state::kQueued, queue_state::kRunning, queue_state::kDone,     queue_state::kRolledBack,
    queue_state::kFailed, queue_state::kRefused, queue_state::kCancelled};

namespace {

// How a run that ended went out: its exit status, or that it never started
// (cancelled while queued) or has none recorded.
std::string ExitText(const TQueueEntry& e) {
    if (e.ExitCode >= 0)
        return "exit " + std::to_string(e.ExitCode);
    return e.Claimed.empty() ? "not started" : "no exit status";
}

// What a running run is doing: reading its selection (which on a large one
// takes a while before the first receipt), or its receipts and lines.
std::string PhaseText(const TQueueEntry& e) {
    if (e.SelectionRows >= 0)
        return "reading the selection: " + std::to_string(e.SelectionRows) +
               (e.SelectionRows == 1 ? " row" : " rows");
    return std::to_string(e.ReceiptsDone) + " receipt(s), " + std::to_string(e.LinesDone) +
           " line(s) done";
}

std::string AgeText(double seconds) {
    if (seconds < 0)
        return "-";
    const long long s = static_cast<long long>(seconds);
    if (s < 120)
        return std::to_string(s) + " s";
    if (s < 7200)
        return std::to_string(s / 60) + " min";
    if (s < 172800)
        return std::to_string(s / 3600) + " h";
    return std::to_string(s / 86400) + " d";
}

// A table of the page: its column labels and one row of cells (HTML
// already) per entry.
std::string PageTable(const std::vector<std::string>& labels,
                      const std::vector<std::vector<std::string>>& rows,
                      const std::set<std::size_t>& numeric = {}) {
    std::string t = "<div class=\"wrap\"><table>\n<thead><tr>";
    for (std::size_t i = 0; i < labels.size(); ++i)
        t += std::string("<th") + (numeric.count(i) ? " class=\"num\"" : "") + ">" +
             Html(labels[i]) + "</th>";
    t += "</tr></thead>\n<tbody>\n";
    for (const std::vector<std::string>& row : rows) {
        t += "<tr>";
        for (std::size_t i = 0; i < row.size(); ++i)
            t += "<td data-label=\"" + Html(labels[i]) + "\"" +
                 (numeric.count(i) ? " class=\"num\"" : "") + ">" + row[i] + "</td>";
        t += "</tr>\n";
    }
    return t + "</tbody>\n</table></div>\n";
}

} // namespace

std::string JsonLine(const TJson& value) {
    return value.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

TJson JsonTime(const std::string& stamp, bool utc) {
    return stamp.empty() ? TJson() : TJson(StampIso(stamp, TZoneless::Utc, utc));
}

TJson JsonText(const std::string& text) {
    return text.empty() ? TJson() : TJson(text);
}

TJson EntryJson(const TQueueEntry& e, bool utc) {
    TJson o;
    o["entry"] = e.EntryID;
    o["batch"] = e.Ids.BatchID;
    o["company"] = e.Ids.CompanyID;
    o["queue"] = e.Ids.QueueID;
    o["run"] = e.Ids.RunID;
    o["user"] = e.UserID;
    o["key"] = JsonText(e.SubmitKey);
    o["priority"] = e.Priority;
    o["notBefore"] = JsonTime(e.NotBefore, utc);
    o["submitted"] = JsonTime(e.Submitted, utc);
    o["state"] = e.State;
    o["tries"] = e.Tries;
    o["deaths"] = e.Deaths;
    o["worker"] = JsonText(e.Worker);
    o["claimed"] = JsonTime(e.Claimed, utc);
    o["heartbeat"] = JsonTime(e.Heartbeat, utc);
    o["ended"] = JsonTime(e.Ended, utc);
    o["exitStatus"] = e.ExitCode < 0 ? TJson() : TJson(e.ExitCode);
    o["runKey"] = JsonText(e.RunKey);
    o["lastError"] = JsonText(e.LastError);
    o["cancelRequested"] = e.CancelRequested;
    o["receiptsDone"] = e.ReceiptsDone;
    o["linesDone"] = e.LinesDone;
    o["readingSelection"] = e.SelectionRows >= 0;
    o["selectionRows"] = e.SelectionRows >= 0 ? TJson(e.SelectionRows) : TJson();
    return o;
}

std::string TextTime(const std::string& stamp, bool utc) {
    return StampText(stamp, TZoneless::Utc, utc);
}

std::string RunName(const TQueueEntry& e) {
    return e.Ids.BatchID + " " + e.Ids.QueueID + (e.Ids.RunID.empty() ? "" : "/" + e.Ids.RunID);
}

double AgeOf(const std::string& stamp) {
    const double then = StampSeconds(stamp);
    if (std::isnan(then))
        return -1;
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return std::max(0.0, now - then);
}

void PrintQueue(const TQueueView& v, bool utc) {
    std::cout << "Company " << v.Company << ":";
    for (const char* state : kEntryStates) {
        const auto n = v.Counts.find(state);
        std::cout << " " << (n == v.Counts.end() ? 0 : n->second) << " " << state << ",";
    }
    std::cout << " oldest queued " << AgeText(v.Oldest) << "\n";
    if (!v.Running.empty())
        std::cout << "Running:\n";
    for (const TQueueEntry& e : v.Running)
        std::cout << "  " << RunName(e) << "  on " << e.Worker << ", for "
                  << AgeText(AgeOf(e.Claimed)) << ", try " << e.Tries << ", " << PhaseText(e)
                  << (e.CancelRequested ? ", cancel asked" : "")
                  << (e.LastError.empty() ? "" : ", last error: " + e.LastError) << "  (entry "
                  << e.EntryID << ")\n";
    if (!v.Queued.empty())
        std::cout << "Queued:\n";
    for (const TQueueEntry& e : v.Queued)
        std::cout << "  " << RunName(e) << "  waiting " << AgeText(AgeOf(e.Submitted))
                  << (e.NotBefore.empty() ? "" : ", not before " + TextTime(e.NotBefore, utc))
                  << (e.Priority ? ", priority " + std::to_string(e.Priority) : "")
                  << (e.Tries ? ", tried " + std::to_string(e.Tries) + " time(s)" : "")
                  << (e.LastError.empty() ? "" : ", last error: " + e.LastError) << "  (entry "
                  << e.EntryID << ")\n";
    if (!v.Unreadable.empty())
        std::cout << "Unreadable (skipped by the workers until the row is mended):\n";
    for (const auto& [entry, why] : v.Unreadable)
        std::cout << "  entry " << entry << ": " << why << "\n";
    if (!v.Recent.empty())
        std::cout << "Ended lately:\n";
    for (const TQueueEntry& e : v.Recent)
        std::cout << "  " << RunName(e) << "  " << e.State << " " << TextTime(e.Ended, utc) << ", "
                  << ExitText(e) << (e.LastError.empty() ? "" : ": " + e.LastError) << "  (entry "
                  << e.EntryID << ")\n";
}

std::string QueuePageHtml(const std::vector<TQueueView>& views, const std::string& now, bool utc) {
    const std::string at = TextTime(now, utc);
    std::string page = PageStart("Run queue at " + at) + "<h1>Run queue <span " +
                       "class=\"legend\">at " + Html(at) + "</span></h1>\n";
    for (const TQueueView& v : views) {
        page += "<h2>Company " + Html(v.Company) + "</h2>\n<dl>\n";
        for (const char* state : kEntryStates) {
            const auto n = v.Counts.find(state);
            page += std::string("<dt>") + state + "</dt><dd>" +
                    std::to_string(n == v.Counts.end() ? 0 : n->second) + "</dd>\n";
        }
        page += "<dt>Oldest queued</dt><dd>" + Html(AgeText(v.Oldest)) + "</dd>\n</dl>\n";
        page += "<h2>Running (" + std::to_string(v.Running.size()) + ")</h2>\n";
        std::vector<std::vector<std::string>> rows;
        for (const TQueueEntry& e : v.Running)
            rows.push_back({Html(RunName(e)), Html(e.Worker), Html(AgeText(AgeOf(e.Claimed))),
                            std::to_string(e.Tries), std::to_string(e.ReceiptsDone),
                            std::to_string(e.LinesDone),
                            Html((e.SelectionRows >= 0 ? PhaseText(e) + ". " : "") +
                                 (e.CancelRequested ? "cancel asked. " : "") + e.LastError)});
        page += rows.empty() ? "<p>None.</p>\n"
                             : PageTable({"Run", "Worker (host, process)", "For", "Try", "Receipts",
                                          "Lines", "Note"},
                                         rows, {3, 4, 5});
        page += "<h2>Queued (" + std::to_string(v.Queued.size()) + ")</h2>\n";
        rows.clear();
        for (const TQueueEntry& e : v.Queued)
            rows.push_back({Html(RunName(e)), Html(AgeText(AgeOf(e.Submitted))),
                            Html(e.NotBefore.empty() ? "-" : TextTime(e.NotBefore, utc)),
                            std::to_string(e.Priority), std::to_string(e.Tries),
                            Html(e.LastError)});
        page += rows.empty()
                    ? "<p>None.</p>\n"
                    : PageTable({"Run", "Waiting", "Not before", "Priority", "Tries", "Last error"},
                                rows, {3, 4});
        page += "<h2>Ended lately (" + std::to_string(v.Recent.size()) + ")</h2>\n";
        rows.clear();
        for (const TQueueEntry& e : v.Recent) {
            const auto log = v.LogFiles.find(e.EntryID);
            rows.push_back({Html(RunName(e)),
                            "<span class=\"state " + Html(StateClass(e.State)) + "\">" +
                                Html(e.State) + "</span>",
                            Html(TextTime(e.Ended, utc)),
                            Html(e.ExitCode >= 0 ? std::to_string(e.ExitCode) : ExitText(e)),
                            Html(e.LastError),
                            log == v.LogFiles.end()
                                ? std::string("-")
                                : "<a href=\"" + Html(FileUrl(log->second)) + "\">run log</a>"});
        }
        page += rows.empty()
                    ? "<p>None.</p>\n"
                    : PageTable({"Run", "State", "Ended", "Exit", "Why", "Report"}, rows, {3});
    }
    return page + "</main>\n</body>\n</html>\n";
}

} // namespace vantor
