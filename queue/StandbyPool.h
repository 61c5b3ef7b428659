// Run processes started ahead of their runs (see TEntryOrder::Standby): a
// run that comes is claimed by a process already loaded and connected,
// rather than one that has yet to start.
#pragma once

#include "ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantor {

class TStandbyPool {
public:
    using Clock = std::chrono::steady_clock;

    // target: how many are started ahead and kept ready; most: how many may
    // wait at once, counting the run processes that served a run and wait
    // for the next; mask: the signal mask they start with.
    TStandbyPool(std::size_t target, std::size_t most, const sigset_t& mask)
        : target_(target), most_(std::max(target, most)), mask_(mask) {}

    // Starts one when fewer than the target are ready and a start is due,
    // and replaces one that has waited long (its connection is never an
    // old one); while draining, ends them all.  args: a standby's command
    // line.
    void Keep(bool draining, const std::vector<std::string>& args);
    // A process that ended: true when it was a standby, which is forgotten
    // (it ended before it had a run: not connected, most likely) and
    // replaced after retryAfter.  A process that served runs before and
    // ended on its run is replaced at once.
    bool Reaped(pid_t pid, int status, Clock::duration retryAfter);
    // Sends order to a ready standby, which becomes that run's process:
    // its id and socket, or Pid 0 when none was ready to take it.
    TStartedChild Hand(const std::string& order);
    // A run process that served its run and waits for the next: handed out
    // before the ones that never ran (its module is loaded); with too many
    // ready, one that never ran goes first.
    void Adopt(pid_t pid, TChildSocket socket);
    // When Keep next has a standby to start (none while draining or full).
    std::optional<Clock::time_point> NextStart(bool draining) const;

private:
    // Ready, or lent and coming back.
    std::size_t Expected() const { return ready_.size() + lent_.size(); }

    struct TStandby {
        pid_t Pid = 0;
        TChildSocket Socket;
        Clock::time_point Started;
        // It served a run before.
        bool Warm = false;
    };

    std::size_t target_;
    std::size_t most_;
    sigset_t mask_;
    std::list<TStandby> ready_;
    // The processes that served a run before and were handed another: each
    // comes back when its run ends (or ends, and is replaced then), so a
    // standby started for it meanwhile would only be ended at its return.
    std::set<pid_t> lent_;
    Clock::time_point startAfter_{};
};

} // namespace vantor
