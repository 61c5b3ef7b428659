#include "ChildProcess.h"

#include <cerrno>
#include <cstring>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantor {

TChildSocket::~TChildSocket() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool TChildSocket::Send(const std::string& line) const {
    return ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

std::vector<std::string> TChildSocket::TakeLines() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = fd_ < 0 ? 0 : ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || pending_.size() > 65536)
            break;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
    std::vector<std::string> lines;
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        lines.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
    return lines;
}

TStartedChild StartChild(std::vector<std::string> args, const sigset_t& mask) {
    TStartedChild started;
    int sockets[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        started.Problem = std::strerror(errno);
        return started;
    }
    started.Socket = TChildSocket(sockets[0]);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        started.Problem = std::strerror(errno);
        ::close(sockets[1]);
        return started;
    }
    if (pid == 0) {
        // Dies with the worker: a run must never outlive the process
        // whose drain and hand-back account for it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        if (::dup2(sockets[1], STDIN_FILENO) < 0)
            ::_exit(127);
        // Nothing of the worker's (its server session, the metrics
        // listener and its answers) goes on in a run process.
        ::close_range(3, ~0U, 0);
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(sockets[1]);
    started.Pid = pid;
    return started;
}

} // namespace vantor
