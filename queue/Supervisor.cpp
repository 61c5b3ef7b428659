// The worker: watches the queues of its companies and hands each run it
// may start to a run process of its own (RunProcess.cpp), keeps standbys
// ready for the next runs, records what a run process that ended left
// unsaid, fences the silent ones, and drains or hands back on a stop.
// Each event it waits for (a look at the queue being due, a wake-up from
// the server, a signal, a run process's end) has one handler; NextWait()
// says how long it may sleep until the next.
#include "ChildProcess.h"
#include "ClaimStore.h"
#include "Fencer.h"
#include "Journal.h"
#include "MetricsServer.h"
#include "RetryPolicy.h"
#include "RunQueue.h"
#include "ServiceManager.h"
#include "ServingChecks.h"
#include "StandbyPool.h"
#include "StopSignals.h"
#include "Worker.h"
#include "WorkerMetrics.h"
#include "batch/RunHistory.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "run/CompanyDatabase.h"
#include "run/ModuleRun.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <locale>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace vantor {

namespace {

using Clock = std::chrono::steady_clock;

struct TCompany {
    std::string ID;
    std::string Database;
    // Where its queue's claims, signs of life and cancels live.
    std::unique_ptr<TClaimStore> Store;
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
    // It concluded its entry and waits for the next (the status it would
    // have ended with).
    std::optional<int> Ready;
    // Its socket said all it will: not polled again.
    bool Hung = false;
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

constexpr auto kRecheckDelay = std::chrono::milliseconds(50);

// How often a worker reads its companies' run limits again.
constexpr auto kLimitsEvery = std::chrono::seconds(5);

// How often a batch whose module could not be loaded is looked at again.
constexpr auto kModuleRecheck = std::chrono::seconds(30);

// How often a worker serving metrics reads the queue's figures.
constexpr auto kFiguresEvery = std::chrono::seconds(2);

// The longest wait between two looks at a server that is away (and longer
// only when the poll is).
constexpr auto kAwayWaitMost = std::chrono::seconds(2);

// How long a worker with every slot taken sleeps between looks, when
// nothing else is due sooner.
constexpr auto kFullWait = std::chrono::milliseconds(1000);

class TSupervisor {
public:
    explicit TSupervisor(const TWorkerOptions& options)
        : o_(options), standbys_(StandbyTarget(options.Slots),
                                 static_cast<std::size_t>(options.Slots), signals_.Old()) {}

    int Run() {
        Connect();
        StartServing();
        for (;;) {
            service_.Alive();
            OnChildrenEnded();
            if (draining_ && children_.empty())
                break;
            if (draining_ && Clock::now() >= drainUntil_) {
                HandBack();
                break;
            }
            // Also with every slot taken: a run process of this worker that
            // stopped answering is fenced by the same look.
            if (!draining_ && Clock::now() >= nextScan_)
                OnLookDue();
            if (metricsServer_)
                OnFiguresDue();
            standbys_.Keep(draining_, StandbyArgs());
            Wait(NextWait());
            if (stopped_)
                return 0;
        }
        // What the last run processes left to be said, once more.
        Settle();
        Say("stopped");
        return 0;
    }

private:
    void StartServing() {
        std::vector<std::string> ids;
        for (const TCompany& c : companies_)
            ids.push_back(c.ID);
        metrics_.emplace(ids, o_.Slots, 0);
        metrics_->SetServer(server_);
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
    }

    // ---- the events ----

    // The run processes that ended or are free for another run, and what
    // they left to be recorded.
    void OnChildrenEnded() {
        Reap();
        TakeBackReady();
        Settle();
    }

    // What a run process said (its socket has lines to read).
    void OnChildSaid(pid_t pid, short revents) {
        const auto it = children_.find(pid);
        if (it == children_.end())
            return;
        TakeReports(it->second);
        if (revents & (POLLHUP | POLLERR))
            it->second.Hung = true;
    }

    void OnLookDue() {
        Clock::duration wait = Poll();
        try {
            if (!control_)
                Connect();
            Scan();
            // Said once the queue was looked at on the server connected to
            // again: of a set of servers, which one serves now.
            if (reconnectedAfter_)
                Say("the queue is looked at again on " + ServerShown() + ", " +
                    Text(*reconnectedAfter_) + " s after the server was lost" +
                    (lookFailures_ > 0 ? ", " + std::to_string(lookFailures_) + " failed look(s)"
                                       : std::string()) +
                    (listening_ ? ", woken by the server again" : ""));
            else if (lookFailures_ > 0)
                Say("the queue is looked at again after " + std::to_string(lookFailures_) +
                    " failed look(s), " +
                    Text(std::chrono::duration<double>(Clock::now() - firstFailedLook_).count()) +
                    " s since the first" + (listening_ ? ", woken by the server again" : ""));
            reconnectedAfter_.reset();
            lookFailures_ = 0;
        } catch (const std::exception& e) {
            // A server that is away (a failover under way, a restart) is
            // asked again after a growing wait, said once and then now and
            // then; the wait stays short, since its new primary is to be
            // served as soon as it takes writes.
            if (lookFailures_++ == 0)
                firstFailedLook_ = Clock::now();
            if (lookFailures_ == 1 || lookFailures_ % 10 == 0)
                Say(std::string("cannot look at the queue: ") + e.what() + "; trying again");
            wait = std::min<Clock::duration>(Poll() * (1 << std::min(lookFailures_ - 1, 4)),
                                             std::max<Clock::duration>(Poll(), kAwayWaitMost));
            Disconnect();
        }
        nextScan_ = Clock::now() + wait;
        // A run whose process just died or was fenced is free once the
        // server has ended that process's session, a moment later: looked
        // at again then rather than a whole poll on.
        if (recheckAt_) {
            nextScan_ = std::min(nextScan_, *recheckAt_);
            recheckAt_.reset();
        }
    }

    // What the run processes said so far (a claim is seen while its run
    // goes on), and the queue's figures when they are due.
    void OnFiguresDue() {
        if (Clock::now() >= nextFigures_)
            ReadFigures();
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

    void OnWakeUp() {
        try {
            if (control_->Session().TakeNotifications())
                nextScan_ = Clock::now();
        } catch (const std::exception& e) {
            Say(std::string("the wake-up from the server is lost (") + e.what() +
                "); looking every " + Text(o_.PollSeconds) + " s until it is back");
            Disconnect();
        }
    }

    void OnSignals() {
        for (int s : signals_.Take()) {
            if (s == SIGCHLD) {
                // A slot came free: look again at once.
                nextScan_ = Clock::now();
                continue;
            }
            if (!draining_) {
                draining_ = true;
                drainUntil_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(o_.DrainSeconds));
                const std::string stopping =
                    "stopping: no new runs; waiting for " + std::to_string(children_.size()) +
                    " running run(s) (a second signal hands them back now)";
                Say(stopping);
                service_.Stopping(stopping);
                metrics_->SetDraining();
            } else {
                HandBack();
                Reap();
                Settle();
                Say("stopped");
                stopped_ = true;
                return;
            }
        }
    }

    // How long the worker may sleep before something is due: a look at the
    // queue, the end of a drain, the watchdog, a settle to try again, a
    // standby to start.
    std::chrono::milliseconds NextWait() const {
        using std::chrono::milliseconds;
        const auto now = Clock::now();
        const auto until = [&](Clock::time_point t) {
            return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(t - now));
        };
        milliseconds wait = until(nextScan_);
        if (draining_)
            wait = std::max(
                milliseconds(0),
                std::min(wait, std::chrono::duration_cast<milliseconds>(drainUntil_ - now) +
                                   milliseconds(1)));
        else if (children_.size() >= static_cast<std::size_t>(o_.Slots))
            wait = kFullWait;
        // The watchdog hears from the loop at least this often.
        if (service_.AliveEvery())
            wait = std::min(wait, *service_.AliveEvery());
        for (const TSettle& settle : settles_)
            wait = std::min(wait, until(settle.NextTry));
        if (const std::optional<Clock::time_point> start = standbys_.NextStart(draining_))
            wait = std::min(wait, until(*start));
        // A run process that said it is free (read with the figures) is
        // taken back at once.
        if (std::any_of(children_.begin(), children_.end(),
                        [](const auto& c) { return c.second.Ready.has_value(); }))
            wait = milliseconds(0);
        return wait;
    }

    // Sleeps at most wait, and hands what came to its handler.  The run
    // processes' sockets are watched too: one that concluded its entry and
    // waits for the next says so there, and its slot is free at once.
    void Wait(std::chrono::milliseconds wait) {
        std::vector<pollfd> fds = {{signals_.Fd(), POLLIN, 0}, {-1, POLLIN, 0}};
        if (control_ && listening_)
            IgnoreErrors([&] { fds[1].fd = control_->Session().NotificationSocket(); });
        std::vector<pid_t> said;
        for (const auto& [pid, child] : children_)
            if (!child.Hung && child.Socket.Fd() >= 0) {
                fds.push_back({child.Socket.Fd(), POLLIN, 0});
                said.push_back(pid);
            }
        const int ready =
            ::poll(fds.data(), static_cast<nfds_t>(fds.size()), static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR)
            throw Exception(std::string("poll: ") + std::strerror(errno));
        if (ready <= 0)
            return;
        for (std::size_t n = 0; n < said.size(); ++n)
            if (fds[2 + n].revents)
                OnChildSaid(said[n], fds[2 + n].revents);
        if (fds[1].fd >= 0 && fds[1].revents)
            OnWakeUp();
        if (fds[0].revents)
            OnSignals();
    }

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
        if (control_ && !lostAt_)
            lostAt_ = Clock::now();
        listening_ = false;
        control_.reset();
        if (metrics_)
            metrics_->SetServer("");
    }

    // The server connected to, as the journal names it.
    std::string ServerShown() const { return server_.empty() ? "the server" : server_; }

    void Connect() {
        auto connection = std::make_unique<TQvADOConnection>();
        ConnectToServerDatabase(*connection);
        if (companies_.empty()) {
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
                c.Store = TClaimStore::For(*connection, c.Database);
                companies_.push_back(std::move(c));
            }
            TQvADOConnection other;
            ConnectToServerDatabase(other);
            if (std::string problem = Store().SharedSessionProblem(*connection, other);
                !problem.empty())
                throw EQueueOrder("Cannot serve: " + problem);
            for (const TCompany& c : companies_)
                TRunQueue(*connection, c.Database).EnsureTables();
            AgreeLimits(*connection);
            // Refused once, at the start, rather than found by every run.
            std::vector<TServedDatabase> served;
            for (const TCompany& c : companies_)
                served.push_back({c.ID, c.Database, c.Store.get()});
            if (std::string problem = WriteProblem(*connection, served); !problem.empty())
                throw EQueueOrder("Cannot serve: " + problem);
            CheckModules(*connection);
        } else {
            // Connected again (the server restarted, or the set's primary
            // changed): the server must take writes before a run is
            // started from it; a standby promoted a moment ago may not yet.
            std::vector<TServedDatabase> served;
            for (const TCompany& c : companies_)
                served.push_back({c.ID, c.Database, c.Store.get()});
            if (std::string problem = WriteProblem(*connection, served); !problem.empty())
                throw Exception("not serving yet: " + problem);
        }
        listening_ = Store().Listen(*connection);
        server_ = connection->Session().ServerAddress();
        control_ = std::move(connection);
        if (metrics_ && lostAt_) {
            const double outage = std::chrono::duration<double>(Clock::now() - *lostAt_).count();
            metrics_->Reconnected(server_, outage);
            reconnectedAfter_ = outage;
        }
        lostAt_.reset();
    }

    // The claim store of the server every company's database is on (the
    // one its claims, wake-ups and sessions are asked about).
    TClaimStore& Store() { return *companies_.front().Store; }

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
            if (standbys_.Reaped(pid, status,
                                 std::max<Clock::duration>(Poll(), std::chrono::seconds(1))))
                continue;
            auto it = children_.find(pid);
            if (it == children_.end())
                continue;
            TChild child = std::move(it->second);
            children_.erase(it);
            TakeReports(child);
            Concluded(pid, child, status);
        }
    }

    // The run processes that concluded their entries and wait for the next:
    // ready again as standbys that have their module loaded, their entries
    // settled as their ends would have been.
    void TakeBackReady() {
        for (auto it = children_.begin(); it != children_.end();) {
            if (!it->second.Ready) {
                ++it;
                continue;
            }
            const pid_t pid = it->first;
            TChild child = std::move(it->second);
            it = children_.erase(it);
            if (Settled(child, *child.Ready))
                standbys_.Adopt(pid, std::move(child.Socket));
            nextScan_ = Clock::now();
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
            if (Settled(child, code))
                return;
            switch (code) {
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

    // A run process's end (or its word that it is ready for another entry)
    // that leaves nothing for the worker to record: true when status says
    // so.
    bool Settled(const TChild& child, int status) {
        switch (status) {
        case kEntryHandled:
            companies_[child.Company].EarlyFailures = 0;
            entryBackoff_.erase(child.EntryID);
            return true;
        case kEntryNotClaimed:
            return true;
        case kEntryCompanyFull:
            companies_[child.Company].FullUntil = Clock::now() + Poll();
            return true;
        default:
            return false;
        }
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
            std::string why =
                CancelEndText(e->CancelRequested ? e->LastError : c.Store->CancelNote(s.EntryID));
            // What committed before the cancel reached it stays: a later try
            // finishes it as a resume would.
            bool committed = false;
            if (!e->RunKey.empty()) {
                TRunHistory history(*control_, c.Database);
                if (!history.EndUnfinished(e->RunKey, run_state::kCancelled, "Cancelled: " + why))
                    if (const std::optional<TRunRecord> run = history.Find(e->RunKey))
                        committed = run_state::IsCommitted(run->State);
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
            c.Store->ForgetCancel(s.EntryID);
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
                const bool silent = c.Store->Silent(e, o_.LeaseSeconds, staleBefore);
                // A run that is heard from is left as it is, whoever holds
                // it: its claim is asked after only once it is silent (on a
                // server a look at the claims is a wait for each run).
                if (!silent)
                    continue;
                const long long holder = c.Store->Holder(*control_, e.EntryID);
                if (holder == 0) {
                    // Ours: its process has not claimed it yet, or just ended
                    // and is being settled.  Another worker's process that
                    // ended is settled by that worker, which knows why it
                    // ended: taken over (as a death) only once silent.
                    if (!ours && !Settling(e.EntryID) && !BackedOff(e.EntryID) && Free() > 0)
                        Start(e, i);
                    // A process of ours still there whose claim went with its
                    // connection, and silent since: it is fenced as one that
                    // holds its claim would be, and the run taken over.
                    if (ours)
                        for (const auto& [pid, child] : children_)
                            if (child.EntryID == e.EntryID && pid == e.WorkerPid) {
                                c.Store->Fence(*control_, e.WorkerApp, 0);
                                ::kill(pid, SIGKILL);
                                recheckAt_ = Clock::now() + kRecheckDelay;
                            }
                    continue;
                }
                int ended = 0;
                const bool first = fencer_.Fence(*c.Store, *control_, e, holder, ended);
                recheckAt_ = Clock::now() + kRecheckDelay;
                if (first) {
                    metrics_->Fenced(i);
                    Say(Describe(e) + ": its run process " + e.Worker + " said nothing for " +
                        Text(o_.LeaseSeconds) + " s; fenced (" + std::to_string(ended) + " " +
                        c.Store->FencedWhat() + ")");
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
        const int limit = c.Store->RunLimit(c.Limit);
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
        TStartedChild started = standbys_.Hand(e.EntryID + " " + e.Ids.CompanyID + " " +
                                               companies_[company].Database + "\n");
        if (started.Pid == 0) {
            std::vector<std::string> args = RunArgs();
            args.insert(args.end(),
                        {"--entry", e.EntryID, "--company", e.Ids.CompanyID, "--report"});
            started = StartChild(args, signals_.Old());
            if (started.Pid == 0) {
                Say("cannot start a run process: " + started.Problem);
                return;
            }
        }
        TChild child;
        child.EntryID = e.EntryID;
        child.Company = company;
        child.Started = Clock::now();
        child.Described = Describe(e);
        child.Socket = std::move(started.Socket);
        child.Tries = e.Tries;
        children_[started.Pid] = std::move(child);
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
            } else if (what == kReportReady) {
                int status = -1;
                if (words >> status)
                    child.Ready = status;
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

    // A standby's command line: it may be sent runs of any company served.
    std::vector<std::string> StandbyArgs() const {
        std::vector<std::string> args = RunArgs();
        args.push_back("--standby");
        std::set<std::string> databases;
        for (const TCompany& c : companies_)
            if (databases.insert(c.Database).second)
                args.insert(args.end(), {"--queue-database", c.Database});
        return args;
    }

    // One ready for the next run, and one behind it for runs that come back
    // to back; each holds a server session while it waits.
    static std::size_t StandbyTarget(int slots) {
        return static_cast<std::size_t>(std::clamp(slots, 1, 2));
    }

    std::vector<std::string> RunArgs() const {
        std::vector<std::string> args = {o_.Program,
                                         "worker-run",
                                         "--company-limit",
                                         std::to_string(o_.CompanyLimit),
                                         "--max-deaths",
                                         std::to_string(o_.MaxDeaths),
                                         "--max-retries",
                                         std::to_string(o_.MaxRetries),
                                         "--lease",
                                         FloatToText(o_.LeaseSeconds),
                                         "--runs-per-process",
                                         std::to_string(o_.RunsPerProcess),
                                         "--process-memory",
                                         FloatToText(o_.ProcessMegabytes)};
        args.insert(args.end(), o_.PassOn.begin(), o_.PassOn.end());
        return args;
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
    TStopSignals signals_;
    TServiceManager service_;
    std::unique_ptr<TQvADOConnection> control_;
    bool listening_ = false;
    bool draining_ = false;
    Clock::time_point drainUntil_{};
    // A second stop signal handed the runs back: the worker is done.
    bool stopped_ = false;
    Clock::time_point nextScan_{};
    // Looks in a row that failed (the server away), since when.
    int lookFailures_ = 0;
    // The server ("host:port") of the worker's session, when it last
    // connected; when the session was lost, while it is; and how long the
    // last loss lasted, until the journal said so.
    std::string server_;
    std::optional<Clock::time_point> lostAt_;
    std::optional<double> reconnectedAfter_;
    Clock::time_point firstFailedLook_{};
    std::vector<TCompany> companies_;
    std::size_t next_ = 0;
    std::map<pid_t, TChild> children_;
    TStandbyPool standbys_;
    TFencer fencer_;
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
};

} // namespace

int RunWorker(const TWorkerOptions& options) {
    TSupervisor supervisor(options);
    return supervisor.Run();
}

} // namespace vantor
