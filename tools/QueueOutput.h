#pragma once

// How the queue commands show the queue: one entry, a company's view, the
// page, and the JSON every queue command given --json prints.

#include "queue/RunQueue.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vantor {

using TJson = nlohmann::ordered_json;

// Every state an entry can be in, in the order the queue shows them.
extern const char* const kEntryStates[7];

// One line of JSON, invalid UTF-8 replaced rather than refused.
std::string JsonLine(const TJson& value);
// A queue stamp (UTC) as JSON: ISO 8601 with this machine's offset, or
// UTC's; null for none.
TJson JsonTime(const std::string& stamp, bool utc);
// A text as JSON: null for none.
TJson JsonText(const std::string& text);
TJson EntryJson(const TQueueEntry& e, bool utc);

// A queue stamp for a person, in this machine's zone or in UTC.
std::string TextTime(const std::string& stamp, bool utc);
std::string RunName(const TQueueEntry& e);
// Seconds from a queue stamp to now (UTC both); -1 for no stamp.
double AgeOf(const std::string& stamp);

// What the queue shows of a company: its entries by state, the oldest
// queued run's age, the running and queued entries, and the latest ends
// (newest first; with their run logs where the history names them).
struct TQueueView {
    std::string Company;
    std::map<std::string, long long> Counts;
    double Oldest = -1;
    std::vector<TQueueEntry> Running, Queued, Recent;
    std::map<std::string, std::string> LogFiles; // by entry id
    // Rows the workers skip because they cannot be read (entry, why).
    std::vector<std::pair<std::string, std::string>> Unreadable;
};

// A company's queue as text on standard output.
void PrintQueue(const TQueueView& v, bool utc);
// The queue as one self-contained page, like a run's report.
std::string QueuePageHtml(const std::vector<TQueueView>& views, const std::string& now, bool utc);

} // namespace vantor
