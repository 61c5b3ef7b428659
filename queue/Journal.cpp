#include "Journal.h"

#include "RunQueue.h"

#include <algorithm>
#include <unistd.h>

namespace vantor {

void Say(const std::string& line) {
    const std::string text =
        "vantor-batch worker[" + std::to_string(::getpid()) + "]: " + line + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

std::string Describe(const TQueueEntry& e) {
    return e.Ids.BatchID + " " + e.Ids.CompanyID + " " + e.Ids.QueueID +
           (e.Ids.RunID.empty() ? "" : "/" + e.Ids.RunID) + " (entry " + e.EntryID + ")";
}

std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text.substr(0, 2000);
}

} // namespace vantor
