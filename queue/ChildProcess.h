// A worker's run processes: the socket that is a run process's standard
// input, and the start of one.
#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace vantor {

// The worker's end of the socket that is a run process's standard input:
// a standby is sent its entry on it, and every run process tells on it
// what it did (kReport...).  Closing it ends a standby.
class TChildSocket {
public:
    TChildSocket() = default;
    explicit TChildSocket(int fd) : fd_(fd) {}
    ~TChildSocket();
    TChildSocket(TChildSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TChildSocket& operator=(TChildSocket&& other) noexcept {
        std::swap(fd_, other.fd_);
        std::swap(pending_, other.pending_);
        return *this;
    }

    // What a poll waits on for the process's lines (-1: none).
    int Fd() const { return fd_; }
    // False when the process is gone (no SIGPIPE for it).
    bool Send(const std::string& line) const;
    // The whole lines the process wrote and the worker has not read; what
    // a process that ended left unsaid is there to be read after it.
    std::vector<std::string> TakeLines();

private:
    int fd_ = -1;
    std::string pending_;
};

// A run process started with its socket, or none (Pid 0) and why.
struct TStartedChild {
    pid_t Pid = 0;
    TChildSocket Socket;
    std::string Problem;
};

// Starts args[0] with args, a socket to it as its standard input and the
// signal mask mask.  It dies with the worker and inherits none of the
// worker's descriptors.
TStartedChild StartChild(std::vector<std::string> args, const sigset_t& mask);

} // namespace vantor
