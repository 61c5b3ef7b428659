// A TCP proxy between the programs under test and the throwaway PostgreSQL
// server (its Unix socket) that breaks a connection the way a network or a
// server does: one transaction's COMMIT (its answer lost, cut or stalled,
// or COMMIT itself never arriving, cut or stalled), or the Nth connection
// cut or stalled once its client has sent a given number of bytes.  The
// fault strikes once; every later connection passes through untouched, so
// that the program can reconnect and learn what happened.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vantor::test {

class FaultProxy {
public:
    enum class Fault {
        None,
        CutAfterCommit,         // COMMIT reaches the server; its answer is dropped, the client cut
        StallAfterCommit,       // COMMIT reaches the server; nothing more reaches the client
        CutBeforeCommit,        // COMMIT never reaches the server; both sides are cut
        StallBeforeCommit,      // COMMIT is held back; both sides stay open until Release
        CutAtByte,              // the connection is cut once its client sent that many bytes
        StallAtByte,            // the same, stalled instead (until Release)
        CutAfterCommitAnswered, // COMMIT and its answer pass; then the connection is cut
    };

    // For CutAtByte and StallAtByte: which connection (1 the first
    // accepted) and after how many of its client's bytes.
    FaultProxy(std::string serverSocket, Fault fault, int connection = 0, long long byte = 0)
        : serverSocket_(std::move(serverSocket)), fault_(fault), connection_(connection),
          byte_(byte) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the fault proxy cannot listen");
        port_ = ntohs(address.sin_port);
        if (::pipe2(wake_, O_CLOEXEC) != 0)
            throw std::runtime_error("the fault proxy cannot make its pipe");
        thread_ = std::thread([this] { Serve(); });
    }

    ~FaultProxy() {
        stop_ = true;
        Wake();
        thread_.join();
        for (Pair& p : pairs_)
            Close(p);
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    int Port() const { return port_; }
    // The fault happened (COMMIT was seen, or the byte reached).
    bool Struck() const { return struck_; }
    // Connections accepted so far.
    int Accepted() const { return accepted_; }
    // The bytes the client of a connection (1 the first) sent so far.
    long long SentBy(int connection) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return connection >= 1 && connection <= static_cast<int>(sent_.size())
                   ? sent_[static_cast<std::size_t>(connection - 1)]
                   : 0;
    }
    // Ends a stall: the held connection is cut on both sides, so that the
    // server ends its transaction.
    void Release() {
        release_ = true;
        Wake();
    }

    // The server processes of the connections passing now (as the server
    // named them when each session began).
    std::vector<int> BackendPids() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return backendPids_;
    }
    // Makes the connection of server process pid half open, as a NAT or a
    // firewall that forgot the flow does: the server's side is closed (the
    // server ends the session, its locks and its transaction), the client's
    // stays open and hears nothing, whatever it sends.  False when no such
    // connection passes within a few seconds.
    bool HalfOpen(int pid) {
        halfOpened_ = false;
        halfOpen_ = pid;
        Wake();
        for (int i = 0; i < 500 && halfOpen_ != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return halfOpened_;
    }
    // Cuts the connection of server process pid on both sides, as a network
    // that broke; false when no such connection passes.
    bool Cut(int pid) {
        cutDone_ = false;
        cut_ = pid;
        Wake();
        for (int i = 0; i < 500 && cut_ != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return cutDone_;
    }

private:
    struct Pair {
        int client = -1, server = -1;
        bool faulty = false;   // this pair met the fault
        bool mute = false;     // nothing more goes to the client
        bool holding = false;  // nothing more goes to the server
        std::string tail;      // the last bytes from the client, for a COMMIT split in two reads
        int number = 0;        // 1 for the first connection accepted
        long long sent = 0;    // bytes of the client passed on
        bool halfOpen = false; // the server's side is gone; the client's hears nothing
        // The server's first messages, read until its process id is known.
        std::string greeting;
        bool greeted = false; // an authentication message came (past SSL's answer)
        int backendPid = 0;
    };

    // Reads the server's first messages until BackendKeyData names its
    // process: a refused SSL or GSS request is answered with a bare "N"
    // before the first message.
    void ReadGreeting(Pair& p, const char* data, std::size_t size) {
        if (p.backendPid != 0 || p.greeting.size() > 65536)
            return;
        p.greeting.append(data, size);
        std::size_t at = 0;
        while (!p.greeted && at < p.greeting.size() && p.greeting[at] == 'N')
            ++at;
        while (p.greeting.size() - at >= 5) {
            const unsigned char* m = reinterpret_cast<const unsigned char*>(p.greeting.data()) + at;
            const std::size_t length = (std::size_t(m[1]) << 24) | (std::size_t(m[2]) << 16) |
                                       (std::size_t(m[3]) << 8) | std::size_t(m[4]);
            if (p.greeting.size() - at < 1 + length)
                break;
            p.greeted = true;
            if (m[0] == 'K' && length >= 8) {
                p.backendPid =
                    static_cast<int>((std::uint32_t(m[5]) << 24) | (std::uint32_t(m[6]) << 16) |
                                     (std::uint32_t(m[7]) << 8) | std::uint32_t(m[8]));
                const std::lock_guard<std::mutex> lock(mutex_);
                backendPids_.push_back(p.backendPid);
                p.greeting.clear();
                return;
            }
            at += 1 + length;
        }
        p.greeting.erase(0, at);
    }

    void Wake() { [[maybe_unused]] auto n = ::write(wake_[1], "x", 1); }

    static void Close(Pair& p) {
        if (p.client >= 0)
            ::close(p.client);
        if (p.server >= 0)
            ::close(p.server);
        p.client = p.server = -1;
    }

    int ConnectServer() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, serverSocket_.c_str(), sizeof address.sun_path - 1);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    static bool SendAll(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Client to server: where the first COMMIT of all passes, the fault.
    bool FromClient(Pair& p) {
        char buffer[65536];
        const ssize_t n = ::recv(p.client, buffer, sizeof buffer, 0);
        if (p.halfOpen) {
            // Swallowed: no answer, no reset; the client learns nothing
            // until it gives up by itself.
            if (n <= 0) {
                ::close(p.client);
                p.client = -1;
            }
            return true;
        }
        if (n <= 0 && p.holding) {
            // A partition: the server does not learn that the client left.
            ::close(p.client);
            p.client = -1;
            return true;
        }
        if (n <= 0)
            return false;
        if (p.holding)
            return true;
        if ((fault_ == Fault::CutAtByte || fault_ == Fault::StallAtByte) && !struck_ &&
            p.number == connection_ && p.sent + n >= byte_) {
            struck_ = true;
            p.faulty = true;
            const std::size_t part = static_cast<std::size_t>(std::max(0LL, byte_ - p.sent));
            if (!SendAll(p.server, buffer, part))
                return false;
            if (fault_ == Fault::CutAtByte)
                return false;
            p.holding = p.mute = true;
            return true;
        }
        p.sent += n;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            sent_[static_cast<std::size_t>(p.number - 1)] = p.sent;
        }
        const std::string seen = p.tail + std::string(buffer, static_cast<std::size_t>(n));
        p.tail = seen.substr(seen.size() > 8 ? seen.size() - 8 : 0);
        static const std::string commit("COMMIT\0", 7);
        if (fault_ != Fault::None && !struck_ && seen.find(commit) != std::string::npos) {
            struck_ = true;
            p.faulty = true;
            switch (fault_) {
            case Fault::CutBeforeCommit:
                return false;
            case Fault::StallBeforeCommit:
                p.holding = p.mute = true;
                return true;
            case Fault::StallAfterCommit:
            case Fault::CutAfterCommit:
                p.mute = true;
                break;
            case Fault::CutAfterCommitAnswered:
                break;
            default:
                break;
            }
        }
        return SendAll(p.server, buffer, static_cast<std::size_t>(n));
    }

    // Server to client; a cut after COMMIT waits for the server's answer, so
    // that the server has committed before the client loses it.
    bool FromServer(Pair& p) {
        char buffer[65536];
        const ssize_t n = ::recv(p.server, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        ReadGreeting(p, buffer, static_cast<std::size_t>(n));
        if (p.faulty && fault_ == Fault::CutAfterCommit)
            return false;
        if (p.faulty && fault_ == Fault::CutAfterCommitAnswered) {
            // The answer reaches the client; nothing after it does.
            SendAll(p.client, buffer, static_cast<std::size_t>(n));
            return false;
        }
        if (p.mute || p.client < 0)
            return true;
        return SendAll(p.client, buffer, static_cast<std::size_t>(n));
    }

    void Serve() {
        while (!stop_) {
            std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const Pair& p : pairs_) {
                fds.push_back({p.client, static_cast<short>(p.client >= 0 ? POLLIN : 0), 0});
                fds.push_back({p.server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 1000) < 0)
                continue;
            if (fds[0].revents & POLLIN) {
                char drain[64];
                [[maybe_unused]] auto n = ::read(wake_[0], drain, sizeof drain);
            }
            if (release_) {
                for (Pair& p : pairs_)
                    if (p.faulty)
                        Close(p);
            }
            if (const int pid = halfOpen_; pid != 0) {
                for (Pair& p : pairs_)
                    if (p.backendPid == pid && !p.halfOpen && p.server >= 0) {
                        ::close(p.server);
                        p.server = -1;
                        p.halfOpen = true;
                        halfOpened_ = true;
                    }
                halfOpen_ = 0;
            }
            if (const int pid = cut_; pid != 0) {
                for (Pair& p : pairs_)
                    if (p.backendPid == pid && p.server >= 0) {
                        Close(p);
                        cutDone_ = true;
                    }
                cut_ = 0;
            }
            for (std::size_t i = 0; i < pairs_.size(); ++i) {
                Pair& p = pairs_[i];
                if (p.halfOpen) {
                    if (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))
                        FromClient(p);
                    continue;
                }
                if (p.server < 0)
                    continue;
                const short fromClient = fds[2 + 2 * i].revents,
                            fromServer = fds[3 + 2 * i].revents;
                bool open = true;
                if (fromClient & (POLLIN | POLLHUP | POLLERR))
                    open = FromClient(p);
                if (open && (fromServer & (POLLIN | POLLHUP | POLLERR)))
                    open = FromServer(p);
                if (!open)
                    Close(p);
            }
            std::erase_if(pairs_, [](const Pair& p) {
                return p.server < 0 && (!p.halfOpen || p.client < 0);
            });
            if (fds[1].revents & POLLIN) {
                Pair p;
                p.client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                p.server = ConnectServer();
                p.number = ++accepted_;
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    sent_.push_back(0);
                }
                if (p.client >= 0 && p.server >= 0)
                    pairs_.push_back(p);
                else
                    Close(p);
            }
        }
    }

    std::string serverSocket_;
    Fault fault_;
    int connection_ = 0;
    long long byte_ = 0;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false}, release_{false}, struck_{false}, halfOpened_{false};
    std::atomic<int> halfOpen_{0}, cut_{0};
    std::atomic<bool> cutDone_{false};
    std::vector<int> backendPids_;
    std::atomic<int> accepted_{0};
    std::vector<Pair> pairs_;
    mutable std::mutex mutex_;
    std::vector<long long> sent_;
    std::thread thread_;
};

} // namespace vantor::test
