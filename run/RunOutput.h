// What the vantor-batch host prints about runs: the outcome of one run as
// text or as one JSON object, and the run history as a table or as JSON
// lines.
#pragma once

#include "run/HostedRun.h"

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vantor {

// An amount of a document as every output shows it: with its currency's
// decimals as the job rounded it (536 reads 536.00 for a currency of two),
// else the decimal it stands for; never a binary fraction spelled out.
std::string AmountText(const TRunDocument& document, double amount);

// The JSON of the commands share one run object (RunRecordJson's: the
// history row's fields, null where unset, and its receipts as a list) and
// one error object ({"error": {"kind", "message"}}).
//
// A finished or raising run (or resume: its receipts are those it handed,
// or would hand, to approval): the run object with what only a run just
// made tells (raised, warnings, seconds, historyProblem); a refused one:
// the error object with the earlier run and its receipts.
// Times are ISO 8601 with this machine's offset, or UTC's with utc.
std::string RunReportJson(const TRunReport& report, const TRunIds& ids, bool dryRun,
                          bool utc = false);
// A run of the history with its receipts (nextStep: what to do with a run
// left unfinished, when there is something).
std::string RunRecordJson(const TRunRecord& run, const std::vector<TRunDocument>& receipts,
                          const std::string& nextStep = "", bool utc = false);
// A command's failure: kind "usage" (exit 2), "failed" (3) or "refused" (4).
std::string ErrorJson(const std::string& kind, const std::string& message);
// The documents of a run as a table; numbers marked provisional for a
// dry run.
void PrintDocuments(std::ostream& out, const std::vector<TRunDocument>& documents, bool dryRun);
// Of a run that created (or left) total receipts, the first of them as a
// table under title, and how many more there are and where to see them all.
void PrintSomeDocuments(std::ostream& out, const char* title,
                        const std::vector<TRunDocument>& documents, std::size_t shown, int total,
                        const std::string& seeAll);
// The receipts a resume would hand to approval, as a table.
void PrintPendingApprovals(std::ostream& out, const std::vector<TRunDocument>& documents);
// The history as a table, one line per run.
// Narrow for an 80-column terminal (an abandoned run's reason and who gave
// it on a line below it), or wide with every column.  Times are this
// machine's with the zone's name, or UTC's with utc.
void PrintHistory(std::ostream& out, const std::vector<TRunRecord>& runs, bool wide = false,
                  bool utc = false);

// What a run's report shows: its history row, its documents and how many
// receipt numbers were refused (known from the run's log, when it has one).
struct TRunSheet {
    TRunRecord Run;
    std::vector<TRunDocument> Documents;
    std::optional<int> RefusedNumbers;
    // From the company's supplier table where it knows them: the suppliers'
    // names by code.
    std::map<std::string, std::string> SupplierNames;
    // What to do next with a run left unfinished (empty: nothing).
    std::string NextStep;
    // Times shown in UTC rather than this machine's zone.
    bool Utc = false;
    // Where the page links the run's log (empty: its file as a file:// URL,
    // for a page read on the machine that ran it).
    std::string LogLink;
    // The log's path shown as text, linked nowhere: a page served from
    // another machine than the one that ran the run, for a log it cannot
    // serve.
    bool LogAsText = false;
};
// Reads the sheet's supplier names from the company database of history;
// what cannot be read is left out (the report then shows the code alone).
void DescribeParties(TRunHistory& history, TRunSheet& sheet);
// The refused receipt numbers the log of a run names ("Receipt numbers
// refused: N"), when the log is there and names them.
std::optional<int> RefusedNumbersInLog(const std::string& logFile);
// The report as text for a terminal: the run, then one table row per receipt.
void PrintRunSheet(std::ostream& out, const TRunSheet& sheet);
// The report as one self-contained HTML page (UTF-8, every text escaped),
// readable at phone and desktop widths, linking to the run's trace log.
std::string RunSheetHtml(const TRunSheet& sheet);

// What the host's pages share: text escaped for HTML (bytes that are not
// UTF-8 replaced), a file's path as a file:// URL (every byte outside the
// unreserved set and "/" percent-encoded), the start of a page up to its
// <main> (its look at phone and desktop widths: tables become label and
// value lines on a phone), and a state's CSS class.
std::string Html(const std::string& text);
std::string FileUrl(const std::string& path);
std::string PageStart(const std::string& title);
std::string StateClass(const std::string& state);

} // namespace vantor
