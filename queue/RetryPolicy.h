// What becomes of a queue entry once a try of its run is over: ended in a
// state, or queued again after a randomised, doubling wait.  Decided by the
// kind of what failed (FailureKind) and by what the run history says of the
// run, never by the words of a message.
#pragma once

#include "run/HostedRun.h"

#include <string>

namespace vantor {

struct TTryVerdict {
    // Worth another try: a fault that may pass, a run of the same ids still
    // going elsewhere, or a commit whose approvals are left to finish.
    bool Again = false;
    // Otherwise the entry's end state (a queue_state).
    const char* EndState = nullptr;
};

TTryVerdict JudgeTry(const TRunReport& report);

// The wait in seconds before the try after try number tries: doubling from
// half a second to a minute, each somewhere between half and all of it, so
// that runs failed by one fault do not come back at one moment.
double RetryDelay(int tries);

} // namespace vantor
