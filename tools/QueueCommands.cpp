#include "QueueCommands.h"

#include "ProgramSetup.h"

#include "CommandLine.h"
#include "QueueOutput.h"
#include "platform/AtomicFile.h"
#include "platform/Instant.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "queue/ListenAddress.h"
#include "queue/WorkerMetrics.h"
#include "run/CompanyDatabase.h"
#include "run/JobParams.h"
#include "run/RunOutput.h"
#include "support/Utils.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace vantor {

namespace {

// Formats a limit for an error message. The classic locale keeps the point as decimal sign and
// adds no digit grouping; the stream's default six significant digits suit limits such as 0.01 or
// 86400, while 1000000 would come out as 1e+06.
std::string Shown(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

// Makes a range check for a number option. By CLI11's convention an empty return accepts the text
// and anything else is the error shown. The limits and unit are captured by value because the
// validator is kept long after this call returns.
CLI::Validator Amount(double low, double high, const std::string& unit) {
    return CLI::Validator(
        [low, high, unit](std::string& text) -> std::string {
            // Read without the locale: "0.5" is half a second everywhere.
            double value = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), value);
            // The whole text must be consumed, so "5s" fails: parsing stops at the "s". The range
            // test is written as a negation so that "nan", which from_chars accepts, is refused as
            // well, since its comparisons are false.
            if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
                !(value >= low && value <= high))
                return "must be a number of " + unit + " from " + Shown(low) + " to " + Shown(high);
            return {};
        },
        "");
}

CLI::Validator Seconds(double low, double high) {
    return Amount(low, high, "seconds");
}

std::string OsUser() {
    return LoginName();
}

// The company's queue, reached through the server profile.
// A company's queue: its database opened as every command opens it.
struct TQueueAt {
    TCompanyDatabase Company;
    TQvADOConnection& Connection;
    std::string Database;
    // Optional because the queue can be constructed only after the connection is open and the
    // company's database name is known.
    std::optional<TRunQueue> Queue;

    TQueueAt(const std::string& companyId, bool make)
        : Company(companyId), Connection(Company.Connection()), Database(Company.Database()) {
        Queue.emplace(Connection, Database);
        if (make)
            Queue->EnsureTables();
    }
};

int Submit(TQueueCommandLine& c) {
    if (!IsPlainName(c.BatchID))
        throw UsageError("BATCHID \"" + ReplaceInvalidUtf8(c.BatchID) +
                         "\" is not a plain name (letters, digits and _ only)");
    c.Order.Ids.BatchID = c.BatchID;
    std::string params = !c.JobParams.empty()       ? c.JobParams
                         : !c.JobParamsFile.empty() ? ReadWholeFile(c.JobParamsFile)
                                                    : "[]";
    try {
        // Refused now, not when a worker takes it: the submitter is there
        // to be told.
        ParseJobParams(params);
        if (!c.NotBefore.empty())
            c.Order.NotBefore = ParseQueueTime(c.NotBefore);
    } catch (const EConvertError& e) {
        throw UsageError(e.what());
    }
    c.Order.JobParams = params;
    if (c.Order.UserID.empty())
        c.Order.UserID = OsUser();
    UseRegistry(c.Registry);
    TQueueAt at(c.Order.Ids.CompanyID, /*make=*/true);
    if (c.Order.Database.empty())
        c.Order.Database = at.Database;
    const TSubmitted submitted = at.Queue->Submit(c.Order);
    const TQueueEntry& e = submitted.Entry;
    if (c.Json) {
        TJson o;
        o["existing"] = submitted.Existing;
        o["why"] = JsonText(submitted.Why);
        o["entry"] = EntryJson(e, c.Utc);
        std::cout << JsonLine(o) << "\n";
        return 0;
    }
    // The why names the state the entry stands in; said once.
    if (submitted.Existing)
        std::cout << "Already queued: " << RunName(e) << " of company " << e.Ids.CompanyID
                  << " as entry " << e.EntryID << " (" << submitted.Why << "); nothing was added\n";
    else
        std::cout << "Queued:       " << RunName(e) << " of company " << e.Ids.CompanyID
                  << " as entry " << e.EntryID
                  << (e.NotBefore.empty() ? "" : ", not before " + TextTime(e.NotBefore, c.Utc))
                  << "\n";
    std::vector<std::string> see = {"vantor-batch", "queue", "--company", e.Ids.CompanyID};
    if (!c.Registry.empty())
        see.insert(see.end(), {"--registry", c.Registry});
    std::cout << "See it with:  " << ShellCommand(see) << "\n";
    return 0;
}

int Worker(TQueueCommandLine& c) {
    UseRegistry(c.Registry);
    TWorkerOptions& o = c.WorkerOptions;
    o.CompanyLimitGiven = c.WorkerCompanyLimit && c.WorkerCompanyLimit->count() > 0;
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        throw Exception("Cannot find this program's own file to start run processes");
    o.Program.assign(self, static_cast<std::size_t>(n));
    if (!c.Registry.empty())
        o.PassOn.insert(o.PassOn.end(), {"--registry", c.Registry});
    if (!c.Modules.empty())
        o.PassOn.insert(o.PassOn.end(), {"--modules", c.Modules});
    o.Modules = c.Modules;
    return RunWorker(o);
}

int WorkerRun(TQueueCommandLine& c) {
    if (!c.Entry.Standby && (c.Entry.EntryID.empty() || c.Entry.CompanyID.empty()))
        throw Exception("worker-run needs --entry and --company, or --standby");
    UseRegistry(c.Registry);
    c.Entry.Modules = c.Modules;
    return ServeEntry(c.Entry);
}

TQueueView ViewOf(TQueueAt& at, const std::string& companyId, int recent, bool withLogs) {
    TQueueView v;
    v.Company = companyId;
    const std::vector<TQueueEntry> live =
        at.Queue->List(companyId, {queue_state::kQueued, queue_state::kRunning});
    v.Unreadable = at.Queue->Unreadable();
    for (const TQueueEntry& e : live) {
        ++v.Counts[e.State];
        if (e.State == queue_state::kQueued)
            v.Oldest = std::max(v.Oldest, AgeOf(e.Submitted));
        (e.State == queue_state::kRunning ? v.Running : v.Queued).push_back(e);
    }
    // Oldest first: in the order the workers take them, ties aside.
    std::reverse(v.Queued.begin(), v.Queued.end());
    std::vector<TQueueEntry> ended = at.Queue->List(
        companyId, {queue_state::kDone, queue_state::kRolledBack, queue_state::kFailed,
                    queue_state::kRefused, queue_state::kCancelled});
    for (const TQueueEntry& e : ended)
        ++v.Counts[e.State];
    std::sort(ended.begin(), ended.end(),
              [](const TQueueEntry& a, const TQueueEntry& b) { return a.Ended > b.Ended; });
    if (ended.size() > static_cast<std::size_t>(recent))
        ended.resize(static_cast<std::size_t>(recent));
    v.Recent = std::move(ended);
    if (withLogs) {
        TRunHistory history(at.Connection, at.Database);
        for (const TQueueEntry& e : v.Recent)
            if (!e.RunKey.empty())
                // A history that cannot be read leaves the page without links.
                IgnoreErrors([&] {
                    if (const std::optional<TRunRecord> run = history.Find(e.RunKey);
                        run && !run->LogFile.empty())
                        v.LogFiles[e.EntryID] = run->LogFile;
                });
    }
    return v;
}

// The company given, or every company of the installation.
std::vector<std::string> CompaniesOf(const TQueueCommandLine& c) {
    TQvADOConnection connection;
    ConnectToServerDatabase(connection);
    return CompaniesToServe(connection, c.Company.empty() ? std::vector<std::string>{}
                                                          : std::vector<std::string>{c.Company});
}

int Prune(TQueueCommandLine& c) {
    if (c.OlderThanDays < 0)
        throw UsageError("queue prune needs --older-than DAYS");
    if (c.Watch > 0 || !c.Html.empty())
        throw UsageError(std::string(c.Watch > 0 ? "--watch" : "--html") +
                         " shows the queue; it is not for queue prune");
    UseRegistry(c.Registry);
    const std::string before = QueueStamp(0, -c.OlderThanDays * 86400);
    TJson json;
    json["endedBefore"] = JsonTime(before, c.Utc);
    json["dryRun"] = c.DryRun;
    json["companies"] = TJson::array();
    for (const std::string& company : CompaniesOf(c)) {
        TQueueAt at(company, /*make=*/false);
        const long long removed =
            at.Queue->HasTables() ? at.Queue->Prune(company, before, c.DryRun) : 0;
        // What run processes that were killed left behind for entries that
        // ended (the embedded engine's lock files).
        if (at.Queue->HasTables() && !c.DryRun) {
            std::vector<std::string> live;
            for (const TQueueEntry& e :
                 at.Queue->List("", {queue_state::kQueued, queue_state::kRunning}))
                live.push_back(e.EntryID);
            at.Queue->Store().Sweep(live);
        }
        json["companies"].push_back({{"company", company}, {"removed", removed}});
        if (!c.Json)
            std::cout << "Company " << company << ": " << (c.DryRun ? "would remove " : "removed ")
                      << removed << " queue entr" << (removed == 1 ? "y" : "ies")
                      << " that ended before " << TextTime(before, c.Utc)
                      << (c.DryRun ? " (nothing was removed)"
                                   : " (their runs stay in the run history)")
                      << "\n";
    }
    if (c.Json)
        std::cout << JsonLine(json) << "\n";
    return 0;
}

// queue limit [RUNS] --company ID: the company's run limit over every
// worker, shown or changed (its workers read it again within seconds).
int Limit(TQueueCommandLine& c) {
    if (c.Company.empty())
        throw UsageError("queue limit needs --company ID");
    if (c.OlderThanDays >= 0 || c.DryRun || c.Watch > 0 || !c.Html.empty())
        throw UsageError("queue limit takes RUNS and --company only");
    UseRegistry(c.Registry);
    TQueueAt at(c.Company, c.LimitRuns >= 0);
    if (c.LimitRuns >= 0)
        at.Queue->SetRunLimit(c.Company, c.LimitRuns, LoginName() + " (queue limit)");
    const std::optional<TRunQueue::TRunLimit> limit =
        at.Queue->HasTables() ? at.Queue->RunLimit(c.Company) : std::nullopt;
    if (c.Json) {
        TJson o;
        o["company"] = c.Company;
        o["limit"] = limit ? TJson(limit->Runs) : TJson();
        o["setBy"] = limit ? TJson(limit->SetBy) : TJson();
        o["setAt"] = limit ? JsonTime(limit->SetAt, c.Utc) : TJson();
        std::cout << JsonLine(o) << "\n";
        return 0;
    }
    if (!limit || limit->Runs == 0)
        std::cout << "Company " << c.Company << ": no run limit"
                  << (limit
                          ? " (set by " + limit->SetBy + ", " + TextTime(limit->SetAt, c.Utc) + ")"
                          : std::string())
                  << "\n";
    else
        std::cout << "Company " << c.Company << ": at most " << limit->Runs
                  << " run(s) at once over every worker (set by " << limit->SetBy << ", "
                  << TextTime(limit->SetAt, c.Utc) << ")\n";
    if (c.LimitRuns >= 0)
        std::cout << "Its workers keep it within seconds; a worker started with another "
                     "--company-limit is refused.\n";
    return 0;
}

int Queue(TQueueCommandLine& c) {
    if (c.QueueAction == "limit")
        return Limit(c);
    if (c.LimitRuns >= 0)
        throw UsageError("RUNS is for queue limit");
    if (!c.QueueAction.empty())
        return Prune(c);
    if (c.OlderThanDays >= 0 || c.DryRun)
        throw UsageError(std::string(c.DryRun ? "--dry-run" : "--older-than") +
                         " is for queue prune");
    UseRegistry(c.Registry);
    for (;;) {
        const std::vector<std::string> companies = CompaniesOf(c);
        TJson json;
        json["companies"] = TJson::array();
        std::vector<TQueueView> views;
        for (const std::string& company : companies) {
            TQueueAt at(company, /*make=*/false);
            // Reading never makes tables: a company nobody submitted to has
            // an empty queue.
            const bool has = at.Queue->HasTables();
            if (c.Json) {
                TJson one;
                one["company"] = company;
                one["entries"] = TJson::array();
                one["unreadable"] = TJson::array();
                if (has) {
                    for (const TQueueEntry& e : at.Queue->List(company, {}))
                        one["entries"].push_back(EntryJson(e, c.Utc));
                    for (const auto& [entry, why] : at.Queue->Unreadable())
                        one["unreadable"].push_back({{"entry", entry}, {"why", why}});
                }
                json["companies"].push_back(std::move(one));
            } else if (!c.Html.empty()) {
                if (has) {
                    views.push_back(ViewOf(at, company, c.Recent, true));
                } else {
                    views.emplace_back();
                    views.back().Company = company;
                }
            } else if (has) {
                PrintQueue(ViewOf(at, company, c.Recent, false), c.Utc);
            } else {
                std::cout << "Company " << company << ": nothing was ever queued\n";
            }
        }
        if (c.Json)
            std::cout << JsonLine(json) << "\n";
        if (!c.Html.empty()) {
            // Whole or not at all: a page being rewritten is never seen half.
            AtomicFileWriter file(c.Html);
            file.Write(QueuePageHtml(views, QueueStamp(), c.Utc));
            file.Commit();
            std::cout << "Queue of " << views.size() << " compan"
                      << (views.size() == 1 ? "y" : "ies") << " written to " << c.Html << "\n";
        }
        if (c.Watch <= 0)
            return 0;
        std::cout << std::flush;
        std::this_thread::sleep_for(std::chrono::duration<double>(c.Watch));
        if (!c.Json && ::isatty(STDOUT_FILENO))
            std::cout << "\x1b[H\x1b[2J";
        else
            std::cout << "\n";
    }
}

int Cancel(TQueueCommandLine& c) {
    UseRegistry(c.Registry);
    TQueueAt at(c.Company, /*make=*/false);
    // Nothing to cancel is a refusal (exit status 4), as for abandon and
    // resume; an unknown company stays a usage error.
    if (!at.Queue->HasTables())
        throw RefusedError("nothing was ever queued for company " + c.Company);
    std::vector<std::string> entries;
    if (!c.EntryID.empty()) {
        entries.push_back(c.EntryID);
    } else {
        if (c.Order.Ids.QueueID.empty())
            throw UsageError("name the run: ENTRY, or --queue (and --run)");
        TRunIds ids = c.Order.Ids;
        ids.CompanyID = c.Company;
        for (const TQueueEntry& e : at.Queue->FindByIds(ids))
            if (!IsEndedState(e.State))
                entries.push_back(e.EntryID);
        if (entries.empty())
            throw RefusedError("no queued or running run " + ids.QueueID +
                               (ids.RunID.empty() ? "" : "/" + ids.RunID) + " of company " +
                               c.Company);
    }
    const std::string user = c.Order.UserID.empty() ? OsUser() : c.Order.UserID;
    TJson json;
    json["entries"] = TJson::array();
    for (const std::string& id : entries) {
        try {
            const bool ended = at.Queue->Cancel(id, user);
            json["entries"].push_back({{"entry", id}, {"cancelled", ended}, {"stopping", !ended}});
            if (c.Json)
                continue;
            if (ended)
                std::cout << "Cancelled:    entry " << id << " (it had not started)\n";
            else
                std::cout << "Stopping:     entry " << id
                          << " (it runs: it stops and rolls back within a second, unless it "
                             "has committed, when its approvals are finished)\n";
        } catch (const EDBEngineError&) {
            throw;
        } catch (const Exception& e) {
            throw RefusedError(std::string(e.what()) + " (entry " + id + ")");
        }
    }
    if (c.Json)
        std::cout << JsonLine(json) << "\n";
    return 0;
}

} // namespace

void AddQueueCommands(CLI::App& app, TQueueCommandLine& c) {
    const CLI::Validator readable = ReadableFile("file");
    const CLI::Validator registry = ReadableFile("registry file");

    c.Submit = app.add_subcommand(
        "submit", "Queue a run for the workers: it is recorded as queued and carried out once by "
                  "one worker.  Submitting the same ids, or the same --key, again while the first "
                  "stands returns the run already queued and adds nothing.");
    c.Submit
        ->add_option("BATCHID", c.BatchID,
                     "batch id; a worker runs the module BATCHID + "
                     "\"S.so\"")
        ->required();
    c.Submit->add_option("--company", c.Order.Ids.CompanyID, "company id")->required();
    c.Submit->add_option("--queue", c.Order.Ids.QueueID, "queue id of the run")->required();
    c.Submit->add_option("--run", c.Order.Ids.RunID, "run id (default empty)");
    c.Submit->add_option("--user", c.Order.UserID, "user id (default: this login's name)");
    c.Submit->add_option("--database", c.Order.Database,
                         "company database name (default: the company table's)");
    CLI::Option* params = c.Submit->add_option(
        "--job-params", c.JobParams, "the job's parameter array as JSON, as run takes it");
    c.Submit->add_option("--job-params-file", c.JobParamsFile, "read that JSON from a file")
        ->check(readable)
        ->excludes(params);
    c.Submit->add_option("--key", c.Order.SubmitKey,
                         "a name for this submission: another submit with the same key adds "
                         "nothing while this run stands (a timer's NAME@FIRE-TIME)");
    c.Submit->add_option("--not-before", c.NotBefore,
                         "start no earlier than TIME (\"YYYY-MM-DD HH:MM[:SS]\" local, with Z for "
                         "UTC, or +N followed by s, m, h or d)");
    c.Submit->add_option("--priority", c.Order.Priority, "higher runs first (default 0)")
        ->check(WholeNumber(-1000000, 1000000));
    c.Submit->add_option("--registry", c.Registry, "registry file (sets VANTOR_REGISTRY)")
        ->check(registry);
    c.Submit->add_flag("--json", c.Json, "print one JSON object instead of text");
    c.Submit->add_flag("--utc", c.Utc, "show times in UTC instead of this machine's zone");
    c.Submit->footer("Exit status: 0 queued, or found queued already (nothing added); 2 usage "
                     "error or an unknown company; 3 an error (printed).");

    TWorkerOptions& w = c.WorkerOptions;
    c.Worker = app.add_subcommand(
        "worker", "Carry out queued runs until stopped: claims runs of its companies (priority, "
                  "then not-before, then age) and runs each in a process of its own, as run and "
                  "resume do.  Several workers, on several machines on a server, share a queue; "
                  "a run whose worker died is taken over at once.  SIGTERM stops claiming and "
                  "waits for the runs (--drain-timeout); a second SIGTERM hands them back.");
    c.Worker->add_option("--company", w.Companies,
                         "serve this company (repeatable; default: every company)");
    c.Worker->add_option("--slots", w.Slots, "runs at once (default 2)")
        ->check(WholeNumber(1, 256));
    c.WorkerCompanyLimit =
        c.Worker
            ->add_option("--company-limit", w.CompanyLimit,
                         "at most K runs of one company at once over all workers, kept with its "
                         "queue: the first worker given K sets it, a worker given another K is "
                         "refused (queue limit changes it); default: the limit in force, or none")
            ->check(WholeNumber(0, 10000));
    c.Worker
        ->add_option("--drain-timeout", w.DrainSeconds,
                     "after SIGTERM, wait this long for running runs, then hand them back "
                     "(default 60)")
        ->check(Seconds(0, 86400));
    c.Worker
        ->add_option("--poll", w.PollSeconds,
                     "look at the queue this often besides wake-ups (default 0.5)")
        ->check(Seconds(0.01, 3600));
    c.Worker
        ->add_option("--lease", w.LeaseSeconds, "fence a run process silent this long (default 10)")
        ->check(Seconds(2, 3600));
    c.Worker
        ->add_option("--max-deaths", w.MaxDeaths,
                     "end a run failed when its process died this many times in a row "
                     "(default 3)")
        ->check(WholeNumber(1, 1000));
    c.Worker
        ->add_option("--max-retries", w.MaxRetries,
                     "try a run that failed for a passing reason at most this many more "
                     "times (default 5)")
        ->check(WholeNumber(0, 1000));
    c.Worker
        ->add_option("--metrics-listen", w.MetricsListen,
                     "serve Prometheus metrics at http://ADDRESS:PORT/metrics (\"127.0.0.1:9464\", "
                     "\"[::1]:9464\"; port 0: a free one, named in the worker's first line)")
        ->check(CLI::Validator(
            [](std::string& text) {
                try {
                    (void)ParseListenAddress(text);
                } catch (const std::exception& e) {
                    return std::string(e.what());
                }
                return std::string();
            },
            ""));
    c.Worker
        ->add_option("--runs-per-process", w.RunsPerProcess,
                     "a run process serves at most this many runs one after another before a "
                     "fresh one replaces it (default 1000; 1: a fresh process for every run)")
        ->check(WholeNumber(1, 1000000));
    c.Worker
        ->add_option("--process-memory", w.ProcessMegabytes,
                     "a run process holding more than this many MB of memory after a run is "
                     "replaced by a fresh one (default 200; 0: no bound)")
        ->check(Amount(0, 1048576, "MB"));
    c.Worker->add_option("--registry", c.Registry, "registry file (sets VANTOR_REGISTRY)")
        ->check(registry);
    c.Worker->add_option("--modules", c.Modules,
                         "module folder (default: the installed module folder)");
    c.Worker->add_flag("--json", c.Json,
                       "a failure to serve as one JSON object on standard output (what the "
                       "worker says while it serves stays lines on standard error)");
    c.Worker->footer("Exit status: 0 stopped when told; 2 usage error, an unknown company or a "
                     "configuration it cannot serve (said once: a service manager need not "
                     "start it again); 3 an error (printed).  Each run's outcome is in its queue "
                     "entry.");

    c.WorkerRun = app.add_subcommand("worker-run", "");
    c.WorkerRun->group("");
    auto* entry = c.WorkerRun->add_option("--entry", c.Entry.EntryID, "entry");
    c.WorkerRun->add_option("--company", c.Entry.CompanyID, "company")->needs(entry);
    auto* standby = c.WorkerRun->add_flag("--standby", c.Entry.Standby, "entry on standard input")
                        ->excludes(entry);
    c.WorkerRun->add_option("--queue-database", c.Entry.QueueDatabases, "database")->needs(standby);
    c.WorkerRun->add_flag("--report", c.Entry.Report, "standard input is the worker's socket");
    c.WorkerRun->add_option("--company-limit", c.Entry.CompanyLimit, "limit");
    c.WorkerRun->add_option("--max-deaths", c.Entry.MaxDeaths, "deaths");
    c.WorkerRun->add_option("--max-retries", c.Entry.MaxRetries, "retries");
    c.WorkerRun->add_option("--lease", c.Entry.LeaseSeconds, "lease");
    c.WorkerRun->add_option("--runs-per-process", c.Entry.RunsPerProcess, "runs");
    c.WorkerRun->add_option("--process-memory", c.Entry.ProcessMegabytes, "megabytes");
    c.WorkerRun->add_option("--registry", c.Registry, "registry");
    c.WorkerRun->add_option("--modules", c.Modules, "modules");

    c.Queue = app.add_subcommand(
        "queue", "Show the run queue: counts by state, the oldest queued run's age, each running "
                 "run with its worker and try, the queued ones and the runs that ended lately.  It "
                 "only reads, and never waits on a running run.  queue prune removes the entries "
                 "that ended more than --older-than DAYS ago; their runs stay in the history.");
    c.Queue
        ->add_option("ACTION", c.QueueAction,
                     "prune: remove the entries that ended more than --older-than DAYS ago")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return text == "prune" || text == "limit"
                           ? ""
                           : "must be prune or limit (or nothing, to show the queue)";
            },
            ""));
    c.Queue
        ->add_option("RUNS", c.LimitRuns,
                     "with limit: at most RUNS runs of the company at once over every worker "
                     "(0: no limit); without it, the limit in force is shown")
        ->check(WholeNumber(0, 10000));
    c.Queue->add_option("--older-than", c.OlderThanDays, "with prune: ended more than DAYS ago")
        ->check(Amount(0, 36500, "days"));
    c.Queue->add_flag("--dry-run", c.DryRun,
                      "with prune: count the entries it would remove and remove nothing");
    c.Queue->add_option("--company", c.Company, "this company only (default: every company)");
    c.Queue->add_option("--recent", c.Recent, "runs that ended lately shown (default 10)")
        ->check(WholeNumber(0, 100000));
    c.Queue->add_option("--watch", c.Watch, "show it again every SECONDS until interrupted")
        ->check(Seconds(0.1, 3600));
    c.Queue->add_option("--registry", c.Registry, "registry file (sets VANTOR_REGISTRY)")
        ->check(registry);
    CLI::Option* queueJson =
        c.Queue->add_flag("--json", c.Json, "print one JSON object instead of text");
    c.Queue
        ->add_option("--html", c.Html,
                     "write the queue as one self-contained page to FILE instead (with "
                     "--watch, again each time)")
        ->excludes(queueJson);
    c.Queue->add_flag("--utc", c.Utc, "show times in UTC instead of this machine's zone");
    c.Queue->footer("Exit status: 0 shown or pruned; 2 usage error or an unknown company; 3 an "
                    "error (printed), or the page cannot be written.");

    c.Cancel = app.add_subcommand(
        "cancel", "Cancel a queued or running run: one that has not started ends at once; a "
                  "running one stops and rolls back, so nothing of it stays (a run past its "
                  "commit has its approvals finished instead).");
    c.Cancel->add_option("ENTRY", c.EntryID, "the entry id submit printed");
    c.Cancel->add_option("--company", c.Company, "company id")->required();
    c.Cancel->add_option("--queue", c.Order.Ids.QueueID, "queue id of the run (instead of ENTRY)");
    c.Cancel->add_option("--run", c.Order.Ids.RunID, "run id of the run (default empty)");
    c.Cancel->add_option("--user", c.Order.UserID, "who cancels (default: this login's name)");
    c.Cancel->add_option("--registry", c.Registry, "registry file (sets VANTOR_REGISTRY)")
        ->check(registry);
    c.Cancel->add_flag("--json", c.Json, "print one JSON object instead of text");
    c.Cancel->footer("Exit status: 0 cancelled, or asked to stop; 2 usage error or an unknown "
                     "company; 3 an error (printed); 4 nothing to cancel (no such entry, none "
                     "queued or running with these ids, or it has ended).");
}

int RunQueueCommand(TQueueCommandLine& c) {
    if (c.Submit->parsed())
        return Submit(c);
    if (c.Worker->parsed())
        return Worker(c);
    if (c.WorkerRun->parsed())
        return WorkerRun(c);
    if (c.Queue->parsed())
        return Queue(c);
    if (c.Cancel->parsed())
        return Cancel(c);
    return -1;
}

} // namespace vantor
