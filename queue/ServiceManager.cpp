#include "ServiceManager.h"

#include "Journal.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>

namespace vantor {

TServiceManager::TServiceManager() {
    std::uint64_t usec = 0;
    // Only when the watchdog is meant for this process (WATCHDOG_PID).
    if (::sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        every_ = std::chrono::milliseconds(std::max<std::uint64_t>(1, usec / 2000));
}

void TServiceManager::Ready(const std::string& status) const {
    ::sd_notify(0, ("READY=1\nSTATUS=" + OneLine(status)).c_str());
}

void TServiceManager::Stopping(const std::string& status) const {
    ::sd_notify(0, ("STOPPING=1\nSTATUS=" + OneLine(status)).c_str());
}

void TServiceManager::Status(const std::string& status) const {
    ::sd_notify(0, ("STATUS=" + OneLine(status)).c_str());
}

void TServiceManager::Alive() {
    if (!every_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < *every_)
        return;
    last_ = now;
    ::sd_notify(0, "WATCHDOG=1");
}

} // namespace vantor
