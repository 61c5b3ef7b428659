// The worker's metrics over HTTP: GET /metrics answers the text a
// Prometheus server scrapes, from a thread of its own, so that a slow or
// stalled scraper never holds up the worker's loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vantor {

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
    struct TState;
    std::unique_ptr<TState> state_;
    std::string url_;
};

} // namespace vantor
