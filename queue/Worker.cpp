#include "Worker.h"

#include "MetricsServer.h"
#include "QueueClaim.h"
#include "ServiceManager.h"
#include "WorkerMetrics.h"
#include "batch/BaseBatchSDU.h"
#include "platform/Errors.h"
#include "platform/Pipe.h"
#include "platform/Text.h"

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

// Why a run that raised may pass on another try.
const char* const kTransientMarks[] = {
    kOutcomeUnknown,     "(SQLSTATE 08",          "(SQLSTATE 40001)", "(SQLSTATE 40P01)",
    "(SQLSTATE 55P03)",  "(SQLSTATE 57014)",      "(SQLSTATE 57P0",   "(SQLSTATE 53300)",
    "is lost",           "did not answer within", "Cannot connect",   "cannot be read, so the run",
    "database is locked"};

} // namespace

bool IsTransientFailure(const std::string& error) {
    return std::any_of(std::begin(kTransientMarks), std::end(kTransientMarks),
                       [&](const char* mark) { return error.find(mark) != std::string::npos; });
}

std::string RunProcessName(const std::string& entryId, long long pid) {
    return "vantor-run:" + entryId + ":" + std::to_string(pid);
}

// ---- the run process ----------------------------------------------------------------

namespace {

// The pipe a run's job writes its progress to, as lines "RECEIPTS LINES".
class TProgressPipe {
public:
    int WriteEnd() const { return pipe_.WriteEnd(); }
    // The last complete line written so far (left as they are when none
    // came yet).  One reader at a time: the heartbeat while the run goes,
    // the run's end after it, which is told what the heartbeat read last.
    void Read(long long& receipts, long long& lines) {
        pending_ += pipe_.ReadAvailable();
        const std::size_t end = pending_.rfind('\n');
        if (end != std::string::npos) {
            const std::string complete = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            // After the last line break before it (none: from the start).
            std::istringstream line(complete.substr(complete.rfind('\n') + 1));
            line.imbue(std::locale::classic());
            long long r = 0, l = 0;
            if (line >> r >> l) {
                last_ = {r, l};
                seen_ = true;
            }
        }
        if (seen_) {
            receipts = last_.first;
            lines = last_.second;
        }
    }

private:
    TPipe pipe_;
    std::string pending_;
    std::pair<long long, long long> last_{0, 0};
    bool seen_ = false;
};

// Says the claimant is alive while the run goes on, and ends the process
// the moment its claim is gone (fenced, or taken back): a run that lost its
// claim must not go on to commit.
class THeartbeat {
public:
    THeartbeat(std::mutex& lock, TRunQueue& queue, std::string entryId, std::string app,
               TClaimLocks& locks, std::string folder, TProgressPipe& progress,
               std::function<bool()> mayStop)
        : lock_(lock), queue_(queue), entryId_(std::move(entryId)), app_(std::move(app)),
          locks_(locks), folder_(std::move(folder)), onServer_(folder_.empty()),
          progress_(progress), mayStop_(std::move(mayStop)), thread_([this] { Loop(); }) {}
    ~THeartbeat() {
        {
            std::lock_guard<std::mutex> guard(waitLock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> wait(waitLock_);
        while (!wake_.wait_for(wait, std::chrono::seconds(1), [this] { return stop_; })) {
            bool cancel = false, stop = false;
            try {
                // The lock file's time (on the embedded database the only
                // sign of life) is touched whatever the connection is busy
                // with: a process waiting on the database still answers.
                locks_.Touch();
                std::lock_guard<std::mutex> guard(lock_);
                bool ours = true;
                if (onServer_) {
                    progress_.Read(receipts_, lines_);
                    ours =
                        queue_.Heartbeat(entryId_, app_, QueueStamp(), receipts_, lines_, cancel);
                } else {
                    // The embedded database admits one writer, which the run
                    // is: the lock file says the claimant lives, and a read
                    // sees a cancel.
                    const std::optional<TQueueEntry> e = queue_.Find(entryId_);
                    ours = e && e->State == queue_state::kRunning && e->WorkerApp == app_;
                    cancel = (e && e->CancelRequested) || CancelAsked(folder_, entryId_);
                }
                if (!ours) {
                    Say("the claim on entry " + entryId_ + " was taken away; stopping at once");
                    ::_exit(kEntryClaimLost);
                }
                stop = cancel && mayStop_();
            } catch (const EDBConnectionLost& e) {
                if (onServer_) {
                    Say("the claim on entry " + entryId_ + " was lost (" + e.what() +
                        "); stopping at once");
                    ::_exit(kEntryClaimLost);
                }
            } catch (const std::exception&) {
                // A busy moment of the database: said again next second.
            }
            if (stop) {
                Say("entry " + entryId_ + " was cancelled; its run stops and rolls back");
                ::_exit(kEntryStoppedToCancel);
            }
        }
    }

    std::mutex& lock_;
    TRunQueue& queue_;
    std::string entryId_, app_;
    TClaimLocks& locks_;
    std::string folder_;
    bool onServer_;
    TProgressPipe& progress_;
    long long receipts_ = 0, lines_ = 0;
    std::function<bool()> mayStop_;
    std::mutex waitLock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

bool IsCommittedState(const std::string& state) {
    return state == run_state::kCommitted || state == run_state::kApproving ||
           state == run_state::kDone || state == run_state::kAbandoned;
}

double Backoff(int tries) {
    static thread_local std::mt19937 random{std::random_device{}()};
    const double base = std::min(60.0, 0.5 * static_cast<double>(1 << std::min(tries, 7)));
    return base * std::uniform_real_distribution<double>(0.5, 1.0)(random);
}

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

// Tells the worker a line of what this process did, when it listens; one
// that went away is not waited for.
void Report(const TEntryOrder& order, const std::string& line) {
    if (!order.Standby && !order.Report)
        return;
    const std::string text = line + "\n";
    (void)!::send(STDIN_FILENO, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

} // namespace

int ServeEntry(const TEntryOrder& given, const TRunServices& services) {
    TEntryOrder order = given;
    TQvADOConnection connection;
    // On a server the claim's bookkeeping reads on its one session (its
    // reads are short, and the run's own work goes through the framework's
    // connections): a session there is a server process started for it.
    auto connect = [&] {
        ConnectToServerDatabase(connection);
        connection.ReadsOnMainSession = connection.EngineName() == "PostgreSQL";
    };
    if (order.Standby) {
        const std::string standby = RunProcessName("standby", ::getpid());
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
        !order.Database.empty() ? order.Database : CompanyDatabaseName(connection, order.CompanyID);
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
    const int limit = folder.empty() ? order.CompanyLimit : 1;
    if (limit > 0 && !locks.TakeSlot(database, order.CompanyID, limit))
        return kEntryCompanyFull;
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
    heartbeat.emplace(claimLock, queue, entry.EntryID, app, locks, folder, progress, [&] {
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
        entry.LastError = "cancelled";
    }
    auto end = [&](const char* state, int status, const std::string& why) {
        // Not under claimLock: the heartbeat's thread may be waiting for it.
        heartbeat.reset();
        long long receipts = -1, lines = -1;
        progress.Read(receipts, lines);
        queue.End(entry.EntryID, state, status, why, QueueStamp(), receipts, lines);
        ForgetCancel(folder, entry.EntryID);
        Report(order,
               std::string(kReportEnded) + " " +
                   FloatToText(std::chrono::duration<double>(Clock::now() - claimed).count()) +
                   " " + std::to_string(receipts) + " " + std::to_string(lines) + " " + state);
        Say(Describe(entry) + ": " + state + (why.empty() ? "" : ": " + why) + " (exit " +
            std::to_string(status) + ")");
        return kEntryHandled;
    };
    if (entry.Deaths >= order.MaxDeaths)
        return end(queue_state::kFailed, 3,
                   "its worker process died " + std::to_string(entry.Deaths) +
                       " times in a row while running it (a poison run); not tried again");

    // Where the run stands: an earlier try of this entry may have committed.
    const std::optional<TRunRecord> earlier = locked([&] {
        history.EnsureTables();
        std::optional<TRunRecord> found;
        if (entry.RunKey.empty())
            return found;
        // Waits for the earlier try's transaction if the server still has it.
        found = history.SettledRun(entry.RunKey);
        if (found->State == run_state::kStarted) {
            TRunRecord gone = *found;
            gone.State = run_state::kFailed;
            gone.Ended = QueueStamp();
            gone.ResultText = "The run's process ended before the run did";
            history.Finish(gone);
            found = history.Find(entry.RunKey);
        }
        return found;
    });
    const bool committed = earlier && IsCommittedState(earlier->State);
    pastCommit = committed;
    if (earlier && (earlier->State == run_state::kDone || earlier->State == run_state::kAbandoned))
        return end(queue_state::kDone, 0, "");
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
        run.JobParams = services.ParseJobParams(entry.JobParams);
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
            queue.SetRunKey(entry.EntryID, key);
            entry.RunKey = key;
        });
    };
    TRunExecutor execute;
    try {
        execute = services.ExecutorFor(entry.Ids.BatchID);
    } catch (const std::exception& e) {
        return end(queue_state::kRefused, 2, e.what());
    }
    Say("started " + Describe(entry) + (committed ? ", finishing its approvals" : "") +
        (entry.Tries > 1 ? ", try " + std::to_string(entry.Tries) : ""));
    const TRunReport report = RunWithHistory(run, execute);
    heartbeat.reset();
    for (const std::string& warning : report.Warnings)
        Say(Describe(entry) + ": warning: " + warning);
    for (const std::string& value : report.UnmatchedValues)
        Say(Describe(entry) + ": selection value " + value + " named no order line");
    const int status = services.ExitStatusOf(report, run.Resume);
    const std::string why = !report.NotHere.empty() ? report.NotHere
                            : report.Refused        ? report.RefusedWhy
                                                    : report.Error;
    const bool nowCommitted = report.Record && IsCommittedState(report.Record->State);
    // Worth another try: a failure that may pass, a run of the same ids
    // still going elsewhere, or a commit whose approvals are left.
    const bool again =
        (report.Refused && report.RefusedWhy.find("has not ended") != std::string::npos) ||
        (!report.Refused && report.NotHere.empty() &&
         (IsTransientFailure(report.Error) ||
          (nowCommitted && report.Record->State != run_state::kDone)));
    if (again) {
        if (entry.Tries >= order.MaxRetries + 1)
            return end(queue_state::kFailed, status,
                       why + " (tried " + std::to_string(entry.Tries) + " times)");
        const double delay = Backoff(entry.Tries);
        queue.Requeue(entry.EntryID, QueueStamp(0, delay), why, true);
        Report(order, kReportRetry);
        Say(Describe(entry) + ": will be tried again in " + std::to_string(delay).substr(0, 4) +
            " s: " + why);
        return kEntryHandled;
    }
    if (!report.NotHere.empty() || report.Refused)
        return end(queue_state::kRefused, status, why);
    if (!report.Record)
        return end(queue_state::kFailed, status, why);
    const std::string& state = report.Record->State;
    // A run the job rolled back by itself (the over-receipt guard, a line it
    // would not write) was refused by it: the same run would be again.
    const char* ended =
        state == run_state::kDone || state == run_state::kAbandoned ? queue_state::kDone
        : state == run_state::kRolledBack
            ? (report.Error.empty() ? queue_state::kRefused : queue_state::kRolledBack)
            : queue_state::kFailed;
    return end(ended, status, why.empty() && status != 0 ? report.ResultText : why);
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
    Clock::time_point FullUntil{};
};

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
        metrics_.emplace(ids, o_.Slots, o_.CompanyLimit);
        if (!o_.MetricsListen.empty()) {
            metricsServer_.emplace(o_.MetricsListen, [this] { return metrics_->Text(); });
            ReadFigures();
        }
        const std::string serving =
            "serving " + CompanyList() + " with " + std::to_string(o_.Slots) + " slot(s)" +
            (o_.CompanyLimit > 0
                 ? ", at most " + std::to_string(o_.CompanyLimit) + " run(s) of a company at once"
                 : "") +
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
                for (auto& [pid, child] : children_) {
                    ++busy[child.Company];
                    TakeReports(child);
                }
                metrics_->SetBusy(busy);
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
                        Say("stopped");
                        return 0;
                    }
                }
        }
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
                if (std::string unknown = UnknownCompany(*connection, id); !unknown.empty())
                    throw EQueueOrder(unknown);
                TCompany c;
                c.ID = id;
                c.Database = CompanyDatabaseName(*connection, id);
                c.LockFolder = QueueLockFolder(*connection, c.Database);
                TRunQueue(*connection, c.Database).EnsureTables();
                companies_.push_back(std::move(c));
            }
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
            if (WIFEXITED(status)) {
                const int code = WEXITSTATUS(status);
                if (code == kEntryCompanyFull)
                    companies_[child.Company].FullUntil = Clock::now() + Poll();
                else if (code != kEntryHandled && code != kEntryNotClaimed)
                    Say("the run process " + std::to_string(pid) + " of " + child.Described +
                        " ended with status " + std::to_string(code));
            } else if (WIFSIGNALED(status)) {
                recheckAt_ = Clock::now() + kRecheckDelay;
                // Its claim went with it: the entry is taken over (counted as
                // a death) at the next look.
                Say("the run process " + std::to_string(pid) + " of " + child.Described +
                    " was ended by signal " + std::to_string(WTERMSIG(status)) +
                    "; the run is taken over");
            }
        }
    }

    bool Handling(const std::string& entryId) const {
        return std::any_of(children_.begin(), children_.end(),
                           [&](const auto& c) { return c.second.EntryID == entryId; });
    }

    void Scan() {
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
                if (holder == 0) {
                    // Ours: its process has not claimed it yet, or just ended.
                    if (!ours && Free() > 0)
                        Start(e, i);
                    continue;
                }
                const bool silent =
                    c.LockFolder.empty()
                        ? (!e.Heartbeat.empty() && e.Heartbeat < staleBefore)
                        : SecondsSinceTouch(c.LockFolder, e.EntryID) > o_.LeaseSeconds;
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
                if (Handling(e.EntryID))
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
        const int limit = c.LockFolder.empty() ? o_.CompanyLimit : 1;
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
                children_[pid] = {e.EntryID, company, Clock::now(), Describe(e), std::move(socket)};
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
            children_[pid] = {e.EntryID, company, Clock::now(), Describe(e), std::move(socket)};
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
                                         "--max-retries",   std::to_string(o_.MaxRetries)};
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
    // sessions) and gives them back to the queue, due at once.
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
                queue.Requeue(child.EntryID, "", "handed back by a worker that stopped", false,
                              RunProcessName(child.EntryID, pid));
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
