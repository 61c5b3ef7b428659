// The console's pages: plain HTML (every text escaped) in the look of the
// host's other pages, readable at phone and desktop widths, and the one
// script that keeps the queue's page live.
#pragma once

#include "ConsoleAccounts.h"
#include "SelectionLines.h"
#include "batch/RunHistory.h"
#include "queue/RunQueue.h"
#include "run/RunOutput.h"

#include <string>
#include <vector>

namespace vantor {

// Text for a URL's path segment or query value: every byte outside the
// unreserved set percent-encoded.
std::string UrlEncoded(const std::string& text);

std::string LoginPageHtml(const std::string& next, const std::string& message);

// The queue's page: its frame, filled and kept current by the script from
// /api/queue.
std::string QueuePageHtml(const TConsoleAccount& account, const std::vector<std::string>& companies,
                          const char* const (&states)[7]);

struct THistoryView {
    std::vector<std::string> Companies;
    std::string Company;
    std::vector<std::string> States;
    TRunFilter Filter;
    std::vector<TRunRecord> Runs;
    // How many match, counted up to CountCap (CountCap + 1: more).
    long long Count = 0;
    long long CountCap = 0;
    // The next page's address (empty: this is the last).
    std::string NextPage;
    bool Utc = false;
};
std::string HistoryPageHtml(const TConsoleAccount& account, const THistoryView& view);

// A run's page: its report, the attempts of its ids and the queue's
// entries for them, and its log in a sandboxed frame (logLink empty: none
// to show); with settle, the forms that resume and abandon it.
std::string RunPageHtml(const TConsoleAccount& account, const std::string& company,
                        const TRunSheet& sheet, const std::string& logLink, bool settle = false,
                        const std::vector<TRunRecord>& attempts = {},
                        const std::vector<TQueueEntry>& entries = {});

// A queue entry's page, with the actions the account may take on it.
std::string EntryPageHtml(const TConsoleAccount& account, const std::string& company,
                          const TQueueEntry& entry, const std::vector<std::string>& actions,
                          const std::string& message, bool utc);

// An action on every entry a filter matches: first the count to confirm,
// then each entry's outcome.
struct TBulkView {
    std::string Action, Company, State, BatchID;
    long long Count = 0;
    long long Most = 0;
    // The first of those matched, while the count is asked.
    std::vector<TQueueEntry> Entries;
    // Once carried out: each entry and what became of it.
    std::vector<std::pair<TQueueEntry, std::string>> Outcomes;
};
std::string BulkPageHtml(const TConsoleAccount& account, const TBulkView& view, bool changed);

// The clerk's page: the selection lines by key, to pick from.
struct TStartView {
    std::vector<std::string> Companies;
    std::string Company;
    TSelectionFilter Filter;
    std::vector<TSelectionLine> Lines;
    // Lines shown at most (Lines holds one more when there are more).
    int Most = 0;
};
std::string StartPageHtml(const TConsoleAccount& account, const TStartView& view);

// A preview: the dry run's receipts and refusals, and the form that
// submits exactly these keys (token: what makes a second submit find the
// first one's entry).
std::string PreviewPageHtml(const TConsoleAccount& account, const std::string& company,
                            const TRunSheet& sheet, const std::vector<std::string>& keys,
                            const std::string& token);

// /console.js
std::string ConsoleScript();

} // namespace vantor
