// What a worker tells the service manager that started it (systemd's
// notify protocol): ready once it serves, stopping while it drains, its
// state in a line, and that its main loop still turns (the watchdog).  A
// worker started otherwise sends nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace vantor {

class TServiceManager {
public:
    TServiceManager();

    void Ready(const std::string& status) const;
    void Stopping(const std::string& status) const;
    void Status(const std::string& status) const;
    // Says the main loop turns, when it is time to (half the watchdog's
    // interval since the last time).
    void Alive();
    // The longest the main loop may wait before it calls Alive again (none:
    // no watchdog).
    std::optional<std::chrono::milliseconds> AliveEvery() const { return every_; }

private:
    std::optional<std::chrono::milliseconds> every_;
    std::chrono::steady_clock::time_point last_{};
};

} // namespace vantor
