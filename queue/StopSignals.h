// The signals a worker waits for beside its other events: SIGTERM and
// SIGINT (stop), SIGCHLD (a run process ended), read from a descriptor
// that poll watches.
#pragma once

#include <csignal>
#include <vector>

namespace vantor {

class TStopSignals {
public:
    TStopSignals();
    // A stop signal that comes after the worker stopped stays blocked.
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    int Fd() const { return fd_; }
    // The mask before the worker blocked them (its run processes get it).
    const sigset_t& Old() const { return old_; }
    // The signals that came (SIGCHLD among them when a child ended).
    std::vector<int> Take();

private:
    sigset_t set_{}, old_{};
    int fd_ = -1;
};

} // namespace vantor
