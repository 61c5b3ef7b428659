#include "MetricsServer.h"

#include "RunQueue.h"
#include "WorkerMetrics.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantor {

namespace {

// Why the address cannot be listened on, found by binding it once as the
// server will (empty: it can): a port another process holds and an
// address of another machine are two different mistakes, told apart.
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

} // namespace

TMetricsServer::TMetricsServer(const std::string& address, std::function<std::string()> render) {
    const auto [host, port] = ParseListenAddress(address);
    if (const std::string problem = ListenProblem(host, port); !problem.empty())
        throw EQueueOrder("Cannot serve metrics on " + ReplaceInvalidUtf8(address) + ": " +
                          problem);
    // By its full path, beside the program's other modules (a sanitizer's
    // interception of dlopen hides the program's run path); kept loaded, as
    // libpq is, since threads of its own run its code.
    library_ = DynamicLibrary(ModuleFolder() + "/" + kMetricsHttpLibrary,
                              DynamicLibrary::Residency::StayLoaded);
    const auto listen = reinterpret_cast<TMetricsHttpListen>(
        library_.IsLoaded() ? library_.Symbol(kMetricsHttpEntry) : nullptr);
    if (!listen)
        throw EQueueOrder("Cannot serve metrics: the module " + std::string(kMetricsHttpLibrary) +
                          " of this installation cannot be loaded" +
                          (library_.Error().empty() ? "" : " (" + library_.Error() + ")"));
    listen(TMetricsHttpRequest{host, port, std::move(render)}, &server_);
    if (!server_)
        throw EQueueOrder("Cannot serve metrics on " + ReplaceInvalidUtf8(address) +
                          ": the port is taken, or the address is not one of this machine's");
    const bool v6 = host.find(':') != std::string::npos;
    url_ = "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(server_->Port()) +
           "/metrics";
}

TMetricsServer::~TMetricsServer() = default;

} // namespace vantor
