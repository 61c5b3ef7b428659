#include "Worker.h"

#include "MetricsServer.h"
#include "QueueClaim.h"
#include "RetryPolicy.h"
#include "ServiceManager.h"
#include "ServingChecks.h"
#include "WorkerMetrics.h"
#include "platform/Errors.h"
#include "platform/Pipe.h"
#include "platform/Text.h"
#include "run/CompanyDatabase.h"
#include "run/HostedRun.h"
#include "run/JobParams.h"
#include "run/ModuleRun.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <iostream>
#include <limits>
#include <list>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
#include <sstream>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace vantor {

namespace {

using Clock = std::chrono::steady_clock;

std::string Describe(const TQueueEntry& e) {
    return e.Ids.BatchID + " " + e.Ids.CompanyID + " " + e.Ids.QueueID +
           (e.Ids.RunID.empty() ? "" : "/" + e.Ids.RunID) + " (entry " + e.EntryID + ")";
}

void Say(const std::string& line) {
    // One line per event, whole: several processes write to one journal.
    const std::string text =
        "vantor-batch worker[" + std::to_string(::getpid()) + "]: " + line + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

// One line, as the worker's report and the journal take it.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text.substr(0, 2000);
}

// What a cancel asked of a running run leaves in the entry ("cancelled by
// NAME (stopping)") as its end says it.
std::string CancelledWhy(std::string note) {
    const std::string stopping = " (stopping)";
    if (note.size() >= stopping.size() &&
        note.compare(note.size() - stopping.size(), stopping.size(), stopping) == 0)
        note.erase(note.size() - stopping.size());
    return note.empty() ? std::string("cancelled") : note;
}

bool IsCommittedState(const std::string& state) {
    return state == run_state::kCommitted || state == run_state::kApproving ||
           state == run_state::kDone || state == run_state::kAbandoned;
}

} // namespace

std::string RunProcessName(const std::string& entryId, long long pid) {
    return "vantor-run:" + EntryHash(entryId) + ":" + std::to_string(pid);
}

// ---- the run process ----------------------------------------------------------------

namespace {

// Tells the worker a line of what this process did, when it listens; one
// that went away is not waited for.
void Report(const TEntryOrder& order, const std::string& line) {
    if (!order.Standby && !order.Report)
        return;
    const std::string text = line + "\n";
    (void)!::send(STDIN_FILENO, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// The pipe a run's job writes its progress to, as lines "RECEIPTS LINES",
// or "0 0 ROWS" while it reads its selection.
class TProgressPipe {
public:
    int WriteEnd() const { return pipe_.WriteEnd(); }
    // The last complete line written so far (left as they are when none
    // came yet); selectionRows -1 when the run is not reading its
    // selection.  One reader at a time: the heartbeat while the run goes,
    // the run's end after it, which is told what the heartbeat read last.
    void Read(long long& receipts, long long& lines, long long* selectionRows = nullptr) {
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

private:
    TPipe pipe_;
    std::string pending_;
    std::pair<long long, long long> last_{0, 0};
    long long lastRows_ = -1;
    bool seen_ = false;
};

// Says the claimant is alive while the run goes on, and ends the process
// the moment its claim is gone (fenced, taken back, or its connection
// lost): a run that lost its claim must not go on to commit.  On a server
// a heartbeat that has not gone through for the lease ends it too: another
// worker may then take the run over.
class THeartbeat {
public:
    THeartbeat(std::mutex& lock, TRunQueue& queue, const TEntryOrder& order, std::string app,
               TClaimLocks& locks, std::string folder, TProgressPipe& progress,
               std::function<bool()> mayStop)
        : lock_(lock), queue_(queue), order_(order), entryId_(order.EntryID), app_(std::move(app)),
          locks_(locks), folder_(std::move(folder)), onServer_(folder_.empty()),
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
    [[noreturn]] void Stop(int status, const std::string& why, bool fault) {
        Say(why);
        if (fault)
            Report(order_, std::string(kReportFailed) + " " + OneLine(why));
        ::_exit(status);
    }

    // Waits for the next beat (false: stopped); the wait's lock is not held
    // while the beat's work goes on, which the watch must never wait for.
    bool Next(Clock::duration every) {
        std::unique_lock<std::mutex> wait(waitLock_);
        return !wake_.wait_for(wait, every, [this] { return stop_; });
    }

    void Loop() {
        while (Next(std::chrono::seconds(1))) {
            bool cancel = false, stop = false;
            try {
                // The lock file's time (on the embedded database the only
                // sign of life) is touched whatever the connection is busy
                // with: a process waiting on the database still answers.
                locks_.Touch();
                std::lock_guard<std::mutex> guard(lock_);
                bool ours = true;
                progress_.Read(receipts_, lines_, &selectionRows_);
                // The worker's metrics say which runs read their selection.
                if (selectionRows_ != toldRows_) {
                    Report(order_,
                           std::string(kReportReading) + " " + std::to_string(selectionRows_));
                    toldRows_ = selectionRows_;
                }
                if (onServer_) {
                    ours = queue_.Heartbeat(entryId_, app_, QueueStamp(), receipts_, lines_, cancel,
                                            selectionRows_);
                } else {
                    // The embedded database admits one writer, which the run
                    // is: the lock file says the claimant lives, and a read
                    // sees a cancel.
                    const std::optional<TQueueEntry> e = queue_.Find(entryId_);
                    ours = e && e->State == queue_state::kRunning && e->WorkerApp == app_;
                    cancel = (e && e->CancelRequested) || CancelAsked(folder_, entryId_);
                }
                if (!ours)
                    Stop(kEntryClaimLost,
                         "the claim on entry " + entryId_ + " was taken away; stopping at once",
                         false);
                lastBeat_ = Clock::now().time_since_epoch().count();
                stop = cancel && mayStop_();
            } catch (const EDBConnectionLost& e) {
                // The claim went with the session: the run must not go on.
                // Its worker queues the entry again (a fault, not a death).
                if (onServer_)
                    Stop(kEntryFault,
                         "the claim on entry " + entryId_ + " was lost with its connection (" +
                             e.what() + "); stopping at once",
                         true);
            } catch (const std::exception&) {
                // A busy moment of the database: said again next second.
            }
            if (stop)
                Stop(kEntryStoppedToCancel,
                     "entry " + entryId_ + " was cancelled; its run stops and rolls back", false);
        }
    }

    // A heartbeat stuck on a connection that answers nothing (a server, or
    // a network, that forgot it) is noticed within the lease rather than
    // when the connection's own deadline ends it: at two thirds of it, so
    // that the process's worker hears of the fault and records it before
    // another worker, at the lease, takes the run for dead.
    void Watch() {
        if (!onServer_ || order_.LeaseSeconds <= 0)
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
                     true);
    }

    std::mutex& lock_;
    TRunQueue& queue_;
    const TEntryOrder& order_;
    std::string entryId_, app_;
    TClaimLocks& locks_;
    std::string folder_;
    bool onServer_;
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

// A standby run process's entry: "ENTRY COMPANY" on standard input.
bool AwaitEntry(TEntryOrder& order) {
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kStandbySeconds);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || line.size() > 1024)
            return false;
        pollfd in{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&in, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream words(line.substr(0, line.find('\n')));
    if (!(words >> order.EntryID >> order.CompanyID))
        return false;
    words >> order.Database;
    return true;
}

// How long a takeover waits for the sessions of the claimant it fenced to
// be gone.
constexpr double kFenceWaitSeconds = 10;

// Writes what a run process concludes of its entry; a session lost on the
// way is replaced once (the writes are conditional on this claimant, so
// one that lands twice, or after another took the entry, changes nothing).
template <class Write> auto Conclude(TQvADOConnection& connection, Write&& write) {
    try {
        return write();
    } catch (const EDBConnectionLost&) {
        IgnoreErrors([&] { connection.SetConnected(false); });
        return write();
    }
}

int ServeClaimed(TEntryOrder& order) {
    TQvADOConnection connection;
    // On a server the claim's bookkeeping reads on its one session (its
    // reads are short, and the run's own work goes through the framework's
    // connections): a session there is a server process started for it.
    auto connect = [&] {
        ConnectToServerDatabase(connection);
        connection.ReadsOnMainSession = connection.EngineName() == "PostgreSQL";
    };
    if (order.Standby) {
        const std::string standby = "vantor-run:standby:" + std::to_string(::getpid());
        ::setenv("PGAPPNAME", standby.c_str(), 1);
        connect();
        NameSession(connection, standby);
        // The server session reads the company table before a run needs it.
        (void)CompanyIds(connection);
        // Only a moment saved: a queue that cannot be read now is told by
        // the claim that reads it.
        for (const std::string& database : order.QueueDatabases)
            IgnoreErrors([&] { TRunQueue(connection, database).Warm(); });
        if (!AwaitEntry(order))
            return kEntryNotClaimed;
    }
    const std::string app = RunProcessName(order.EntryID, ::getpid());
    // Every server session of this process carries the name, so that all of
    // them can be ended together if the process stops answering.
    ::setenv("PGAPPNAME", app.c_str(), 1);
    if (!connection.Connected())
        connect();
    const std::string database =
        TCompanyDatabase(connection, order.CompanyID, order.Database).Database();
    TRunQueue queue(connection, database);
    const std::string folder = QueueLockFolder(connection, database);
    TClaimLocks locks(connection, folder);
    bool taken = false;
    if (order.Standby) {
        // The standby's session still has the standby's name: it takes the
        // run's with the claim, in the one wait.
        try {
            taken = locks.TakeEntry(order.EntryID, app);
        } catch (const std::exception&) {
            // A session ended while it waited (an idle limit, a restart of
            // the server): new ones carry the name from the start.
            connection.SetConnected(false);
            connect();
            taken = locks.TakeEntry(order.EntryID);
        }
    } else {
        taken = locks.TakeEntry(order.EntryID);
    }
    if (!taken)
        return kEntryNotClaimed;
    TQueueEntry entry;
    // The embedded database admits one writer, which a run is from its
    // first receipt to its commit: two runs of a company there would only
    // queue on it (and the second's writes starve the first's last ones).
    // The limit the queue keeps for the company (its workers' own, which
    // queue limit may have changed since this process started).
    int limit = 1;
    if (folder.empty()) {
        const std::optional<TRunQueue::TRunLimit> kept = queue.RunLimit(order.CompanyID);
        limit = kept ? kept->Runs : order.CompanyLimit;
    }
    if (limit > 0 && !locks.TakeSlot(database, order.CompanyID, limit))
        return kEntryCompanyFull;
    // Whatever an earlier claimant of the entry still has open on the server
    // (a writer whose claim session alone was lost, whose process may still
    // be there or whose end the server has not noticed) is ended before this
    // try begins, so that it can never commit beside it.
    std::string earlierWorker;
    if (const std::optional<TQueueEntry> found = queue.Find(order.EntryID);
        found && !found->WorkerApp.empty() && found->WorkerApp != app) {
        if (found->State == queue_state::kRunning)
            earlierWorker = found->Worker;
        if (!FenceEarlierClaimant(connection, found->WorkerApp, kFenceWaitSeconds))
            throw Exception("the sessions of the earlier claimant " + found->WorkerApp +
                            " did not end within " + FloatToText(kFenceWaitSeconds) +
                            " s; the run is not taken over now");
    }
    const std::string claimedAt = QueueStamp();
    bool rescued = false;
    if (!queue.MarkRunning(order.EntryID, ThisHostName() + " " + std::to_string(::getpid()),
                           ::getpid(), app, claimedAt, entry, &rescued))
        return kEntryNotClaimed;
    const auto claimed = Clock::now();
    {
        // Due when submitted, or at its not-before time when later (a
        // retry's wait); a run taken over had been claimed long before.
        const double waited =
            StampSeconds(claimedAt) - StampSeconds(std::max(entry.Submitted, entry.NotBefore));
        Report(order, std::string(kReportClaimed) + " " +
                          FloatToText(rescued || std::isnan(waited) ? -1 : std::max(0.0, waited)) +
                          (rescued ? " 1" : " 0"));
    }

    // The heartbeat goes from the claim on, whatever the process is doing
    // (settling an earlier try, loading the job): a process that answers
    // must never look silent.  It shares the connection, so every use of
    // the connection takes claimLock until the heartbeat is stopped.
    std::mutex claimLock;
    // A cancel stops the run only before its commit: what committed is
    // finished instead.
    std::atomic<bool> pastCommit{false};
    TRunHistory history(connection, database);
    TProgressPipe progress;
    std::optional<THeartbeat> heartbeat;
    heartbeat.emplace(claimLock, queue, order, app, locks, folder, progress, [&] {
        if (pastCommit)
            return false;
        if (entry.RunKey.empty())
            return true;
        const std::optional<TRunRecord> now = history.Find(entry.RunKey);
        return !now || !IsCommittedState(now->State);
    });
    auto locked = [&](auto&& use) {
        std::lock_guard<std::mutex> guard(claimLock);
        return use();
    };

    if (CancelAsked(folder, entry.EntryID)) {
        entry.CancelRequested = true;
        entry.LastError = CancelNote(folder, entry.EntryID);
    }
    if (entry.CancelRequested)
        entry.LastError = CancelledWhy(entry.LastError);
    // The entry's claim is let go (its lock file removed) once the entry
    // says what became of it.
    auto letGo = [&] {
        locks.ForgetEntry(entry.EntryID);
        ForgetCancel(folder, entry.EntryID);
    };
    auto end = [&](const char* state, int status, const std::string& why) {
        // Not under claimLock: the heartbeat's thread may be waiting for it.
        heartbeat.reset();
        long long receipts = -1, lines = -1;
        progress.Read(receipts, lines);
        Conclude(connection, [&] {
            return queue.End(entry.EntryID, app, state, status, why, QueueStamp(), receipts, lines);
        });
        letGo();
        Report(order,
               std::string(kReportEnded) + " " +
                   FloatToText(std::chrono::duration<double>(Clock::now() - claimed).count()) +
                   " " + std::to_string(receipts) + " " + std::to_string(lines) + " " + state);
        Say(Describe(entry) + ": " + state + (why.empty() ? "" : ": " + why) + " (exit " +
            std::to_string(status) + ")");
        return kEntryHandled;
    };

    // Where the run stands: an earlier try of this entry may have committed.
    // Settled first, so that even a poison run's last try is recorded.
    const std::optional<TRunRecord> earlier = locked([&] {
        history.EnsureTables();
        std::optional<TRunRecord> found;
        if (entry.RunKey.empty())
            return found;
        // Waits for the earlier try's transaction if the server still has it.
        found = history.SettledRun(entry.RunKey);
        if (found->State == run_state::kStarted &&
            history.EndUnfinished(entry.RunKey, run_state::kFailed,
                                  "The run's process ended before the run did"))
            found = history.Find(entry.RunKey);
        return found;
    });
    const bool committed = earlier && IsCommittedState(earlier->State);
    pastCommit = committed;
    if (earlier && (earlier->State == run_state::kDone || earlier->State == run_state::kAbandoned))
        return end(queue_state::kDone, 0, "");
    if (entry.Deaths >= order.MaxDeaths)
        return end(queue_state::kFailed, 3,
                   "its worker process died " + std::to_string(entry.Deaths) +
                       " times in a row while running it (a poison run); not tried again");
    if (entry.CancelRequested && !committed)
        return end(queue_state::kCancelled, 4, entry.LastError);

    TRunOrder run;
    run.Ids = entry.Ids;
    run.UserID = entry.UserID;
    run.Database = entry.Database;
    run.Resume = committed;
    // An earlier try left a run of these ids (a try handed back is not
    // counted, but its run stands in the history).
    run.TakeOver = entry.Tries > 1 || !entry.RunKey.empty();
    run.ListDocuments = true;
    run.DocumentLimit = 1;
    // The queue shows how far the run is, as a terminal's progress line
    // would: while it runs on a server (on the embedded database the run is
    // its one writer, so the heartbeat does not write), and once it ended.
    run.ProgressFd = progress.WriteEnd();
    try {
        run.JobParams = ParseJobParams(entry.JobParams);
    } catch (const std::exception& e) {
        return end(queue_state::kRefused, 2, std::string("bad job parameters: ") + e.what());
    }
    // On a server the run's history goes through the claim's session rather
    // than a server process started for it.
    if (connection.EngineName() == "PostgreSQL") {
        run.Connection = &connection;
        run.ConnectionLock = &claimLock;
    }
    run.OnClaimed = [&](const std::string& key) {
        locked([&] {
            queue.SetRunKey(entry.EntryID, app, key);
            entry.RunKey = key;
        });
    };
    // A module that is not there (removed while the worker serves, an
    // installation half done) is not the run's fault: the entry waits in
    // the queue with why, and the worker stops taking the batch.
    if (const std::string problem =
            ModuleProblem(order.Modules, entry.Ids.BatchID, /*stayLoaded=*/true);
        !problem.empty()) {
        heartbeat.reset();
        Conclude(connection, [&] {
            return queue.Requeue(entry.EntryID, app, "", problem, TRunQueue::TRequeue::HandBack);
        });
        letGo();
        Report(order,
               std::string(kReportNoModule) + " " + entry.Ids.BatchID + " " + OneLine(problem));
        Say(Describe(entry) + ": stays queued: " + problem);
        return kEntryNoModule;
    }
    TRunExecutor execute;
    try {
        execute = ModuleExecutor(BatchModuleFile(order.Modules, entry.Ids.BatchID));
    } catch (const std::exception& e) {
        return end(queue_state::kRefused, 2, e.what());
    }
    Say("started " + Describe(entry) + (committed ? ", finishing its approvals" : "") +
        (entry.Tries > 1 ? ", try " + std::to_string(entry.Tries) : "") +
        (earlierWorker.empty() ? "" : ", taking it over from " + earlierWorker));
    const TRunReport report = RunWithHistory(run, execute);
    heartbeat.reset();
    for (const std::string& warning : report.Warnings)
        Say(Describe(entry) + ": warning: " + warning);
    for (const std::string& value : report.UnmatchedValues)
        Say(Describe(entry) + ": selection value " + value + " named no order line");
    const int status = RunExitStatus(report, /*dryRun=*/false, run.Resume);
    std::string why = !report.NotHere.empty() ? report.NotHere
                      : report.Refused        ? report.RefusedWhy
                                              : report.Error;
    const TTryVerdict verdict = JudgeTry(report);
    if (verdict.Again) {
        // A run that recovered from the fault by itself said so only in its
        // result text.
        if (why.empty())
            why = Trim(report.ResultText);
        if (entry.Tries >= order.MaxRetries + 1)
            return end(queue_state::kFailed, status,
                       why + " (tried " + std::to_string(entry.Tries) + " times)");
        const double delay = RetryDelay(entry.Tries);
        Conclude(connection, [&] {
            return queue.Requeue(entry.EntryID, app, QueueStamp(0, delay), why,
                                 TRunQueue::TRequeue::Retry);
        });
        letGo();
        Report(order, kReportRetry);
        Say(Describe(entry) + ": will be tried again in " + std::to_string(delay).substr(0, 4) +
            " s: " + why);
        return kEntryHandled;
    }
    return end(verdict.EndState, status, why.empty() && status != 0 ? report.ResultText : why);
}

} // namespace

int ServeEntry(const TEntryOrder& given) {
    TEntryOrder order = given;
    try {
        return ServeClaimed(order);
    } catch (const std::exception& e) {
        // However early it failed, its worker hears why and counts it
        // against the entry, so that a failure that repeats is backed off
        // rather than started again at once.
        const std::string why = OneLine(e.what());
        Say((order.EntryID.empty() ? std::string("a standby run process")
                                   : "entry " + order.EntryID) +
            ": " + why);
        Report(order, std::string(kReportFailed) + " " + why);
        return kEntryFault;
    }
}

// ---- the worker -------------------------------------------------------------------

namespace {

class TSignals {
public:
    TSignals() {
        sigemptyset(&set_);
        for (int s : {SIGTERM, SIGINT, SIGCHLD})
            sigaddset(&set_, s);
        if (::sigprocmask(SIG_BLOCK, &set_, &old_) != 0)
            throw Exception(std::string("Cannot block signals: ") + std::strerror(errno));
        fd_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
        if (fd_ < 0)
            throw Exception(std::string("Cannot read signals: ") + std::strerror(errno));
    }
    ~TSignals() {
        ::close(fd_);
        // A stop signal that comes after the worker stopped stays blocked:
        // one stop may bring two (timeout(1) signals its child and then the
        // child's whole process group), and the second, let through here,
        // would end a worker that drained cleanly with status 143.
        sigset_t after = old_;
        sigaddset(&after, SIGTERM);
        sigaddset(&after, SIGINT);
        ::sigprocmask(SIG_SETMASK, &after, nullptr);
    }
    int Fd() const { return fd_; }
    const sigset_t& Old() const { return old_; }
    // The signals that came (SIGCHLD among them when a child ended).
    std::vector<int> Take() {
        std::vector<int> got;
        signalfd_siginfo info{};
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            got.push_back(static_cast<int>(info.ssi_signo));
        return got;
    }

private:
    sigset_t set_{}, old_{};
    int fd_ = -1;
};

struct TCompany {
    std::string ID;
    std::string Database;
    std::string LockFolder;
    // Its run limit over every worker (0: none), as the queue keeps it.
    int Limit = 0;
    Clock::time_point FullUntil{};
    // Run processes of the company that failed in a row without handling
    // their entry.
    int EarlyFailures = 0;
};

struct TEntryBackoff {
    int Failures = 0;
    Clock::time_point Until{};
};

// Run processes of a company that fail in a row before the company's
// queue waits too.
constexpr int kCompanyFailuresBeforeWait = 3;

// The worker's end of the socket that is a run process's standard input:
// a standby is sent its entry on it, and every run process tells on it
// what it did (kReport...).  Closing it ends a standby.
class TChildSocket {
public:
    explicit TChildSocket(int fd = -1) : fd_(fd) {}
    ~TChildSocket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TChildSocket(TChildSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TChildSocket& operator=(TChildSocket&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }

    // False when the process is gone (no SIGPIPE for it).
    bool Send(const std::string& line) const {
        return ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(line.size());
    }
    // The whole lines the process wrote and the worker has not read; what
    // a process that ended left unsaid is there to be read after it.
    std::vector<std::string> TakeLines() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = fd_ < 0 ? 0 : ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || pending_.size() > 65536)
                break;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
        std::vector<std::string> lines;
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            lines.push_back(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
        return lines;
    }

private:
    int fd_;
    std::string pending_;
};

struct TChild {
    std::string EntryID;
    std::size_t Company = 0;
    Clock::time_point Started;
    // Its run and entry as the worker's lines name them.
    std::string Described;
    TChildSocket Socket;
    // The entry's tries when it was handed over: a failure before the
    // process marked the entry is counted only against that try.
    int Tries = 0;
    // What it said when it could not finish its part ("failed WHY").
    std::string Failure;
    // Rows of its selection read while its run reads it (-1: it does not).
    long long SelectionRows = -1;
};

// What the worker still has to write of a run process that ended without
// concluding its entry, until the database takes it.
struct TSettle {
    enum class Kind {
        // Ended by a signal: a death in a row.
        Death,
        // It could not finish its part (a lost connection, a failure before
        // it could claim): a try, and a wait.
        Fault,
        // Stopped because the entry was cancelled.
        Cancel,
    };
    Kind What = Kind::Fault;
    std::size_t Company = 0;
    std::string EntryID;
    // The application name the process claimed under.
    std::string App;
    int Tries = 0;
    std::string Why;
    std::string Described;
    double Seconds = 0;
    Clock::time_point NextTry{};
    int Attempts = 0;
};

// A standby run process (see TEntryOrder::Standby) and the socket that
// gives it its entry.
class TStandby {
public:
    TStandby(pid_t pid, TChildSocket socket, Clock::time_point started)
        : pid_(pid), socket_(std::move(socket)), started_(started) {}

    pid_t Pid() const { return pid_; }
    Clock::time_point Started() const { return started_; }
    bool Send(const std::string& line) const { return socket_.Send(line); }
    TChildSocket TakeSocket() { return std::move(socket_); }

private:
    pid_t pid_;
    TChildSocket socket_;
    Clock::time_point started_;
};

// Well inside a standby's own wait, so that it never gives up on its own
// while its worker may still send it a run.
constexpr auto kStandbyLife = std::chrono::seconds(kStandbySeconds / 2);

// Time enough for a standby to load and connect.
constexpr auto kStandbyStart = std::chrono::seconds(2);

constexpr auto kRecheckDelay = std::chrono::milliseconds(50);

// How often a worker reads its companies' run limits again.
constexpr auto kLimitsEvery = std::chrono::seconds(5);

// How often a batch whose module could not be loaded is looked at again.
constexpr auto kModuleRecheck = std::chrono::seconds(30);

// How often a worker serving metrics reads the queue's figures.
constexpr auto kFiguresEvery = std::chrono::seconds(2);

// A standby that took a run is replaced a moment later while another one is
// still ready: its start (loading the program, connecting) would otherwise
// take the machine from the claim it just handed over.  With none left
// ready (runs coming back to back) at once.
constexpr auto kStandbyRespawnDelay = std::chrono::milliseconds(100);

class TWorker {
public:
    explicit TWorker(const TWorkerOptions& options) : o_(options) {}

    int Run() {
        Connect();
        std::vector<std::string> ids;
        for (const TCompany& c : companies_)
            ids.push_back(c.ID);
        metrics_.emplace(ids, o_.Slots, 0);
        {
            std::vector<int> limits;
            for (const TCompany& c : companies_)
                limits.push_back(c.Limit);
            metrics_->SetCompanyLimits(limits);
        }
        if (!o_.MetricsListen.empty()) {
            metricsServer_.emplace(o_.MetricsListen, [this] { return metrics_->Text(); });
            ReadFigures();
        }
        const std::string serving =
            "serving " + CompanyList() + " with " + std::to_string(o_.Slots) + " slot(s)" +
            LimitsText() +
            (listening_ ? ", woken by the server"
                        : ", looking every " + Text(o_.PollSeconds) + " s") +
            (metricsServer_ ? ", metrics at " + metricsServer_->Url() : "");
        Say(serving);
        service_.Ready(serving);
        bool draining = false;
        Clock::time_point drainUntil{};
        Clock::time_point nextScan{};
        for (;;) {
            service_.Alive();
            Reap();
            Settle();
            if (draining && children_.empty())
                break;
            if (draining && Clock::now() >= drainUntil) {
                HandBack();
                break;
            }
            // Also with every slot taken: a run process of this worker that
            // stopped answering is fenced by the same look.
            if (!draining && Clock::now() >= nextScan) {
                try {
                    if (!control_)
                        Connect();
                    Scan();
                } catch (const std::exception& e) {
                    Say(std::string("cannot look at the queue: ") + e.what() + "; trying again");
                    Disconnect();
                }
                nextScan = Clock::now() + Poll();
                // A run whose process just died or was fenced is free once
                // the server has ended that process's session, a moment
                // later: looked at again then rather than a whole poll on.
                if (recheckAt_) {
                    nextScan = std::min(nextScan, *recheckAt_);
                    recheckAt_.reset();
                }
            }
            if (metricsServer_) {
                if (Clock::now() >= nextFigures_)
                    ReadFigures();
                // What the run processes said so far (a claim is seen while
                // its run goes on).
                std::vector<int> busy(companies_.size(), 0);
                std::vector<TSelectionRead> reading;
                for (auto& [pid, child] : children_) {
                    ++busy[child.Company];
                    TakeReports(child);
                    if (child.SelectionRows >= 0)
                        reading.push_back({child.Company, child.EntryID, child.SelectionRows});
                }
                metrics_->SetBusy(busy);
                metrics_->SetSelectionReads(reading);
            }
            KeepStandby(draining);
            pollfd fds[2] = {{signals_.Fd(), POLLIN, 0}, {-1, POLLIN, 0}};
            if (control_ && listening_)
                IgnoreErrors([&] { fds[1].fd = control_->Session().NotificationSocket(); });
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::max(Clock::duration::zero(), nextScan - Clock::now()));
            if (draining)
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          drainUntil - Clock::now()) +
                                          std::chrono::milliseconds(1));
            if (children_.size() >= static_cast<std::size_t>(o_.Slots) || draining)
                wait = std::chrono::milliseconds(draining ? std::max<long long>(wait.count(), 0)
                                                          : 1000);
            // The watchdog hears from the loop at least this often.
            if (service_.AliveEvery())
                wait = std::min(wait, *service_.AliveEvery());
            for (const TSettle& settle : settles_)
                wait =
                    std::min(wait, std::max(std::chrono::milliseconds(0),
                                            std::chrono::duration_cast<std::chrono::milliseconds>(
                                                settle.NextTry - Clock::now())));
            if (!draining && standbys_.size() < StandbyTarget())
                wait =
                    std::min(wait, std::max(std::chrono::milliseconds(0),
                                            std::chrono::duration_cast<std::chrono::milliseconds>(
                                                standbyAfter_ - Clock::now())));
            const int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, static_cast<int>(wait.count()));
            if (ready < 0 && errno != EINTR)
                throw Exception(std::string("poll: ") + std::strerror(errno));
            if (ready > 0 && fds[1].fd >= 0 && fds[1].revents) {
                try {
                    if (control_->Session().TakeNotifications())
                        nextScan = Clock::now();
                } catch (const std::exception& e) {
                    Say(std::string("the wake-up from the server is lost (") + e.what() +
                        "); looking every " + Text(o_.PollSeconds) + " s until it is back");
                    Disconnect();
                }
            }
            if (ready > 0 && fds[0].revents)
                for (int s : signals_.Take()) {
                    if (s == SIGCHLD) {
                        // A slot came free: look again at once.
                        nextScan = Clock::now();
                        continue;
                    }
                    if (!draining) {
                        draining = true;
                        drainUntil =
                            Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(o_.DrainSeconds));
                        const std::string stopping =
                            "stopping: no new runs; waiting for " +
                            std::to_string(children_.size()) +
                            " running run(s) (a second signal hands them back now)";
                        Say(stopping);
                        service_.Stopping(stopping);
                        metrics_->SetDraining();
                    } else {
                        HandBack();
                        Reap();
                        Settle();
                        Say("stopped");
                        return 0;
                    }
                }
        }
        // What the last run processes left to be said, once more.
        Settle();
        Say("stopped");
        return 0;
    }

private:
    static std::string Text(double seconds) {
        std::string t = std::to_string(seconds);
        t.erase(t.find_last_not_of('0') + 1);
        if (!t.empty() && t.back() == '.')
            t.pop_back();
        return t;
    }
    Clock::duration Poll() const {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(o_.PollSeconds));
    }
    // ", at most K run(s) of a company at once" (per company where they
    // differ); empty without limits.
    std::string LimitsText() const {
        std::set<int> limits;
        for (const TCompany& c : companies_)
            limits.insert(c.Limit);
        if (limits.size() == 1 && *limits.begin() > 0)
            return ", at most " + std::to_string(*limits.begin()) + " run(s) of a company at once";
        std::string text;
        for (const TCompany& c : companies_)
            if (c.Limit > 0)
                text += (text.empty() ? ", at most " : ", ") + std::to_string(c.Limit) +
                        " run(s) of " + c.ID;
        return text + (text.empty() ? "" : " at once");
    }
    std::string CompanyList() const {
        std::string list;
        for (const TCompany& c : companies_)
            list += (list.empty() ? "" : ", ") + c.ID;
        return "company " + list;
    }

    // The queue's figures for a scrape, read now and then rather than for
    // each scrape: a scraper never waits for the database, nor adds to
    // its load however often it comes.
    void ReadFigures() {
        nextFigures_ = Clock::now() + kFiguresEvery;
        if (!control_)
            return;
        try {
            const std::string now = QueueStamp();
            const double nowSeconds = StampSeconds(now);
            std::vector<TQueueFigures> figures;
            for (const TCompany& c : companies_) {
                const TRunQueue::TDepth depth = TRunQueue(*control_, c.Database).Depth(c.ID, now);
                TQueueFigures f;
                f.Queued = depth.Queued;
                f.Running = depth.Running;
                if (!depth.OldestDue.empty())
                    f.OldestDueAge = std::max(0.0, nowSeconds - StampSeconds(depth.OldestDue));
                figures.push_back(f);
            }
            metrics_->SetQueue(figures, nowSeconds);
        } catch (const std::exception&) {
            // Kept as last read; its time tells a scraper how old they are,
            // and the next look says what is wrong with the database.
        }
    }

    void Disconnect() {
        listening_ = false;
        control_.reset();
    }

    void Connect() {
        auto connection = std::make_unique<TQvADOConnection>();
        ConnectToServerDatabase(*connection);
        if (companies_.empty()) {
            TQvADOConnection other;
            ConnectToServerDatabase(other);
            if (std::string problem = SharedSessionProblem(*connection, other); !problem.empty())
                throw EQueueOrder("Cannot serve: " + problem);
            std::vector<std::string> ids = o_.Companies;
            if (ids.empty())
                ids = CompanyIds(*connection);
            if (ids.empty())
                throw EQueueOrder("no company to serve: name one with --company");
            for (const std::string& id : ids) {
                const TCompanyDatabase company(*connection, id);
                TCompany c;
                c.ID = id;
                c.Database = company.Database();
                c.LockFolder = QueueLockFolder(*connection, c.Database);
                TRunQueue(*connection, c.Database).EnsureTables();
                companies_.push_back(std::move(c));
            }
            AgreeLimits(*connection);
            // Refused once, at the start, rather than found by every run.
            std::vector<TServedDatabase> served;
            for (const TCompany& c : companies_)
                served.push_back({c.ID, c.Database, c.LockFolder});
            if (std::string problem = WriteProblem(*connection, served); !problem.empty())
                throw EQueueOrder("Cannot serve: " + problem);
            CheckModules(*connection);
        }
        listening_ = false;
        if (connection->EngineName() == "PostgreSQL") {
            TQvADOQuery q(connection.get(), "qryWorker");
            q.SQL().SetText(std::string("LISTEN ") + kQueueChannel);
            q.ExecSQL();
            listening_ = true;
        }
        control_ = std::move(connection);
    }

    // The company limits in force: one value for every worker of a company,
    // kept with its queue.  A worker given a limit sets it where none is set
    // and is refused where another is.
    void AgreeLimits(TQvADOConnection& connection) {
        const std::string who = ThisHostName() + " worker " + std::to_string(::getpid());
        for (TCompany& c : companies_) {
            TRunQueue queue(connection, c.Database);
            if (!o_.CompanyLimitGiven) {
                c.Limit = queue.RunLimit(c.ID).value_or(TRunQueue::TRunLimit{}).Runs;
                continue;
            }
            const TRunQueue::TRunLimit agreed = queue.AgreeRunLimit(c.ID, o_.CompanyLimit, who);
            if (agreed.Runs != o_.CompanyLimit)
                throw EQueueOrder(
                    "Cannot serve: company " + c.ID + "'s run limit is " +
                    std::to_string(agreed.Runs) + " (set by " + agreed.SetBy + " at " +
                    agreed.SetAt + " UTC), not " + std::to_string(o_.CompanyLimit) +
                    ": every worker of a company keeps one limit.  Start this worker with "
                    "--company-limit " +
                    std::to_string(agreed.Runs) +
                    " (or without it), or change the company's limit for every worker with: "
                    "vantor-batch queue limit " +
                    std::to_string(o_.CompanyLimit) + " --company " + c.ID);
            c.Limit = agreed.Runs;
        }
    }

    // The limits read again now and then: queue limit changes them while
    // the workers serve.
    void ReadLimits() {
        if (Clock::now() < limitsReadAt_ || !control_)
            return;
        limitsReadAt_ = Clock::now() + kLimitsEvery;
        std::vector<int> limits;
        for (TCompany& c : companies_) {
            IgnoreErrors([&] {
                if (const std::optional<TRunQueue::TRunLimit> now =
                        TRunQueue(*control_, c.Database).RunLimit(c.ID);
                    now && now->Runs != c.Limit) {
                    Say("company " + c.ID + ": run limit " + std::to_string(now->Runs) +
                        " (set by " + now->SetBy + ")");
                    c.Limit = now->Runs;
                }
            });
            limits.push_back(c.Limit);
        }
        if (metrics_)
            metrics_->SetCompanyLimits(limits);
    }

    // Every batch the queues hold for the worker's companies can be loaded
    // here, and the module folder is there: a wrong folder would otherwise
    // send every run back to the queue, run after run.
    void CheckModules(TQvADOConnection& connection) {
        if (std::string problem = ModuleProblem(o_.Modules, "", /*stayLoaded=*/false);
            !problem.empty())
            throw EQueueOrder("Cannot serve: " + problem);
        std::set<std::string> batches;
        for (const TCompany& c : companies_)
            for (const TQueueEntry& e :
                 TRunQueue(connection, c.Database)
                     .List(c.ID, {queue_state::kQueued, queue_state::kRunning}))
                batches.insert(e.Ids.BatchID);
        for (const std::string& batch : batches)
            if (std::string problem = ModuleProblem(o_.Modules, batch, /*stayLoaded=*/false);
                !problem.empty())
                throw EQueueOrder("Cannot serve: runs of batch " + batch +
                                  " are queued and its module cannot be loaded here (" + problem +
                                  "); start the worker with --modules naming the folder that "
                                  "holds it");
    }

    void Reap() {
        for (;;) {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid <= 0)
                return;
            if (const auto standby =
                    std::find_if(standbys_.begin(), standbys_.end(),
                                 [&](const TStandby& s) { return s.Pid() == pid; });
                standby != standbys_.end()) {
                // Ended before it had a run: not connected, most likely.
                standbys_.erase(standby);
                standbyAfter_ =
                    Clock::now() + std::max<Clock::duration>(Poll(), std::chrono::seconds(1));
                if (!WIFEXITED(status) || WEXITSTATUS(status) != kEntryNotClaimed)
                    Say("the standby run process " + std::to_string(pid) + " ended (status " +
                        std::to_string(WIFEXITED(status) ? WEXITSTATUS(status)
                                                         : 128 + WTERMSIG(status)) +
                        ")");
                continue;
            }
            auto it = children_.find(pid);
            if (it == children_.end())
                continue;
            TChild child = std::move(it->second);
            children_.erase(it);
            TakeReports(child);
            Concluded(pid, child, status);
        }
    }

    // What a run process's end leaves to its worker: nothing when it
    // concluded its entry itself; otherwise the worker, which alone knows
    // why it ended, records it (a death, a fault, a cancel) at once.
    void Concluded(pid_t pid, TChild& child, int status) {
        TSettle settle;
        settle.Company = child.Company;
        settle.EntryID = child.EntryID;
        settle.App = RunProcessName(child.EntryID, pid);
        settle.Tries = child.Tries;
        settle.Described = child.Described;
        settle.Seconds = std::chrono::duration<double>(Clock::now() - child.Started).count();
        const std::string process =
            "the run process " + std::to_string(pid) + " of " + child.Described;
        if (WIFSIGNALED(status)) {
            settle.What = TSettle::Kind::Death;
            settle.Why = "its run process " + std::to_string(pid) + " was ended by signal " +
                         std::to_string(WTERMSIG(status));
            Say(process + " was ended by signal " + std::to_string(WTERMSIG(status)) +
                "; the run is taken over");
        } else if (WIFEXITED(status)) {
            const int code = WEXITSTATUS(status);
            switch (code) {
            case kEntryHandled:
                companies_[child.Company].EarlyFailures = 0;
                entryBackoff_.erase(child.EntryID);
                return;
            case kEntryNotClaimed:
                return;
            case kEntryCompanyFull:
                companies_[child.Company].FullUntil = Clock::now() + Poll();
                return;
            case kEntryClaimLost:
                // Whoever holds the claim now carries the run out.
                Say(process + " lost its claim and stopped");
                return;
            case kEntryNoModule:
                // Back in the queue already; its batch is not taken for now.
                return;
            case kEntryStoppedToCancel:
                settle.What = TSettle::Kind::Cancel;
                break;
            default:
                settle.What = TSettle::Kind::Fault;
                settle.Why = !child.Failure.empty()
                                 ? child.Failure
                                 : "its run process ended with status " + std::to_string(code);
                Say(process + " ended with status " + std::to_string(code) +
                    (child.Failure.empty() ? "" : ": " + child.Failure));
                // Not started again before its wait is over, whatever the
                // database took of it: a failure that repeats (a database
                // that cannot be written, a full disk) is never a storm.
                BackOff(child);
                break;
            }
        } else {
            return;
        }
        recheckAt_ = Clock::now() + kRecheckDelay;
        settles_.push_back(std::move(settle));
    }

    // An entry that failed in its run process is not started again before
    // its wait; a company whose run processes fail again and again before
    // they claim anything waits too.
    void BackOff(const TChild& child) {
        TEntryBackoff& b = entryBackoff_[child.EntryID];
        const double delay = RetryDelay(++b.Failures);
        b.Until = Clock::now() +
                  std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay));
        TCompany& c = companies_[child.Company];
        if (++c.EarlyFailures >= kCompanyFailuresBeforeWait) {
            const double wait = RetryDelay(c.EarlyFailures - kCompanyFailuresBeforeWait + 1);
            c.FullUntil =
                std::max(c.FullUntil, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(wait)));
            Say("company " + c.ID + ": " + std::to_string(c.EarlyFailures) +
                " run processes in a row failed; its queue is looked at again in " +
                std::to_string(wait).substr(0, 4) + " s");
        }
        if (entryBackoff_.size() > kBackoffsRemembered)
            entryBackoff_.clear();
    }

    // A batch whose module cannot be loaded: its runs stay queued, and are
    // not handed to run processes until the module loads again (looked at
    // again now and then).
    void StopTaking(const std::string& batch, const std::string& why) {
        const bool first = unloadable_.find(batch) == unloadable_.end();
        unloadable_[batch] = Clock::now() + kModuleRecheck;
        if (first)
            Say("batch " + batch + " cannot be loaded (" + why +
                "); its runs stay queued until it can");
    }

    bool Unloadable(const std::string& batch) {
        const auto it = unloadable_.find(batch);
        if (it == unloadable_.end())
            return false;
        if (it->second > Clock::now())
            return true;
        const std::string problem = ModuleProblem(o_.Modules, batch, /*stayLoaded=*/false);
        if (problem.empty()) {
            unloadable_.erase(it);
            Say("batch " + batch + " can be loaded again; its runs are taken");
            return false;
        }
        it->second = Clock::now() + kModuleRecheck;
        return true;
    }

    bool Settling(const std::string& entryId) const {
        return std::any_of(settles_.begin(), settles_.end(),
                           [&](const TSettle& s) { return s.EntryID == entryId; });
    }

    bool BackedOff(const std::string& entryId) const {
        const auto it = entryBackoff_.find(entryId);
        return it != entryBackoff_.end() && it->second.Until > Clock::now();
    }

    // Writes what the ended run processes left to be said; what the
    // database does not take now is tried again after a wait.
    void Settle() {
        const auto now = Clock::now();
        for (auto it = settles_.begin(); it != settles_.end();) {
            if (it->NextTry > now) {
                ++it;
                continue;
            }
            try {
                if (!control_)
                    Connect();
                SettleOne(*it);
                it = settles_.erase(it);
            } catch (const std::exception& e) {
                ++it->Attempts;
                // A database that is away (restarting, unreachable) is asked
                // again at the next look: its run processes' ends are the
                // first thing to say once it is back, before another worker
                // takes their runs for dead.  One that refuses the write is
                // asked again after a growing wait.
                const bool away = FailureKindOf(e) == FailureKind::Transient;
                const double wait = away ? o_.PollSeconds : RetryDelay(it->Attempts);
                it->NextTry = now + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(wait));
                if (it->Attempts == 1 || it->Attempts % 10 == 0)
                    Say("cannot record the end of " + it->Described + " (" + e.what() +
                        "); trying again in " + std::to_string(wait).substr(0, 4) + " s");
                if (dynamic_cast<const EDBConnectionLost*>(&e))
                    Disconnect();
                ++it;
            }
        }
    }

    void SettleOne(const TSettle& s) {
        const TCompany& c = companies_[s.Company];
        TRunQueue queue(*control_, c.Database);
        const std::optional<TQueueEntry> e = queue.Find(s.EntryID);
        if (!e)
            return;
        const std::string now = QueueStamp();
        if (e->State == queue_state::kQueued && e->Tries == s.Tries &&
            s.What != TSettle::Kind::Cancel) {
            // It failed before it marked the entry: the failure counts as a
            // try all the same, so that an entry no process can claim ends
            // with its reason instead of being started for ever.
            const bool ended = queue.CountEarlyFailure(
                s.EntryID, s.Why, QueueStamp(0, RetryDelay(s.Tries + 1)), o_.MaxRetries + 1, now);
            Say(s.Described + ": " + s.Why +
                (ended ? "; ended failed after " + std::to_string(o_.MaxRetries + 1) + " tries"
                       : "; tried again after a wait"));
            if (ended)
                metrics_->Ended(s.Company, queue_state::kFailed, s.Seconds, -1, -1);
            return;
        }
        // Only while the entry is still that process's.
        if (e->State != queue_state::kRunning || e->WorkerApp != s.App)
            return;
        switch (s.What) {
        case TSettle::Kind::Death:
            queue.Requeue(s.EntryID, s.App, "", s.Why, TRunQueue::TRequeue::Death);
            return;
        case TSettle::Kind::Fault:
            if (e->Tries >= o_.MaxRetries + 1) {
                queue.End(s.EntryID, s.App, queue_state::kFailed, 3,
                          s.Why + " (tried " + std::to_string(e->Tries) + " times)", now);
                metrics_->Ended(s.Company, queue_state::kFailed, s.Seconds, -1, -1);
                Say(s.Described + ": failed: " + s.Why);
                return;
            }
            queue.Requeue(s.EntryID, s.App, QueueStamp(0, RetryDelay(e->Tries)), s.Why,
                          TRunQueue::TRequeue::Retry);
            metrics_->Retried(s.Company);
            Say(s.Described + ": will be tried again: " + s.Why);
            return;
        case TSettle::Kind::Cancel: {
            std::string why = CancelledWhy(
                e->CancelRequested ? e->LastError : CancelNote(c.LockFolder, s.EntryID));
            // What committed before the cancel reached it stays: a later try
            // finishes it as a resume would.
            bool committed = false;
            if (!e->RunKey.empty()) {
                TRunHistory history(*control_, c.Database);
                if (!history.EndUnfinished(e->RunKey, run_state::kCancelled, "Cancelled: " + why))
                    if (const std::optional<TRunRecord> run = history.Find(e->RunKey))
                        committed = IsCommittedState(run->State);
            }
            if (committed) {
                queue.Requeue(s.EntryID, s.App, "",
                              "committed before the cancel reached it: " + why,
                              TRunQueue::TRequeue::Retry);
                Say(s.Described + ": committed before the cancel reached it; its approvals "
                                  "are finished by another try");
                return;
            }
            queue.End(s.EntryID, s.App, queue_state::kCancelled, 4, why, now);
            ForgetCancel(c.LockFolder, s.EntryID);
            metrics_->Ended(s.Company, queue_state::kCancelled, s.Seconds, -1, -1);
            Say(s.Described + ": cancelled: " + why + " (rolled back)");
            return;
        }
        }
    }

    bool Handling(const std::string& entryId) const {
        return std::any_of(children_.begin(), children_.end(),
                           [&](const auto& c) { return c.second.EntryID == entryId; });
    }

    void Scan() {
        ReadLimits();
        const auto now = Clock::now();
        const std::string stamp = QueueStamp();
        const std::string staleBefore = QueueStamp(0, -o_.LeaseSeconds);
        for (std::size_t n = 0; n < companies_.size(); ++n) {
            const std::size_t i = (next_ + n) % companies_.size();
            TCompany& c = companies_[i];
            if (c.FullUntil > now)
                continue;
            TRunQueue queue(*control_, c.Database);
            const TRunQueue::TCandidates found = queue.Candidates(c.ID, stamp, Free());
            const std::vector<TQueueEntry>& running = found.Running;
            // Runs whose process is gone come first: they have waited longest.
            for (const TQueueEntry& e : running) {
                const bool ours = Handling(e.EntryID);
                const long long holder = ClaimHolder(*control_, c.LockFolder, e.EntryID);
                const double touched =
                    c.LockFolder.empty() ? 0 : SecondsSinceTouch(c.LockFolder, e.EntryID);
                const bool silent = c.LockFolder.empty()
                                        ? (e.Heartbeat.empty() || e.Heartbeat < staleBefore)
                                        : (touched < 0 || touched > o_.LeaseSeconds);
                if (holder == 0) {
                    // Ours: its process has not claimed it yet, or just ended
                    // and is being settled.  Another worker's process that
                    // ended is settled by that worker, which knows why it
                    // ended: taken over (as a death) only once silent.
                    if (!ours && !Settling(e.EntryID) && !BackedOff(e.EntryID) && silent &&
                        Free() > 0)
                        Start(e, i);
                    // A process of ours still there whose claim went with its
                    // connection, and silent since: it is fenced as one that
                    // holds its claim would be, and the run taken over.
                    if (ours && silent)
                        for (const auto& [pid, child] : children_)
                            if (child.EntryID == e.EntryID && pid == e.WorkerPid) {
                                Fence(*control_, c.LockFolder, e.WorkerApp, 0);
                                ::kill(pid, SIGKILL);
                                recheckAt_ = Clock::now() + kRecheckDelay;
                            }
                    continue;
                }
                if (silent) {
                    const int ended = Fence(*control_, c.LockFolder, e.WorkerApp, holder);
                    recheckAt_ = Clock::now() + kRecheckDelay;
                    // On a server the entry keeps the silent one's heartbeat
                    // until its next claimant marks it, so the look after a
                    // fence may find it again: fenced again (harmless, the
                    // same sessions), but told and counted once.
                    const std::string fenced =
                        e.EntryID + " " + e.WorkerApp +
                        (c.LockFolder.empty() ? std::string() : " " + std::to_string(holder));
                    const bool first = fenced_.insert(fenced).second;
                    if (fenced_.size() > kFencesRemembered)
                        fenced_ = {fenced};
                    if (first) {
                        metrics_->Fenced(i);
                        Say(Describe(e) + ": its run process " + e.Worker + " said nothing for " +
                            Text(o_.LeaseSeconds) + " s; fenced (" + std::to_string(ended) +
                            (c.LockFolder.empty() ? " session(s) ended)" : " process killed)"));
                    }
                    // A process of this worker is ended too, so that its slot
                    // comes free: it can commit nothing now anyway.  Only the
                    // one the entry names: between a new claimant's lock and
                    // its mark the entry still carries the silent one's
                    // heartbeat (the fence's sessions are the silent one's).
                    for (const auto& [pid, child] : children_)
                        if (child.EntryID == e.EntryID && pid == e.WorkerPid)
                            ::kill(pid, SIGKILL);
                }
            }
            // Only as many as the company has room for, so that its runs
            // start in the queue's order rather than in the order in which
            // their processes happen to win the company's slots.
            int room = std::min(Free(), CompanyRoom(c, i, running));
            if (room <= 0)
                continue;
            for (const TQueueEntry& e : found.Ready) {
                if (Handling(e.EntryID) || BackedOff(e.EntryID) || Settling(e.EntryID) ||
                    Unloadable(e.Ids.BatchID))
                    continue;
                Start(e, i);
                if (--room == 0)
                    break;
            }
            if (Free() == 0)
                return;
        }
        next_ = companies_.empty() ? 0 : (next_ + 1) % companies_.size();
    }

    int Free() const { return o_.Slots - static_cast<int>(children_.size()); }

    // How many more runs of a company may start: its limit less its runs
    // marked running anywhere and this worker's processes still starting.
    // One at a time on the embedded database (see ServeEntry).
    int CompanyRoom(const TCompany& c, std::size_t company,
                    const std::vector<TQueueEntry>& running) const {
        const int limit = c.LockFolder.empty() ? c.Limit : 1;
        if (limit <= 0)
            return std::numeric_limits<int>::max();
        int busy = static_cast<int>(running.size());
        for (const auto& [pid, child] : children_)
            if (child.Company == company &&
                std::none_of(running.begin(), running.end(),
                             [&](const TQueueEntry& e) { return e.EntryID == child.EntryID; }))
                ++busy;
        return limit - busy;
    }

    void Start(const TQueueEntry& e, std::size_t company) {
        const std::string order =
            e.EntryID + " " + e.Ids.CompanyID + " " + companies_[company].Database + "\n";
        while (!standbys_.empty()) {
            TStandby& standby = standbys_.front();
            const pid_t pid = standby.Pid();
            // A standby that cannot take the run is gone or going.
            const bool sent = standby.Send(order);
            TChildSocket socket = standby.TakeSocket();
            standbys_.pop_front();
            if (sent) {
                children_[pid] = {e.EntryID,         company, Clock::now(), Describe(e),
                                  std::move(socket), e.Tries, std::string()};
                standbyAfter_ =
                    Clock::now() + (standbys_.empty() ? Clock::duration::zero()
                                                      : Clock::duration(kStandbyRespawnDelay));
                return;
            }
        }
        std::vector<std::string> args = RunArgs();
        args.insert(args.end(), {"--entry", e.EntryID, "--company", e.Ids.CompanyID, "--report"});
        int sockets[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
            Say(std::string("cannot start a run process: ") + std::strerror(errno));
            return;
        }
        TChildSocket socket(sockets[0]);
        const pid_t pid = Spawn(args, sockets[1]);
        ::close(sockets[1]);
        if (pid != 0)
            children_[pid] = {e.EntryID,         company, Clock::now(), Describe(e),
                              std::move(socket), e.Tries, std::string()};
    }

    // What a run process that ended told: the figures of its run.
    void TakeReports(TChild& child) {
        for (const std::string& line : child.Socket.TakeLines()) {
            std::istringstream words(line);
            words.imbue(std::locale::classic());
            std::string what;
            words >> what;
            if (what == kReportClaimed) {
                std::string waited;
                int rescued = 0;
                double seconds = -1;
                if (words >> waited >> rescued && TextToFloat(waited, seconds))
                    metrics_->Claimed(child.Company, seconds, rescued != 0);
            } else if (what == kReportRetry) {
                metrics_->Retried(child.Company);
            } else if (what == kReportReading) {
                long long rows = -1;
                if (words >> rows)
                    child.SelectionRows = std::max(-1LL, rows);
            } else if (what == kReportFailed) {
                std::getline(words >> std::ws, child.Failure);
            } else if (what == kReportNoModule) {
                std::string batch, why;
                if (words >> batch && std::getline(words >> std::ws, why))
                    StopTaking(batch, why);
            } else if (what == kReportEnded) {
                std::string took, state;
                long long receipts = -1, lines = -1;
                double seconds = -1;
                if (words >> took >> receipts >> lines && TextToFloat(took, seconds) &&
                    std::getline(words >> std::ws, state))
                    metrics_->Ended(child.Company, state, seconds, receipts, lines);
            }
        }
    }

    // A run process is started before its run is there, so that a run
    // that comes is claimed by a process already loaded and connected; it
    // is replaced now and then, so that its connection is never an old one.
    void KeepStandby(bool draining) {
        const auto now = Clock::now();
        if (draining)
            standbys_.clear();
        // One at a time, and only once the others have had the time to
        // start: replaced together they would leave no run process ready.
        const auto old = std::find_if(standbys_.begin(), standbys_.end(), [&](const TStandby& s) {
            return now - s.Started() > kStandbyLife;
        });
        if (old != standbys_.end() &&
            std::all_of(standbys_.begin(), standbys_.end(), [&](const TStandby& s) {
                return &s == &*old || now - s.Started() > kStandbyStart;
            }))
            standbys_.erase(old);
        if (draining || standbys_.size() >= StandbyTarget() || now < standbyAfter_)
            return;
        int sockets[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
            Say(std::string("cannot start a standby run process: ") + std::strerror(errno));
            standbyAfter_ = now + std::chrono::seconds(1);
            return;
        }
        std::vector<std::string> args = RunArgs();
        args.push_back("--standby");
        std::set<std::string> databases;
        for (const TCompany& c : companies_)
            if (databases.insert(c.Database).second)
                args.insert(args.end(), {"--queue-database", c.Database});
        const pid_t pid = Spawn(args, sockets[1]);
        ::close(sockets[1]);
        if (pid == 0) {
            ::close(sockets[0]);
            standbyAfter_ = now + std::chrono::seconds(1);
            return;
        }
        standbys_.emplace_back(pid, TChildSocket(sockets[0]), now);
    }

    // One ready for the next run, and one behind it for runs that come back
    // to back; each holds a server session while it waits.
    std::size_t StandbyTarget() const {
        return static_cast<std::size_t>(std::clamp(o_.Slots, 1, 2));
    }

    std::vector<std::string> RunArgs() const {
        std::vector<std::string> args = {o_.Program,        "worker-run",
                                         "--company-limit", std::to_string(o_.CompanyLimit),
                                         "--max-deaths",    std::to_string(o_.MaxDeaths),
                                         "--max-retries",   std::to_string(o_.MaxRetries),
                                         "--lease",         FloatToText(o_.LeaseSeconds)};
        args.insert(args.end(), o_.PassOn.begin(), o_.PassOn.end());
        return args;
    }

    // Starts a run process, with input as its standard input when it is
    // not -1; its process id, or 0 when none could be started.
    pid_t Spawn(std::vector<std::string> args, int input) {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0) {
            Say(std::string("cannot start a run process: ") + std::strerror(errno));
            return 0;
        }
        if (pid == 0) {
            // Dies with the worker: a run must never outlive the process
            // whose drain and hand-back account for it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            if (input >= 0 && ::dup2(input, STDIN_FILENO) < 0)
                ::_exit(127);
            // Nothing of the worker's (its server session, the metrics
            // listener and its answers) goes on in a run process.
            ::close_range(3, ~0U, 0);
            ::sigprocmask(SIG_SETMASK, &signals_.Old(), nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    // Ends the running runs (their transactions roll back with their
    // sessions) and gives them back to the queue, due at once; the history
    // records the try as rolled back, handed back, and the next try of the
    // run is its next attempt.
    void HandBack() {
        for (const auto& [pid, child] : children_)
            ::kill(pid, SIGKILL);
        for (const auto& [pid, child] : children_) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            IgnoreErrors([&] {
                if (!control_)
                    Connect();
                const TCompany& c = companies_[child.Company];
                TRunQueue queue(*control_, c.Database);
                const std::string app = RunProcessName(child.EntryID, pid);
                const std::optional<TQueueEntry> e = queue.Find(child.EntryID);
                if (!e || e->State != queue_state::kRunning || e->WorkerApp != app)
                    return;
                if (!e->RunKey.empty())
                    TRunHistory(*control_, c.Database)
                        .EndUnfinished(e->RunKey, run_state::kRolledBack,
                                       "Handed back by a worker that stopped before the run "
                                       "ended; nothing of this attempt was kept");
                queue.Requeue(child.EntryID, app, "", "handed back by a worker that stopped",
                              TRunQueue::TRequeue::HandBack);
                Say("handed " + child.Described + " back to the queue");
            });
        }
        children_.clear();
    }

    const TWorkerOptions& o_;
    TSignals signals_;
    TServiceManager service_;
    std::unique_ptr<TQvADOConnection> control_;
    bool listening_ = false;
    std::vector<TCompany> companies_;
    std::size_t next_ = 0;
    std::map<pid_t, TChild> children_;
    std::list<TStandby> standbys_;
    Clock::time_point standbyAfter_{};
    std::optional<TWorkerMetrics> metrics_;
    // After metrics_, which its answers read: it stops answering first.
    std::optional<TMetricsServer> metricsServer_;
    Clock::time_point nextFigures_{};
    std::optional<Clock::time_point> recheckAt_;
    Clock::time_point limitsReadAt_{};
    // Ended run processes whose entries the worker still has to record.
    std::vector<TSettle> settles_;
    // Entries whose run processes failed, not started again before then.
    static constexpr std::size_t kBackoffsRemembered = 10000;
    std::map<std::string, TEntryBackoff> entryBackoff_;
    // Batches whose module cannot be loaded, and when to look again.
    std::map<std::string, Clock::time_point> unloadable_;
    // Entries and the silent run processes fenced in them (entry id, space,
    // session name), so that a process is fenced only once in the figures
    // and the journal; forgotten in bulk past a bound.
    static constexpr std::size_t kFencesRemembered = 1000;
    std::set<std::string> fenced_;
};

} // namespace

int RunWorker(const TWorkerOptions& options) {
    TWorker worker(options);
    return worker.Run();
}

} // namespace vantor
