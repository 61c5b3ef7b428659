#include "ListenAddress.h"

#include "platform/Errors.h"
#include "platform/Text.h"
#include "support/Utils.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantor {

std::pair<std::string, int> ParseListenAddress(const std::string& text) {
    auto bad = [&](const std::string& why) {
        throw Exception("\"" + ReplaceInvalidUtf8(text) + "\" is not ADDRESS:PORT: " + why);
    };
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        bad("no port");
    std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos)
        bad("an IPv6 address goes in brackets ([::1]:9464)");
    if (host.empty())
        bad("no address (0.0.0.0 for every address of this machine)");
    std::int64_t number = -1;
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
        !TextToInt(port, number) || number > 65535)
        bad("the port is a number from 0 to 65535");
    return {host, static_cast<int>(number)};
}

std::string ListenProblem(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        return "the address " + ReplaceInvalidUtf8(host) + " cannot be resolved (" +
               ::gai_strerror(rc) + ")";
    std::string problem;
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
            const int error = errno;
            problem = error == EADDRINUSE
                          ? "the port " + service + " is taken: another process listens on it"
                      : error == EADDRNOTAVAIL ? "the address " + ReplaceInvalidUtf8(host) +
                                                     " is not one of this machine's"
                      : error == EACCES ? "the port " + service +
                                              " needs privileges this user does not have (ports "
                                              "below 1024)"
                                        : std::string(std::strerror(error));
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return problem;
}

} // namespace vantor
