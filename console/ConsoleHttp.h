// The console's HTTP side: a module of its own, as the worker's metrics
// are, so that no run loads the HTTP library (and the TLS and compression
// libraries it brings).  The module only carries requests and answers;
// what the console answers is the program's (Console.h), called from the
// module's threads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantor {

struct THttpRequest {
    std::string Method; // "GET", "POST", ...
    std::string Path;   // decoded, without the query
    // The query's and a form body's fields, in their order, decoded.
    std::vector<std::pair<std::string, std::string>> Fields;
    // Header names in lower case.
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    std::string RemoteAddress;

    // The first value of the field or header (empty: none).
    std::string Field(const std::string& name) const { return First(Fields, name); }
    std::vector<std::string> FieldValues(const std::string& name) const {
        std::vector<std::string> values;
        for (const auto& [n, v] : Fields)
            if (n == name)
                values.push_back(v);
        return values;
    }
    std::string Header(const std::string& lowerName) const { return First(Headers, lowerName); }
    bool HasHeader(const std::string& lowerName) const {
        for (const auto& [n, v] : Headers)
            if (n == lowerName)
                return true;
        return false;
    }

private:
    static std::string First(const std::vector<std::pair<std::string, std::string>>& pairs,
                             const std::string& name) {
        for (const auto& [n, v] : pairs)
            if (n == name)
                return v;
        return {};
    }
};

struct THttpResponse {
    int Status = 200;
    std::string ContentType = "text/html; charset=utf-8";
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers;
};

using THttpHandler = std::function<THttpResponse(const THttpRequest&)>;

class TConsoleHttp {
public:
    virtual ~TConsoleHttp() = default;
    virtual int Port() const = 0;
};
struct TConsoleHttpRequest {
    std::string Host;
    int Port = 0; // 0: any free one
    // Threads answering at once; a page polls, it holds none between polls
    // (every connection is closed after its answer).
    int Threads = 8;
    // The largest request body taken; a larger one is answered 413.
    std::size_t MaxBody = 64 * 1024;
    THttpHandler Handler;
};
// The module's one entry (C linkage): listens as asked and sets *server, or
// leaves it empty when it cannot listen there.
using TConsoleHttpListen = void (*)(const TConsoleHttpRequest& request,
                                    std::unique_ptr<TConsoleHttp>* server);
inline constexpr const char* kConsoleHttpLibrary = "libvantor-console-http.so";
inline constexpr const char* kConsoleHttpEntry = "VantorConsoleHttpListen";

} // namespace vantor
