// What the worker and its run processes tell the journal (their standard
// error, which a service manager keeps): one whole line per event, named by
// the process that says it, and a run as those lines name it.
#pragma once

#include <string>

namespace vantor {

struct TQueueEntry;

// "vantor-batch worker[PID]: LINE", written whole: several processes write
// to one journal.
void Say(const std::string& line);
// "BATCH COMPANY QUEUE/RUN (entry ID)".
std::string Describe(const TQueueEntry& entry);
// The text on one line, cut at 2,000 bytes, as report lines and the journal
// take it.
std::string OneLine(std::string text);

} // namespace vantor
