// A cpp-httplib server bound when asked and answering on a thread of its own
// until it is destroyed: what the program's HTTP modules (the metrics, the
// console) share.  Header only, for the loadable modules that link the
// library; the program itself never includes it.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace vantor {

class THttpListener {
public:
    THttpListener() {
        // The library's default also shares the port with any other process
        // that asks (SO_REUSEPORT): a second server given the same port would
        // take half of the first one's requests rather than be refused.
        server_.set_socket_options([](socket_t socket) {
            const int yes = 1;
            ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
    }
    ~THttpListener() {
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
    THttpListener(const THttpListener&) = delete;
    THttpListener& operator=(const THttpListener&) = delete;

    httplib::Server& Server() { return server_; }

    // Binds to the host and port (0: any free one); false when it cannot.
    bool Bind(const std::string& host, int port) {
        if (port == 0)
            port_ = server_.bind_to_any_port(host);
        else if (server_.bind_to_port(host, port))
            port_ = port;
        return port_ > 0;
    }
    bool Bound() const { return port_ > 0; }
    int Port() const { return port_; }

    // Answers on a thread of its own from now on.
    void Serve() {
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            done_ = true;
        });
    }

private:
    httplib::Server server_;
    int port_ = -1;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

} // namespace vantor
