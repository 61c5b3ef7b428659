// Where the console listens: the HTTP module loaded, bound to the address
// asked, answering through a handler of the program's.
#pragma once

#include "ConsoleHttp.h"
#include "platform/DynamicLibrary.h"

#include <memory>
#include <string>

namespace vantor {

class TConsoleServer {
public:
    // Listens on address ("ADDRESS:PORT", port 0: a free one); raises
    // ENotHere when it cannot listen there, Exception when the module is
    // missing.
    TConsoleServer(const std::string& address, THttpHandler handler);
    // Stops listening and waits for the answers under way.
    ~TConsoleServer();
    TConsoleServer(const TConsoleServer&) = delete;
    TConsoleServer& operator=(const TConsoleServer&) = delete;

    // "http://127.0.0.1:8080/"
    const std::string& Url() const { return url_; }

private:
    DynamicLibrary library_; // outlives the server, whose code it holds
    std::unique_ptr<TConsoleHttp> server_;
    std::string url_;
};

} // namespace vantor
