#include "MetricsServer.h"

#include "ListenAddress.h"
#include "RunQueue.h"
#include "WorkerMetrics.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace vantor {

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
