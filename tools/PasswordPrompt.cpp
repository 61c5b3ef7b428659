#include "PasswordPrompt.h"

#include "CommandLine.h"

#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace vantor {
namespace {

// Echo of the terminal off while it lives, as it was afterwards.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) != 0)
            return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_)
            ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

// One line of standard input without its line ending; false at its end.
bool ReadLine(std::string& line) {
    if (!std::getline(std::cin, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

} // namespace

std::string AskPassword(const std::string& nothingDone) {
    std::string line;
    if (!::isatty(STDIN_FILENO)) {
        // Piped: one line (none at all reads as an empty one).
        ReadLine(line);
        return line;
    }
    std::string again;
    bool read = false;
    {
        const EchoOff quiet(STDIN_FILENO);
        std::cerr << "Password: " << std::flush;
        read = ReadLine(line);
        if (read) {
            std::cerr << "Again: " << std::flush;
            read = ReadLine(again);
        }
    }
    // What was typed is the command's input: a usage error when it will not do.
    if (!read) {
        std::cerr << "\n";
        throw UsageError("no password given");
    }
    if (line != again)
        throw UsageError("the two passwords differ; " + nothingDone);
    return line;
}

} // namespace vantor
