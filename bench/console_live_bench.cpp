// How many open queue pages the console holds, kept current two ways: each
// page polling the small JSON answer (/api/queue) every two seconds, or each
// page holding a server-sent event stream that the server writes the same
// answer to every two seconds, at most a cap of streams at once (below the
// server's threads, so that other requests still find one; a page refused
// a stream polls instead).  Polling is run with the keep-alive of a browser
// against a server that keeps a connection open between requests (as
// cpp-httplib does by default, five seconds) and against one that closes it
// after each answer (the events' server closes the connection of every
// answer that is not a stream).
//
// One server for every way, set as the console's HTTP module sets its own
// (a pool of 8 threads, 5 s read and write deadlines, 64 KiB bodies), its
// answers the console's own (TConsole on a demo installation with a queue
// of entries).  For each way the number of open pages grows (4, 8, 16, ...)
// while another person's page asks for the queue every 100 ms on a fresh
// connection; a step lasts three rounds of updates.  The pages past the
// streams' cap poll; "Streams" says how many pages had a stream.  Figures: p50 and p99 of
// every answer of the step (the pages' polls, the first event of a stream
// and each event's delay past its two seconds, the other person's requests;
// one not answered within 5 s counts as 5 s), and the most pages held with
// p99 within 100 ms.
//   console_live_bench [MOST-PAGES] [SECONDS-A-STEP]
#include "BenchSupport.h"
#include "console/Console.h"
#include "console/ConsoleAccounts.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vantor;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kThreads = 8;
constexpr int kStreamCap = kThreads - 2;
constexpr auto kInterval = 2000ms;
constexpr double kUnanswered = 5000;

enum class TWay { PollKeptOpen, PollClosed, Events };

const char* WayName(TWay way) {
    switch (way) {
    case TWay::PollKeptOpen:
        return "polling, connection kept open 5 s";
    case TWay::PollClosed:
        return "polling, connection closed after each answer";
    case TWay::Events:
        return "events, 6 streams at most, the rest polling";
    }
    return "?";
}

THttpRequest Carried(const httplib::Request& in) {
    THttpRequest out;
    out.Method = in.method;
    out.Path = in.path;
    for (const auto& [name, value] : in.params)
        out.Fields.emplace_back(name, value);
    for (const auto& [name, value] : in.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        out.Headers.emplace_back(lower, value);
    }
    out.RemoteAddress = in.remote_addr;
    return out;
}

// The timings of a step, from every thread.
struct TTimes {
    std::mutex lock;
    std::vector<double> ms;
    std::atomic<int> streams{0};
    void Add(double value) {
        const std::lock_guard<std::mutex> guard(lock);
        ms.push_back(value);
    }
};

double Since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Quantile(std::vector<double> sorted, double q) {
    if (sorted.empty())
        return 0;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

class TBenchServer {
public:
    TBenchServer(TConsole& console, TWay way) {
        server_.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
        server_.set_read_timeout(std::chrono::seconds(5));
        server_.set_write_timeout(std::chrono::seconds(5));
        server_.set_keep_alive_timeout(5);
        if (way != TWay::PollKeptOpen)
            server_.set_keep_alive_max_count(1);
        server_.set_payload_max_length(64 * 1024);
        server_.Get("/api/queue", [&console](const httplib::Request& in, httplib::Response& out) {
            const THttpResponse r = console.Handle(Carried(in));
            out.status = r.Status;
            out.set_content(r.Body, r.ContentType);
        });
        server_.Get(
            "/api/events", [this, &console](const httplib::Request& in, httplib::Response& out) {
                if (streams_.fetch_add(1) >= kStreamCap) {
                    --streams_;
                    out.status = 503;
                    out.set_content("Too many streams; poll.\n", "text/plain");
                    return;
                }
                THttpRequest asked = Carried(in);
                asked.Path = "/api/queue";
                out.set_chunked_content_provider(
                    "text/event-stream",
                    [this, &console, asked, next = Clock::now()](std::size_t,
                                                                 httplib::DataSink& sink) mutable {
                        std::this_thread::sleep_until(next);
                        if (stopping_)
                            return false;
                        next += kInterval;
                        const std::string event = "data: " + console.Handle(asked).Body + "\n\n";
                        return sink.write(event.data(), event.size());
                    },
                    [this](bool) { --streams_; });
            });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(1ms);
    }
    ~TBenchServer() {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    TBenchServer(const TBenchServer&) = delete;
    TBenchServer& operator=(const TBenchServer&) = delete;
    int Port() const { return port_; }

private:
    httplib::Server server_;
    std::atomic<int> streams_{0};
    std::atomic<bool> stopping_{false};
    int port_ = 0;
    std::thread thread_;
};

// A page polling until the step ends: each poll's time.
void Poll(int port, const std::string& cookie, Clock::time_point first, Clock::time_point end,
          TTimes& times) {
    httplib::Client client("127.0.0.1", port);
    // As a browser does: the connection kept for the next poll.
    client.set_keep_alive(true);
    client.set_read_timeout(5, 0);
    client.set_connection_timeout(5, 0);
    const httplib::Headers headers = {{"Cookie", cookie}};
    for (Clock::time_point at = first; at < end; at += kInterval) {
        std::this_thread::sleep_until(at);
        const auto start = Clock::now();
        const auto r = client.Get("/api/queue", headers);
        times.Add(r && r->status == 200 ? Since(start) : kUnanswered);
    }
}

// A page with a stream while the step lasts, polling when refused one.
void Listen(int port, const std::string& cookie, Clock::time_point first, Clock::time_point end,
            TTimes& times) {
    std::this_thread::sleep_until(first);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(5, 0);
    client.set_connection_timeout(5, 0);
    const auto start = Clock::now();
    Clock::time_point due = start;
    std::string buffer;
    bool refused = false;
    const auto r = client.Get(
        "/api/events", {{"Cookie", cookie}},
        [&](const httplib::Response& answer) {
            refused = answer.status != 200;
            return !refused;
        },
        [&](const char* data, std::size_t length) {
            buffer.append(data, length);
            for (std::size_t at; (at = buffer.find("\n\n")) != std::string::npos;) {
                buffer.erase(0, at + 2);
                times.Add(std::max(0.0, Since(due)));
                due += kInterval;
            }
            return Clock::now() < end;
        });
    if (due != start)
        ++times.streams;
    if (refused)
        Poll(port, cookie, Clock::now(), end, times);
    else if (!r && due == start)
        times.Add(kUnanswered);
}

// Another person's page, asking now and then on a connection of its own.
void Probe(int port, const std::string& cookie, Clock::time_point end, TTimes& times) {
    for (Clock::time_point at = Clock::now(); at < end; at += 100ms) {
        std::this_thread::sleep_until(at);
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(5, 0);
        client.set_connection_timeout(5, 0);
        const auto start = Clock::now();
        const auto r = client.Get("/api/queue", {{"Cookie", cookie}});
        times.Add(r && r->status == 200 ? Since(start) : kUnanswered);
    }
}

int Run(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status != 0)
        throw std::runtime_error("failed (" + std::to_string(status) + "): " + command);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    const int most = argc > 1 ? std::stoi(argv[1]) : 512;
    const int seconds = argc > 2 ? std::stoi(argv[2]) : 6;
    bench::Folder folder;
    const std::string demo = folder.path + "/demo";
    Run("VANTOR_BUILD='" VANTOR_BINARY_DIR "' bash '" VANTOR_SOURCE_DIR
        "/demo/create-demo.sh' --no-next-steps '" +
        demo + "' >/dev/null");
    const std::string registry = demo + "/registry.reg";
    // A queue as a busy day leaves it: runs waiting, runs ended.
    for (int k = 0; k < 20; ++k)
        Run(std::string("'" VANTOR_BATCH_EXE "' submit VIRI01 --company DEMO01 --queue Q1 --run ") +
            "W" + std::to_string(k) + " --not-before +1d --registry '" + registry + "' >/dev/null");
    for (int k = 0; k < 10; ++k)
        Run(std::string("'" VANTOR_BATCH_EXE "' submit VIRI01 --company DEMO01 --queue Q1 --run ") +
            "E" + std::to_string(k) + " --registry '" + registry + "' >/dev/null && '" +
            VANTOR_BATCH_EXE + "' cancel --company DEMO01 --queue Q1 --run E" + std::to_string(k) +
            " --registry '" + registry + "' >/dev/null");
    ::setenv("VANTOR_REGISTRY", registry.c_str(), 1);
    TConsoleOptions options;
    options.Accounts = folder.path + "/accounts";
    TPasswordFile(options.Accounts).Set("olga", TConsoleRole::Viewer, "correct horse");
    TConsole console(options);
    THttpRequest login;
    login.Method = "POST";
    login.Path = "/login";
    login.Fields = {{"name", "olga"}, {"password", "correct horse"}};
    login.Headers = {{"sec-fetch-site", "same-origin"}};
    login.RemoteAddress = "127.0.0.1";
    std::string cookie;
    for (const auto& [name, value] : console.Handle(login).Headers)
        if (name == "Set-Cookie")
            cookie = value.substr(0, value.find(';'));
    if (cookie.empty()) {
        std::cerr << "could not log in\n";
        return 1;
    }
    {
        // The answer every way sends, so that they are alike.
        THttpRequest ask;
        ask.Method = "GET";
        ask.Path = "/api/queue";
        ask.Headers = {{"cookie", cookie}};
        const THttpResponse r = console.Handle(ask);
        std::printf("The queue's answer: %d, %zu bytes, %d open pages at most, %d s a step\n",
                    r.Status, r.Body.size(), most, seconds);
        if (r.Status != 200 || r.Body.find("\"W19\"") == std::string::npos) {
            std::cerr << "unexpected answer: " << r.Body.substr(0, 300) << "\n";
            return 1;
        }
    }

    std::printf("%-46s %6s %8s %8s %8s %8s\n", "Way", "Pages", "p50 ms", "p99 ms", "Answers",
                "Streams");
    for (const TWay way : {TWay::PollKeptOpen, TWay::PollClosed, TWay::Events}) {
        int held = 0;
        // 4, 6, 8, 12, 16, 24, ...
        for (int pages = 4; pages <= most; pages = pages % 3 == 0 ? pages / 3 * 4 : pages / 2 * 3) {
            TBenchServer server(console, way);
            TTimes times;
            std::mt19937 random(pages);
            const auto begin = Clock::now() + 100ms;
            const auto end = begin + std::chrono::seconds(seconds);
            std::vector<std::thread> threads;
            for (int p = 0; p < pages; ++p) {
                // Pages opened at any moment of a round.
                const auto first = begin + std::chrono::milliseconds(random() % 2000);
                threads.emplace_back([&, first] {
                    if (way == TWay::Events)
                        Listen(server.Port(), cookie, first, end, times);
                    else
                        Poll(server.Port(), cookie, first, end, times);
                });
            }
            threads.emplace_back([&] {
                std::this_thread::sleep_until(begin + 2s);
                Probe(server.Port(), cookie, end, times);
            });
            for (std::thread& t : threads)
                t.join();
            const double p50 = Quantile(times.ms, 0.5), p99 = Quantile(times.ms, 0.99);
            std::printf("%-46s %6d %8.1f %8.1f %8zu %8d\n", WayName(way), pages, p50, p99,
                        times.ms.size(), times.streams.load());
            std::fflush(stdout);
            if (p99 > 100)
                break;
            held = pages;
        }
        std::printf("%-46s holds %d open page(s) with p99 within 100 ms%s\n", WayName(way), held,
                    held == most ? " (the most tried)" : "");
    }
    return 0;
}
