// A program run on a pseudo-terminal, as an operator runs it: what it wrote
// to the terminal, and its exit status.  Replies are typed when the program
// has written their prompt, as a person would type them; watch is shown
// the screen so far each time the program has written to it, as a person
// watching it sees it.
#pragma once

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantor::test {

struct TerminalRun {
    int status = -1;
    std::string screen; // everything written to the terminal
};

inline TerminalRun
RunOnTerminal(const std::vector<std::string>& args, int columns,
              const std::vector<std::pair<std::string, std::string>>& env,
              const std::vector<std::pair<std::string, std::string>>& replies = {},
              const std::function<void(const std::string&)>& watch = {}) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0)
        throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        for (const auto& [name, value] : env)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    TerminalRun run;
    std::size_t next = 0, seen = 0;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(master, buffer, sizeof buffer)) > 0) {
        run.screen.append(buffer, static_cast<std::size_t>(n));
        if (watch)
            watch(run.screen);
        while (next < replies.size()) {
            const std::size_t at = run.screen.find(replies[next].first, seen);
            if (at == std::string::npos)
                break;
            seen = at + replies[next].first.size();
            const std::string& reply = replies[next++].second;
            if (::write(master, reply.data(), reply.size()) < 0)
                break;
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace vantor::test
