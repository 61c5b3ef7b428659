// The run process ("worker-run"): claims its entry, settles what an
// earlier try of it left, carries the run out as the host's run or resume
// does, and concludes the entry with the outcome.
#include "Heartbeat.h"
#include "Journal.h"
#include "RetryPolicy.h"
#include "RunQueue.h"
#include "Worker.h"
#include "data/QvADO.h"
#include "data/SessionShelf.h"
#include "platform/Errors.h"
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
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantor {

std::string RunProcessName(const std::string& entryId, long long pid) {
    return "vantor-run:" + EntryHash(entryId) + ":" + std::to_string(pid);
}

void TellWorker(const TEntryOrder& order, const std::string& line) {
    if (!order.Standby && !order.Report)
        return;
    const std::string text = line + "\n";
    (void)!::send(STDIN_FILENO, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

namespace {

using Clock = std::chrono::steady_clock;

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

// A module file as it was when this process loaded it: one replaced since
// (a new version installed) is not the code the process still runs.
struct TFileStamp {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    long long ModifiedNs = 0;
    bool operator==(const TFileStamp&) const = default;
};

std::optional<TFileStamp> StampOf(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return std::nullopt;
    return TFileStamp{st.st_dev, st.st_ino, st.st_size,
                      static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL +
                          st.st_mtim.tv_nsec};
}

// The resident memory of this process, in bytes (0 when unknown).
long long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    if (!(statm >> pages >> resident))
        return 0;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// What a run process keeps from one run to the next: its claim's
// connection (the server session it was told its entries on and claims
// them with), the modules it loaded, which stay loaded, and on a server the
// sessions its runs opened (renamed for each run, so that a fence of the
// run reaches them).  Everything a run itself uses (the job's controller
// and its fields, the services, the log, the progress, the history's
// reads, the claim and its heartbeat) is made anew for each entry, as a
// fresh process would make it.
struct TKeptProcess {
    TKeptProcess() {
        // The claim's session holds the claim's locks: it is never handed
        // to another connection.
        Connection.KeepsSessions = false;
    }
    std::optional<TSessionShelf> Shelf;
    TQvADOConnection Connection;
    int Served = 0;
    std::map<std::string, TFileStamp> Modules;

    void Loaded(const std::string& file) {
        if (Modules.find(file) == Modules.end())
            if (const std::optional<TFileStamp> stamp = StampOf(file))
                Modules.emplace(file, *stamp);
    }
    // The first module file that changed (or went) since it was loaded.
    std::string ChangedModule() const {
        for (const auto& [file, stamp] : Modules)
            if (StampOf(file) != stamp)
                return file;
        return {};
    }
};

// One run process's entry, from its claim to its conclusion.
class TRunProcess {
public:
    TRunProcess(TEntryOrder& order, TKeptProcess& kept)
        : order_(order), kept_(kept), connection_(kept.Connection) {}

    // Whether the entry ended so that nothing of it can be left in the
    // process: what it concluded it concluded cleanly (no error raised, no
    // outcome unknown, no session lost, the module still loadable).
    bool MayServeAgain() const { return serveAgain_; }

    int Serve() {
        if (order_.Standby && !StandBy())
            return kEntryNotClaimed;
        if (const std::string changed = kept_.ChangedModule(); !changed.empty()) {
            // Left to a fresh process, which loads the module as it is now;
            // nothing was claimed, so its worker takes the entry again.
            Say("a run process's module " + changed + " changed since it was loaded; the process " +
                "ends rather than serve entry " + order_.EntryID);
            return kEntryNotClaimed;
        }
        ++kept_.Served;
        if (const std::optional<int> notClaimed = Claim()) {
            serveAgain_ = true;
            return *notClaimed;
        }
        StartHeartbeat();
        if (const std::optional<int> settled = SettleEarlierTry()) {
            serveAgain_ = true;
            return *settled;
        }
        return RunAndConclude();
    }

private:
    // The claim's bookkeeping goes through the connection as its store
    // wants it (on a server its reads through its one session: its reads
    // are short, and the run's own work goes through the framework's
    // connections, while a session there is a server process started for
    // it).
    void Connect() {
        ConnectToServerDatabase(connection_);
        TClaimStore::For(connection_, order_.Database)->UseForClaims(connection_);
    }

    // A standby connects and reads what a run will need before it is sent
    // its entry; false when none came.
    bool StandBy() {
        // A process that served a run stays connected and warm: its
        // session takes the next run's name with the claim.
        if (connection_.Connected())
            return AwaitEntry(order_);
        const std::string standby = "vantor-run:standby:" + std::to_string(::getpid());
        TClaimStore::NameProcessSessions(standby);
        Connect();
        TClaimStore::For(connection_, order_.Database)->NameSession(connection_, standby);
        // The server session reads the company table before a run needs it.
        (void)CompanyIds(connection_);
        // Only a moment saved: a queue that cannot be read now is told by
        // the claim that reads it.
        for (const std::string& database : order_.QueueDatabases)
            IgnoreErrors([&] { TRunQueue(connection_, database).Warm(); });
        return AwaitEntry(order_);
    }

    // Takes the entry's claim (and a company slot), ends what an earlier
    // claimant still has open, and marks the entry running as this
    // process's: nothing when claimed, else the exit status.
    std::optional<int> Claim() {
        app_ = RunProcessName(order_.EntryID, ::getpid());
        // Every server session of this process carries the name, so that all
        // of them can be ended together if the process stops answering.
        TClaimStore::NameProcessSessions(app_);
        if (kept_.Shelf)
            kept_.Shelf->Name(app_);
        if (!connection_.Connected())
            Connect();
        database_ = TCompanyDatabase(connection_, order_.CompanyID, order_.Database).Database();
        queue_.emplace(connection_, database_);
        store_ = &queue_->Store();
        // A process that may serve another run keeps its runs' sessions.
        if (!kept_.Shelf && order_.RunsPerProcess > 1 && (order_.Standby || order_.Report))
            if (const std::string renaming = store_->KeptSessionStatement(); !renaming.empty()) {
                kept_.Shelf.emplace(renaming);
                kept_.Shelf->Name(app_);
            }
        locks_ = store_->Claimant(connection_);
        bool taken = false;
        if (order_.Standby) {
            // The standby's session still has the standby's name: it takes
            // the run's with the claim, in the one wait.
            try {
                taken = locks_->TakeEntry(order_.EntryID, app_);
            } catch (const std::exception&) {
                // A session ended while it waited (an idle limit, a restart
                // of the server): new ones carry the name from the start.
                connection_.SetConnected(false);
                Connect();
                taken = locks_->TakeEntry(order_.EntryID);
            }
        } else {
            taken = locks_->TakeEntry(order_.EntryID);
        }
        if (!taken)
            return kEntryNotClaimed;
        // The limit the queue keeps for the company (its workers' own, which
        // queue limit may have changed since this process started), as the
        // store allows it.
        const std::optional<TRunQueue::TRunLimit> kept = queue_->RunLimit(order_.CompanyID);
        const int limit = store_->RunLimit(kept ? kept->Runs : order_.CompanyLimit);
        if (limit > 0 && !locks_->TakeSlot(order_.CompanyID, limit))
            return kEntryCompanyFull;
        const std::optional<TQueueEntry> read = FenceEarlierClaimant();
        const std::string claimedAt = QueueStamp();
        bool rescued = false;
        if (!queue_->MarkRunning(order_.EntryID, ThisHostName() + " " + std::to_string(::getpid()),
                                 ::getpid(), app_, claimedAt, entry_, &rescued, read))
            return kEntryNotClaimed;
        claimed_ = Clock::now();
        // Due when submitted, or at its not-before time when later (a
        // retry's wait); a run taken over had been claimed long before.
        const double waited =
            StampSeconds(claimedAt) - StampSeconds(std::max(entry_.Submitted, entry_.NotBefore));
        TellWorker(order_,
                   std::string(kReportClaimed) + " " +
                       FloatToText(rescued || std::isnan(waited) ? -1 : std::max(0.0, waited)) +
                       (rescued ? " 1" : " 0"));
        return std::nullopt;
    }

    // Whatever an earlier claimant of the entry still has open on the server
    // (a writer whose claim session alone was lost, whose process may still
    // be there or whose end the server has not noticed) is ended before this
    // try begins, so that it can never commit beside it.
    // The entry as read before, when no fence followed (nothing else was
    // done on the connection since).
    std::optional<TQueueEntry> FenceEarlierClaimant() {
        std::optional<TQueueEntry> found = queue_->Find(order_.EntryID);
        if (!found || found->WorkerApp.empty() || found->WorkerApp == app_)
            return found;
        if (found->State == queue_state::kRunning)
            earlierWorker_ = found->Worker;
        if (!store_->FenceEarlierClaimant(connection_, found->WorkerApp, kFenceWaitSeconds))
            throw Exception("the sessions of the earlier claimant " + found->WorkerApp +
                            " did not end within " + FloatToText(kFenceWaitSeconds) +
                            " s; the run is not taken over now");
        return std::nullopt;
    }

    // The heartbeat goes from the claim on, whatever the process is doing
    // (settling an earlier try, loading the job): a process that answers
    // must never look silent.  It shares the connection, so every use of
    // the connection takes claimLock_ until the heartbeat is stopped.
    void StartHeartbeat() {
        history_.emplace(connection_, database_);
        heartbeat_.emplace(claimLock_, *queue_, order_, app_, *locks_, progress_, [this] {
            if (pastCommit_)
                return false;
            if (entry_.RunKey.empty())
                return true;
            const std::optional<TRunRecord> now = history_->Find(entry_.RunKey);
            return !now || !run_state::IsCommitted(now->State);
        });
        if (store_->CancelAsked(entry_.EntryID)) {
            entry_.CancelRequested = true;
            entry_.LastError = store_->CancelNote(entry_.EntryID);
        }
        if (entry_.CancelRequested)
            entry_.LastError = CancelEndText(entry_.LastError);
    }

    template <class Use> auto Locked(Use&& use) {
        std::lock_guard<std::mutex> guard(claimLock_);
        return use();
    }

    // Where the run stands: an earlier try of this entry may have committed.
    // Settled first, so that even a poison run's last try is recorded; the
    // entry's end when nothing is left to run.
    std::optional<int> SettleEarlierTry() {
        const std::optional<TRunRecord> earlier = Locked([&] {
            history_->EnsureTables();
            std::optional<TRunRecord> found;
            if (entry_.RunKey.empty())
                return found;
            // Waits for the earlier try's transaction if the server still
            // has it.
            found = history_->SettledRun(entry_.RunKey);
            if (found->State == run_state::kStarted &&
                history_->EndUnfinished(entry_.RunKey, run_state::kFailed,
                                        "The run's process ended before the run did"))
                found = history_->Find(entry_.RunKey);
            return found;
        });
        committed_ = earlier && run_state::IsCommitted(earlier->State);
        // A cancel stops the run only before its commit: what committed is
        // finished instead.
        pastCommit_ = committed_;
        if (earlier &&
            (earlier->State == run_state::kDone || earlier->State == run_state::kAbandoned))
            return End(queue_state::kDone, 0, "");
        if (entry_.Deaths >= order_.MaxDeaths)
            return End(queue_state::kFailed, 3,
                       "its worker process died " + std::to_string(entry_.Deaths) +
                           " times in a row while running it (a poison run); not tried again");
        if (entry_.CancelRequested && !committed_)
            return End(queue_state::kCancelled, 4, entry_.LastError);
        return std::nullopt;
    }

    int RunAndConclude() {
        TRunOrder run;
        run.Ids = entry_.Ids;
        run.UserID = entry_.UserID;
        run.Database = entry_.Database;
        run.Resume = committed_;
        // An earlier try left a run of these ids (a try handed back is not
        // counted, but its run stands in the history).
        run.TakeOver = entry_.Tries > 1 || !entry_.RunKey.empty();
        run.ListDocuments = true;
        run.DocumentLimit = 1;
        // The queue shows how far the run is, as a terminal's progress line
        // would: while it runs on a server (on the embedded database the run
        // is its one writer, so the heartbeat does not write), and once it
        // ended.
        run.ProgressFd = progress_.WriteEnd();
        try {
            run.JobParams = ParseJobParams(entry_.JobParams);
        } catch (const std::exception& e) {
            serveAgain_ = true;
            return End(queue_state::kRefused, 2, std::string("bad job parameters: ") + e.what());
        }
        // On a server the run's history goes through the claim's session
        // rather than a server process started for it.
        if (store_->LendsClaimSessionToHistory()) {
            run.Connection = &connection_;
            run.ConnectionLock = &claimLock_;
            // Made sure of a moment ago, on this session.
            run.HistoryTablesMade = true;
            run.HistoryApprovedColumn = Locked([&] { return history_->ApprovedColumnKnown(); });
        }
        run.OnClaimed = [&](const std::string& key) {
            Locked([&] {
                queue_->SetRunKey(entry_.EntryID, app_, key);
                entry_.RunKey = key;
            });
        };
        // A module that is not there (removed while the worker serves, an
        // installation half done) is not the run's fault: the entry waits in
        // the queue with why, and the worker stops taking the batch.
        // The module file as it is before it is loaded: one replaced after
        // this look is taken for changed, never the other way round.
        IgnoreErrors([&] { kept_.Loaded(BatchModuleFile(order_.Modules, entry_.Ids.BatchID)); });
        if (const std::string problem =
                ModuleProblem(order_.Modules, entry_.Ids.BatchID, /*stayLoaded=*/true);
            !problem.empty())
            return StayQueued(problem);
        TRunExecutor execute;
        try {
            execute = ModuleExecutor(BatchModuleFile(order_.Modules, entry_.Ids.BatchID));
        } catch (const std::exception& e) {
            serveAgain_ = true;
            return End(queue_state::kRefused, 2, e.what());
        }
        Say("started " + Describe(entry_) + (committed_ ? ", finishing its approvals" : "") +
            (entry_.Tries > 1 ? ", try " + std::to_string(entry_.Tries) : "") +
            (earlierWorker_.empty() ? "" : ", taking it over from " + earlierWorker_));
        const TRunReport report = RunWithHistory(run, execute);
        heartbeat_.reset();
        // A run that raised, met a fault that may pass (a lost session, a
        // timeout) or does not know its outcome may have left anything
        // behind (a field half reset, a session in a state nobody knows):
        // its process ends after it.  A refusal the job made and recorded
        // (a line it would not receive) is the job's own outcome.
        serveAgain_ = report.Error.empty() && report.Failure != FailureKind::Transient &&
                      report.Failure != FailureKind::OutcomeUnknown &&
                      report.HistoryProblem.empty() && report.NotHere.empty();
        for (const std::string& warning : report.Warnings)
            Say(Describe(entry_) + ": warning: " + warning);
        for (const std::string& value : report.UnmatchedValues)
            Say(Describe(entry_) + ": selection value " + value + " named no order line");
        const int status = RunExitStatus(report, /*dryRun=*/false, run.Resume);
        std::string why = !report.NotHere.empty() ? report.NotHere
                          : report.Refused        ? report.RefusedWhy
                                                  : report.Error;
        const TTryVerdict verdict = JudgeTry(report);
        // A try that is to be made again left something unfinished (an
        // approval that failed after the commit): a fresh process makes it.
        if (verdict.Again)
            serveAgain_ = false;
        if (!verdict.Again)
            return End(verdict.EndState, status,
                       why.empty() && status != 0 ? report.ResultText : why);
        // A run that recovered from the fault by itself said so only in its
        // result text.
        if (why.empty())
            why = Trim(report.ResultText);
        if (entry_.Tries >= order_.MaxRetries + 1)
            return End(queue_state::kFailed, status,
                       why + " (tried " + std::to_string(entry_.Tries) + " times)");
        return TryAgain(why);
    }

    // ---- the conclusions ----

    // The entry's claim is let go (its lock file removed) once the entry
    // says what became of it.
    void LetGo() {
        locks_->ForgetEntry(entry_.EntryID);
        store_->ForgetCancel(entry_.EntryID);
    }

    int End(const char* state, int status, const std::string& why) {
        // Not under claimLock_: the heartbeat's thread may be waiting for it.
        heartbeat_.reset();
        long long receipts = -1, lines = -1;
        progress_.Read(receipts, lines);
        Conclude(connection_, [&] {
            return queue_->End(entry_.EntryID, app_, state, status, why, QueueStamp(), receipts,
                               lines);
        });
        LetGo();
        TellWorker(order_,
                   std::string(kReportEnded) + " " +
                       FloatToText(std::chrono::duration<double>(Clock::now() - claimed_).count()) +
                       " " + std::to_string(receipts) + " " + std::to_string(lines) + " " + state);
        Say(Describe(entry_) + ": " + state + (why.empty() ? "" : ": " + why) + " (exit " +
            std::to_string(status) + ")");
        return kEntryHandled;
    }

    int TryAgain(const std::string& why) {
        const double delay = RetryDelay(entry_.Tries);
        Conclude(connection_, [&] {
            return queue_->Requeue(entry_.EntryID, app_, QueueStamp(0, delay), why,
                                   TRunQueue::TRequeue::Retry);
        });
        LetGo();
        TellWorker(order_, kReportRetry);
        Say(Describe(entry_) + ": will be tried again in " + std::to_string(delay).substr(0, 4) +
            " s: " + why);
        return kEntryHandled;
    }

    int StayQueued(const std::string& problem) {
        heartbeat_.reset();
        Conclude(connection_, [&] {
            return queue_->Requeue(entry_.EntryID, app_, "", problem,
                                   TRunQueue::TRequeue::HandBack);
        });
        LetGo();
        TellWorker(order_, std::string(kReportNoModule) + " " + entry_.Ids.BatchID + " " +
                               OneLine(problem));
        Say(Describe(entry_) + ": stays queued: " + problem);
        return kEntryNoModule;
    }

    TEntryOrder& order_;
    TKeptProcess& kept_;
    // The process's, kept from entry to entry: it outlives everything here.
    TQvADOConnection& connection_;
    bool serveAgain_ = false;
    std::string app_;
    std::string database_;
    std::optional<TRunQueue> queue_;
    TClaimStore* store_ = nullptr;
    std::unique_ptr<TClaimantLocks> locks_;
    TQueueEntry entry_;
    Clock::time_point claimed_{};
    std::string earlierWorker_;
    bool committed_ = false;
    std::mutex claimLock_;
    std::atomic<bool> pastCommit_{false};
    std::optional<TRunHistory> history_;
    TProgressPipe progress_;
    // Last: it stops before anything it reads goes.
    std::optional<THeartbeat> heartbeat_;
};

// Whether a process that served an entry cleanly serves another one (as a
// standby: told it on standard input), or ends to be replaced by a fresh one.
bool ServesAgain(const TEntryOrder& order, const TKeptProcess& kept) {
    if (!order.Standby && !order.Report)
        return false;
    if (kept.Served >= order.RunsPerProcess)
        return false;
    if (order.ProcessMegabytes > 0) {
        const long long resident = ResidentBytes();
        if (static_cast<double>(resident) > order.ProcessMegabytes * 1024 * 1024) {
            Say("a run process holds " + FloatToText(std::round(resident / 1048576.0)) +
                " MB after " + std::to_string(kept.Served) + " run(s), above its bound of " +
                FloatToText(order.ProcessMegabytes) + " MB: it ends, and a fresh one serves");
            return false;
        }
    }
    return kept.ChangedModule().empty();
}

} // namespace

int ServeEntry(const TEntryOrder& given) {
    TKeptProcess kept;
    for (;;) {
        TEntryOrder order = given;
        if (kept.Served > 0) {
            // Its next entry comes on standard input, as a standby's does.
            order.Standby = true;
            order.EntryID.clear();
            order.CompanyID.clear();
            order.Database.clear();
        }
        int status = kEntryFault;
        bool again = false;
        try {
            // Everything of the entry (its claim and slot included) goes
            // before the worker hears that the process is free again.
            TRunProcess process(order, kept);
            status = process.Serve();
            again = process.MayServeAgain();
        } catch (const std::exception& e) {
            // However early it failed, its worker hears why and counts it
            // against the entry, so that a failure that repeats is backed off
            // rather than started again at once.
            const std::string why = OneLine(e.what());
            Say((order.EntryID.empty() ? std::string("a standby run process")
                                       : "entry " + order.EntryID) +
                ": " + why);
            TellWorker(order, std::string(kReportFailed) + " " + why);
            return kEntryFault;
        }
        if (!again || !ServesAgain(order, kept))
            return status;
        TellWorker(order, std::string(kReportReady) + " " + std::to_string(status));
    }
}

} // namespace vantor
