// The module that carries the console's requests and answers through
// cpp-httplib: a thread pool, a deadline on every read and write, a cap on
// what a request may send.
#include "ConsoleHttp.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <sys/socket.h>
#include <thread>

namespace vantor {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

THttpRequest Carried(const httplib::Request& in) {
    THttpRequest out;
    out.Method = in.method;
    out.Path = in.path;
    for (const auto& [name, value] : in.params)
        out.Fields.emplace_back(name, value);
    for (const auto& [name, value] : in.headers)
        out.Headers.emplace_back(Lower(name), value);
    out.Body = in.body;
    out.RemoteAddress = in.remote_addr;
    // A form's fields, read as the query's are.
    if (Lower(in.get_header_value("Content-Type")).rfind("application/x-www-form-urlencoded", 0) ==
        0) {
        httplib::Params form;
        httplib::detail::parse_query_text(in.body, form);
        for (const auto& [name, value] : form)
            out.Fields.emplace_back(name, value);
    }
    return out;
}

class THttpServer final : public TConsoleHttp {
public:
    explicit THttpServer(const TConsoleHttpRequest& request) {
        const int threads = std::max(2, request.Threads);
        server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        // A browser that stops reading keeps neither a thread nor the exit.
        server_.set_read_timeout(std::chrono::seconds(5));
        server_.set_write_timeout(std::chrono::seconds(5));
        // A connection is closed after each answer: a kept one holds its
        // thread until the next request or the keep-alive's end, and a
        // page polling every two seconds would hold one for good, so that
        // the threads' number of pages would stall every other
        // (bench/console_live_bench).
        server_.set_keep_alive_max_count(1);
        server_.set_payload_max_length(request.MaxBody);
        // Not shared with another process that asks for the same port.
        server_.set_socket_options([](socket_t socket) {
            const int yes = 1;
            ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        auto answer = [handler = request.Handler](const httplib::Request& in,
                                                  httplib::Response& out) {
            THttpResponse r;
            try {
                r = handler(Carried(in));
            } catch (const std::exception&) {
                r = THttpResponse{500, "text/plain; charset=utf-8", "Internal error\n", {}};
            }
            out.status = r.Status;
            for (const auto& [name, value] : r.Headers)
                out.set_header(name, value);
            out.set_content(r.Body, r.ContentType);
        };
        server_.Get(".*", answer);
        server_.Post(".*", answer);
        server_.Put(".*", answer);
        server_.Delete(".*", answer);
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

extern "C" void VantorConsoleHttpListen(const vantor::TConsoleHttpRequest& request,
                                        std::unique_ptr<vantor::TConsoleHttp>* server) {
    auto http = std::make_unique<vantor::THttpServer>(request);
    if (!http->Bound())
        return;
    http->Serve();
    *server = std::move(http);
}
