#include "StopSignals.h"

#include "platform/Errors.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace vantor {

TStopSignals::TStopSignals() {
    sigemptyset(&set_);
    for (int s : {SIGTERM, SIGINT, SIGCHLD})
        sigaddset(&set_, s);
    if (::sigprocmask(SIG_BLOCK, &set_, &old_) != 0)
        throw Exception(std::string("Cannot block signals: ") + std::strerror(errno));
    fd_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0)
        throw Exception(std::string("Cannot read signals: ") + std::strerror(errno));
}

TStopSignals::~TStopSignals() {
    ::close(fd_);
    // One stop may bring two (timeout(1) signals its child and then the
    // child's whole process group), and the second, let through here,
    // would end a worker that drained cleanly with status 143.
    sigset_t after = old_;
    sigaddset(&after, SIGTERM);
    sigaddset(&after, SIGINT);
    ::sigprocmask(SIG_SETMASK, &after, nullptr);
}

std::vector<int> TStopSignals::Take() {
    std::vector<int> got;
    signalfd_siginfo info{};
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        got.push_back(static_cast<int>(info.ssi_signo));
    return got;
}

} // namespace vantor
