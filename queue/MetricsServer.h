// The worker's metrics over HTTP: GET /metrics answers the text a
// Prometheus server scrapes, from a thread of its own, so that a slow or
// stalled scraper never holds up the worker's loop.
#pragma once

#include "platform/DynamicLibrary.h"

#include <functional>
#include <memory>
#include <string>

namespace vantor {

// The HTTP side is a module of its own, loaded only by a worker that serves
// metrics: the HTTP library and the TLS and compression libraries it brings
// would cost every other run of the program several megabytes.  What the
// module answers to, declared here where it is called:
class TMetricsHttp {
public:
    virtual ~TMetricsHttp() = default;
    // The port it listens on.
    virtual int Port() const = 0;
};
struct TMetricsHttpRequest {
    std::string Host; // an address of this machine
    int Port = 0;     // 0: any free one
    std::function<std::string()> Render;
};
// The module's one entry (C linkage, looked up by kMetricsHttpEntry): listens
// as asked and sets *server, or leaves it empty when it cannot listen there.
using TMetricsHttpListen = void (*)(const TMetricsHttpRequest& request,
                                    std::unique_ptr<TMetricsHttp>* server);
inline constexpr const char* kMetricsHttpLibrary = "libvantor-metrics-http.so";
inline constexpr const char* kMetricsHttpEntry = "VantorMetricsHttpListen";

class TMetricsServer {
public:
    // Listens on address ("ADDRESS:PORT", port 0: a free one) and answers
    // with render()'s text; raises Exception when it cannot listen there.
    TMetricsServer(const std::string& address, std::function<std::string()> render);
    // Stops listening and waits for the answers under way (each has a
    // deadline of a few seconds).
    ~TMetricsServer();
    TMetricsServer(const TMetricsServer&) = delete;
    TMetricsServer& operator=(const TMetricsServer&) = delete;

    // Where it listens, as a scraper names it: "http://127.0.0.1:9464/metrics".
    const std::string& Url() const { return url_; }

private:
    DynamicLibrary library_; // outlives the server, whose code it holds
    std::unique_ptr<TMetricsHttp> server_;
    std::string url_;
};

} // namespace vantor
