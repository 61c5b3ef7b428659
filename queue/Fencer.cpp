#include "Fencer.h"

#include "RunQueue.h"

namespace vantor {

bool TFencer::Fence(TClaimStore& store, TQvADOConnection& connection, const TQueueEntry& entry,
                    long long holder, int& ended) {
    ended = store.Fence(connection, entry.WorkerApp, holder);
    const std::string fenced = entry.EntryID + " " + entry.WorkerApp +
                               (store.FencesByProcess() ? " " + std::to_string(holder) : "");
    const bool first = fenced_.insert(fenced).second;
    if (fenced_.size() > kRemembered)
        fenced_ = {fenced};
    return first;
}

} // namespace vantor
