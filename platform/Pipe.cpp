/*
 * Opens both ends non-blocking and close-on-exec, so ReadAvailable can drain the pipe until a read
 * gives nothing, and a program started by exec inherits neither end.
 */
#include "Pipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace vantor {

TPipe::TPipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
        fds_[0] = fds_[1] = -1;
}

TPipe::~TPipe() {
    for (int fd : fds_)
        if (fd >= 0)
            ::close(fd);
}

std::string TPipe::ReadAvailable() {
    std::string text;
    if (fds_[0] < 0)
        return text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

} // namespace vantor
