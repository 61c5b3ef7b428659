// A run process's part while its run goes on: the pipe its job writes its
// progress to, and the heartbeat that says the claimant lives, reads a
// cancel, and ends the process the moment its claim is gone.
#pragma once

#include "ClaimStore.h"
#include "RunQueue.h"
#include "Worker.h"
#include "platform/Pipe.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace vantor {

// The pipe a run's job writes its progress to, as lines "RECEIPTS LINES",
// or "0 0 ROWS" while it reads its selection.
class TProgressPipe {
public:
    int WriteEnd() const { return pipe_.WriteEnd(); }
    // The last complete line written so far (left as they are when none
    // came yet); selectionRows -1 when the run is not reading its
    // selection.  One reader at a time: the heartbeat while the run goes,
    // the run's end after it, which is told what the heartbeat read last.
    void Read(long long& receipts, long long& lines, long long* selectionRows = nullptr);

private:
    TPipe pipe_;
    std::string pending_;
    std::pair<long long, long long> last_{0, 0};
    long long lastRows_ = -1;
    bool seen_ = false;
};

// Says the claimant is alive while the run goes on, and ends the process
// the moment its claim is gone (fenced, taken back, or its connection
// lost): a run that lost its claim must not go on to commit.  Where the
// claimant watches its heartbeat, one that has not gone through for most of
// the lease ends it too: another worker may soon take the run over.
class THeartbeat {
    using Clock = std::chrono::steady_clock;

public:
    THeartbeat(std::mutex& lock, TRunQueue& queue, const TEntryOrder& order, std::string app,
               TClaimantLocks& locks, TProgressPipe& progress, std::function<bool()> mayStop)
        : lock_(lock), queue_(queue), store_(queue.Store()), order_(order), entryId_(order.EntryID),
          app_(std::move(app)), locks_(locks), writesEntry_(store_.HeartbeatWritesEntry()),
          progress_(progress), mayStop_(std::move(mayStop)),
          lastBeat_(Clock::now().time_since_epoch().count()), thread_([this] { Loop(); }),
          watch_([this] { Watch(); }) {}
    ~THeartbeat() {
        {
            std::lock_guard<std::mutex> guard(waitLock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
        watch_.join();
    }

private:
    [[noreturn]] void Stop(int status, const std::string& why, bool fault);
    // Waits for the next beat (false: stopped); the wait's lock is not held
    // while the beat's work goes on, which the watch must never wait for.
    bool Next(Clock::duration every);
    void Loop();
    // A heartbeat stuck on a connection that answers nothing (a server, or
    // a network, that forgot it) is noticed within the lease rather than
    // when the connection's own deadline ends it: at two thirds of it, so
    // that the process's worker hears of the fault and records it before
    // another worker, at the lease, takes the run for dead.
    void Watch();
    std::mutex& lock_;
    TRunQueue& queue_;
    TClaimStore& store_;
    const TEntryOrder& order_;
    std::string entryId_, app_;
    TClaimantLocks& locks_;
    bool writesEntry_;
    TProgressPipe& progress_;
    long long receipts_ = 0, lines_ = 0;
    long long selectionRows_ = -1, toldRows_ = -1;
    std::function<bool()> mayStop_;
    std::atomic<Clock::rep> lastBeat_;
    std::mutex waitLock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
    std::thread watch_;
};

} // namespace vantor
