#include "MetricsServer.h"

#include "WorkerMetrics.h"
#include "platform/Errors.h"
#include "platform/Text.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <sys/socket.h>
#include <thread>

namespace vantor {

struct TMetricsServer::TState {
    httplib::Server Server;
    std::atomic<bool> Done{false};
    std::thread Thread;
};

TMetricsServer::TMetricsServer(const std::string& address, std::function<std::string()> render)
    : state_(std::make_unique<TState>()) {
    const auto [host, port] = ParseListenAddress(address);
    httplib::Server& server = state_->Server;
    // Scrapes come one at a time, every few seconds: two threads answer
    // them (the library takes ownership of the pool it is given).
    server.new_task_queue = [] { return new httplib::ThreadPool(2); };
    // Every wait has a deadline, so that a scraper that stops answering
    // keeps neither a thread nor the worker's exit.
    server.set_read_timeout(std::chrono::seconds(2));
    server.set_write_timeout(std::chrono::seconds(2));
    server.set_keep_alive_timeout(1);
    server.set_payload_max_length(4096);
    // The library's default also shares the port with any other process
    // that asks (SO_REUSEPORT): a second worker given the same port would
    // take half of the first one's scrapes rather than be refused.
    server.set_socket_options([](socket_t socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.Get("/metrics",
               [render = std::move(render)](const httplib::Request&, httplib::Response& response) {
                   response.set_content(render(), "text/plain; version=0.0.4; charset=utf-8");
               });
    int bound = port;
    if (port == 0)
        bound = server.bind_to_any_port(host);
    else if (!server.bind_to_port(host, port))
        bound = -1;
    if (bound <= 0)
        throw Exception("Cannot serve metrics on " + ReplaceInvalidUtf8(address) +
                        ": the port is taken, or the address is not one of this machine's");
    const bool v6 = host.find(':') != std::string::npos;
    url_ = "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(bound) + "/metrics";
    state_->Thread = std::thread([state = state_.get()] {
        state->Server.listen_after_bind();
        state->Done = true;
    });
}

TMetricsServer::~TMetricsServer() {
    // Again until its thread is done: a stop that comes before the server
    // runs is not seen by it.
    while (!state_->Done) {
        state_->Server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    state_->Thread.join();
}

} // namespace vantor
