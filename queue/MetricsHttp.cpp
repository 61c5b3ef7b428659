// The module that answers the worker's metrics over HTTP, through
// cpp-httplib: a small C++ server with a thread pool and a deadline on
// every read and write, as Debian ships it.
#include "MetricsServer.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <sys/socket.h>
#include <thread>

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
        // The library's default also shares the port with any other process
        // that asks (SO_REUSEPORT): a second worker given the same port would
        // take half of the first one's scrapes rather than be refused.
        server_.set_socket_options([](socket_t socket) {
            const int yes = 1;
            ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        server_.Get("/metrics", [render = request.Render](const httplib::Request&,
                                                          httplib::Response& response) {
            response.set_content(render(), "text/plain; version=0.0.4; charset=utf-8");
        });
        if (request.Port == 0)
            port_ = server_.bind_to_any_port(request.Host);
        else if (server_.bind_to_port(request.Host, request.Port))
            port_ = request.Port;
    }
    ~THttpServer() override {
        if (!thread_.joinable())
            return;
        // Again until its thread is done: a stop that comes before the
        // server runs is not seen by it.
        while (!done_) {
            server_.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        thread_.join();
    }
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    bool Bound() const { return port_ > 0; }
    void Serve() {
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            done_ = true;
        });
    }
    int Port() const override { return port_; }

private:
    httplib::Server server_;
    int port_ = -1;
    std::atomic<bool> done_{false};
    std::thread thread_;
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
