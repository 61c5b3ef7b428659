#include "StandbyPool.h"

#include "Journal.h"
#include "Worker.h"

#include <algorithm>
#include <sys/wait.h>

namespace vantor {

namespace {

using Clock = TStandbyPool::Clock;

// Well inside a standby's own wait, so that it never gives up on its own
// while its worker may still send it a run.
constexpr auto kStandbyLife = std::chrono::seconds(kStandbySeconds / 2);

// Time enough for a standby to load and connect.
constexpr auto kStandbyStart = std::chrono::seconds(2);

// A standby that took a run is replaced a moment later while another one is
// still ready: its start (loading the program, connecting) would otherwise
// take the machine from the claim it just handed over.  With none left
// ready (runs coming back to back) at once.
constexpr auto kStandbyRespawnDelay = std::chrono::milliseconds(100);

} // namespace

void TStandbyPool::Keep(bool draining, const std::vector<std::string>& args) {
    const auto now = Clock::now();
    if (draining)
        ready_.clear();
    // One at a time, and only once the others have had the time to
    // start: replaced together they would leave no run process ready.
    const auto old = std::find_if(ready_.begin(), ready_.end(), [&](const TStandby& s) {
        return now - s.Started > kStandbyLife;
    });
    if (old != ready_.end() && std::all_of(ready_.begin(), ready_.end(), [&](const TStandby& s) {
            return &s == &*old || now - s.Started > kStandbyStart;
        }))
        ready_.erase(old);
    if (draining || Expected() >= target_ || now < startAfter_)
        return;
    TStartedChild started = StartChild(args, mask_);
    if (started.Pid == 0) {
        Say("cannot start a standby run process: " + started.Problem);
        startAfter_ = now + std::chrono::seconds(1);
        return;
    }
    ready_.push_back({started.Pid, std::move(started.Socket), now});
}

bool TStandbyPool::Reaped(pid_t pid, int status, Clock::duration retryAfter) {
    if (lent_.erase(pid) != 0) {
        startAfter_ = std::min(startAfter_, Clock::now());
        return false;
    }
    const auto standby =
        std::find_if(ready_.begin(), ready_.end(), [&](const TStandby& s) { return s.Pid == pid; });
    if (standby == ready_.end())
        return false;
    ready_.erase(standby);
    startAfter_ = Clock::now() + retryAfter;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != kEntryNotClaimed)
        Say("the standby run process " + std::to_string(pid) + " ended (status " +
            std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")");
    return true;
}

TStartedChild TStandbyPool::Hand(const std::string& order) {
    while (!ready_.empty()) {
        TStandby standby = std::move(ready_.front());
        ready_.pop_front();
        // A standby that cannot take the run is gone or going.
        if (standby.Socket.Send(order)) {
            if (standby.Warm)
                lent_.insert(standby.Pid);
            startAfter_ = Clock::now() + (ready_.empty() ? Clock::duration::zero()
                                                         : Clock::duration(kStandbyRespawnDelay));
            return {standby.Pid, std::move(standby.Socket), {}};
        }
    }
    return TStartedChild{};
}

void TStandbyPool::Adopt(pid_t pid, TChildSocket socket) {
    lent_.erase(pid);
    ready_.push_front({pid, std::move(socket), Clock::now(), true});
    if (ready_.size() <= most_)
        return;
    // Closing its socket ends it, with nothing claimed.
    const auto cold =
        std::find_if(ready_.rbegin(), ready_.rend(), [](const TStandby& s) { return !s.Warm; });
    if (cold != ready_.rend())
        ready_.erase(std::next(cold).base());
    else
        ready_.pop_back();
}

std::optional<Clock::time_point> TStandbyPool::NextStart(bool draining) const {
    if (draining || Expected() >= target_)
        return std::nullopt;
    return startAfter_;
}

} // namespace vantor
