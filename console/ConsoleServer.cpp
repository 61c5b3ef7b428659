#include "ConsoleServer.h"

#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "queue/ListenAddress.h"
#include "run/CompanyDatabase.h"

namespace vantor {

TConsoleServer::TConsoleServer(const std::string& address, THttpHandler handler) {
    const auto [host, port] = ParseListenAddress(address);
    if (const std::string problem = ListenProblem(host, port); !problem.empty())
        throw ENotHere("Cannot serve the console on " + ReplaceInvalidUtf8(address) + ": " +
                       problem);
    // By its full path beside the program's other modules, and kept loaded:
    // threads of its own run its code.
    library_ = DynamicLibrary(ModuleFolder() + "/" + kConsoleHttpLibrary,
                              DynamicLibrary::Residency::StayLoaded);
    const auto listen = reinterpret_cast<TConsoleHttpListen>(
        library_.IsLoaded() ? library_.Symbol(kConsoleHttpEntry) : nullptr);
    if (!listen)
        throw Exception("Cannot serve the console: the module " + std::string(kConsoleHttpLibrary) +
                        " of this installation cannot be loaded" +
                        (library_.Error().empty() ? "" : " (" + library_.Error() + ")"));
    TConsoleHttpRequest request;
    request.Host = host;
    request.Port = port;
    request.Handler = std::move(handler);
    listen(request, &server_);
    if (!server_)
        throw ENotHere("Cannot serve the console on " + ReplaceInvalidUtf8(address) +
                       ": the port is taken, or the address is not one of this machine's");
    const bool v6 = host.find(':') != std::string::npos;
    url_ = "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(server_->Port()) + "/";
}

TConsoleServer::~TConsoleServer() = default;

} // namespace vantor
