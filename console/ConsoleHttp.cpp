// The module that carries the console's requests and answers through
// cpp-httplib: a thread pool, a deadline on every read and write, a cap on
// what a request may send.
#include "ConsoleHttp.h"

#include "platform/HttpListener.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>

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

extern "C" void VantorConsoleHttpListen(const vantor::TConsoleHttpRequest& request,
                                        std::unique_ptr<vantor::TConsoleHttp>* server) {
    auto http = std::make_unique<vantor::THttpServer>(request);
    if (!http->Bound())
        return;
    http->Serve();
    *server = std::move(http);
}
