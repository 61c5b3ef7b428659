// Fences the run processes that stopped answering: ends what they hold
// through the claim store, and tells each one once.
#pragma once

#include "ClaimStore.h"

#include <set>
#include <string>

namespace vantor {

struct TQueueEntry;

class TFencer {
public:
    // Ends the entry's claimant (holder: its claim's holder); ended: the
    // sessions or processes ended.  True the first time this claimant is
    // fenced: on a server the entry keeps the silent one's heartbeat until
    // its next claimant marks it, so the look after a fence may find it
    // again, fenced again (harmless, the same sessions) but told and
    // counted once.
    bool Fence(TClaimStore& store, TQvADOConnection& connection, const TQueueEntry& entry,
               long long holder, int& ended);

private:
    // Entries and the claimants fenced in them (entry id, session name and,
    // where a process is fenced, its id); forgotten in bulk past a bound.
    static constexpr std::size_t kRemembered = 1000;
    std::set<std::string> fenced_;
};

} // namespace vantor
