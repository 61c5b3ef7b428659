// The module that answers the worker's metrics over HTTP, through
// cpp-httplib: a small C++ server with a thread pool and a deadline on
// every read and write, as Debian ships it.
#include "MetricsServer.h"

#include "platform/HttpListener.h"

#include <httplib.h>

#include <chrono>

namespace vantor {
namespace {

class THttpServer final : public TMetricsHttp {
public:
    // Bound, not yet answering: Bound() says whether it could listen.
    explicit THttpServer(const TMetricsHttpRequest& request) {
        // Scrapes come one at a time, every few seconds: two threads answer
        // them (the library takes ownership of the pool it is given).
        server_.new_task_queue = [] { return new httplib::ThreadPool(2); };
        // Every wait has a deadline, so that a scraper that stops answering
        // keeps neither a thread nor the worker's exit.
        server_.set_read_timeout(std::chrono::seconds(2));
        server_.set_write_timeout(std::chrono::seconds(2));
        server_.set_keep_alive_timeout(1);
        server_.set_payload_max_length(4096);
        server_.Get("/metrics", [render = request.Render](const httplib::Request&,
                                                          httplib::Response& response) {
            response.set_content(render(), "text/plain; version=0.0.4; charset=utf-8");
        });
        listener_.Bind(request.Host, request.Port);
    }

    bool Bound() const { return listener_.Bound(); }
    void Serve() { listener_.Serve(); }
    int Port() const override { return listener_.Port(); }

private:
    THttpListener listener_;
    httplib::Server& server_ = listener_.Server();
};

} // namespace
} // namespace vantor

extern "C" void VantorMetricsHttpListen(const vantor::TMetricsHttpRequest& request,
                                        std::unique_ptr<vantor::TMetricsHttp>* server) {
    auto http = std::make_unique<vantor::THttpServer>(request);
    if (!http->Bound())
        return;
    http->Serve();
    *server = std::move(http);
}
