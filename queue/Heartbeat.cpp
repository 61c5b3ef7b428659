#include "Heartbeat.h"

#include "Journal.h"
#include "platform/Errors.h"
#include "platform/Text.h"

#include <cmath>
#include <locale>
#include <sstream>
#include <unistd.h>

namespace vantor {

void TProgressPipe::Read(long long& receipts, long long& lines, long long* selectionRows) {
    pending_ += pipe_.ReadAvailable();
    const std::size_t end = pending_.rfind('\n');
    if (end != std::string::npos) {
        const std::string complete = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        // After the last line break before it (none: from the start).
        std::istringstream line(complete.substr(complete.rfind('\n') + 1));
        line.imbue(std::locale::classic());
        long long r = 0, l = 0, rows = -1;
        if (line >> r >> l) {
            if (!(line >> rows) || rows < 0)
                rows = -1;
            last_ = {r, l};
            lastRows_ = rows;
            seen_ = true;
        }
    }
    if (seen_) {
        receipts = last_.first;
        lines = last_.second;
    }
    if (selectionRows)
        *selectionRows = lastRows_;
}

void THeartbeat::Stop(int status, const std::string& why, bool fault) {
    Say(why);
    if (fault)
        TellWorker(order_, std::string(kReportFailed) + " " + OneLine(why));
    ::_exit(status);
}

bool THeartbeat::Next(Clock::duration every) {
    std::unique_lock<std::mutex> wait(waitLock_);
    return !wake_.wait_for(wait, every, [this] { return stop_; });
}

void THeartbeat::Loop() {
    while (Next(std::chrono::seconds(1))) {
        bool cancel = false, stop = false;
        try {
            // A claim's own sign of life (a file's time, where that is
            // one) is touched whatever the connection is busy with: a
            // process waiting on the database still answers.
            locks_.Touch();
            std::lock_guard<std::mutex> guard(lock_);
            bool ours = true;
            progress_.Read(receipts_, lines_, &selectionRows_);
            // The worker's metrics say which runs read their selection.
            if (selectionRows_ != toldRows_) {
                TellWorker(order_,
                           std::string(kReportReading) + " " + std::to_string(selectionRows_));
                toldRows_ = selectionRows_;
            }
            if (writesEntry_) {
                ours = queue_.Heartbeat(entryId_, app_, QueueStamp(), receipts_, lines_, cancel,
                                        selectionRows_);
            } else {
                // Where the run is the database's one writer the claim
                // says the claimant lives, and a read sees a cancel.
                const std::optional<TQueueEntry> e = queue_.Find(entryId_);
                ours = e && e->State == queue_state::kRunning && e->WorkerApp == app_;
                cancel = (e && e->CancelRequested) || store_.CancelAsked(entryId_);
            }
            if (!ours)
                Stop(kEntryClaimLost,
                     "the claim on entry " + entryId_ + " was taken away; stopping at once",
                     /*fault=*/false);
            lastBeat_ = Clock::now().time_since_epoch().count();
            stop = cancel && mayStop_();
        } catch (const EDBConnectionLost& e) {
            // The claim went with the session: the run must not go on.
            // Its worker queues the entry again (a fault, not a death).
            if (writesEntry_)
                Stop(kEntryFault,
                     "the claim on entry " + entryId_ + " was lost with its connection (" +
                         e.what() + "); stopping at once",
                     /*fault=*/true);
        } catch (const std::exception&) {
            // A busy moment of the database: said again next second.
        }
        if (stop)
            Stop(kEntryStoppedToCancel,
                 "entry " + entryId_ + " was cancelled; its run stops and rolls back",
                 /*fault=*/false);
    }
}

void THeartbeat::Watch() {
    if (!store_.WatchesHeartbeat() || order_.LeaseSeconds <= 0)
        return;
    const auto lease = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(order_.LeaseSeconds * 2 / 3));
    while (Next(std::chrono::milliseconds(250)))
        if (Clock::now() - Clock::time_point(Clock::duration(lastBeat_.load())) > lease)
            Stop(kEntryFault,
                 "the heartbeat of entry " + entryId_ + " has not gone through for " +
                     FloatToText(std::round(order_.LeaseSeconds * 20 / 3) / 10) +
                     " s (its connection answers nothing); its run would soon be taken over, "
                     "so it stops at once",
                 /*fault=*/true);
}

} // namespace vantor
