// Workers: processes that carry out queued runs.
//
// A worker watches the queues of its companies and, for each run it may
// start, starts a run process of its own program ("worker-run"), which
// claims the entry (QueueClaim.h), carries the run out as the host's run or
// resume does, through the run history, and records the outcome in the
// entry.  A run process that crashes takes nothing else with it; its claim
// is free at once and a worker (this one or another) takes the run over.
// The run processes of a worker die with it.
#pragma once

#include "RunQueue.h"
#include "batch/RunHistory.h"

#include <functional>
#include <string>
#include <vector>

namespace vantor {

// What the host gives a run process: the job of a batch id, and the exit
// status the host's run or resume would give for a run's report.
struct TRunServices {
    std::function<TRunExecutor(const std::string& batchId)> ExecutorFor;
    std::function<int(const TRunReport& report, bool resume)> ExitStatusOf;
    // The job parameters' text as the request carries them; raises
    // EConvertError for text that is not job parameters.
    std::function<Variant(const std::string& text)> ParseJobParams;
};

struct TWorkerOptions {
    // The companies served (empty: every company of the company table).
    std::vector<std::string> Companies;
    int Slots = 2;
    // At most that many runs of a company at once over every worker (0: no
    // limit).  Every worker of the company must be given the same limit.
    int CompanyLimit = 0;
    double DrainSeconds = 60;
    // How often the queue is looked at without a wake-up, and how long a run
    // process may stay silent before it is fenced.
    double PollSeconds = 0.5;
    double LeaseSeconds = 10;
    // Worker processes that may die in a row under one run before it ends
    // failed, and transient failures retried.
    int MaxDeaths = 3;
    int MaxRetries = 5;
    // The program that runs a claimed entry, and the arguments every run
    // process is given besides the entry's (registry, modules).
    std::string Program;
    std::vector<std::string> PassOn;
    // "ADDRESS:PORT" to serve the worker's metrics at (empty: none).
    std::string MetricsListen;
};

// Serves until SIGTERM or SIGINT: the first stops claiming and waits for the
// runs to end (at most DrainSeconds); a second hands the running runs back
// to the queue at once.  The exit status: 0 drained.  SIGTERM and SIGINT
// stay blocked after it returns: the process is stopping.
int RunWorker(const TWorkerOptions& options);

struct TEntryOrder {
    std::string EntryID;
    std::string CompanyID;
    // The company's database when the worker knows it (saves a read).
    std::string Database;
    // A run process started ahead of its run (connected, its program
    // loaded): it reads "ENTRY COMPANY DATABASE" from standard input and
    // claims that entry, so that a claim costs a few statements rather than a start.
    // End of input, or none within kStandbySeconds, ends it with nothing
    // claimed.
    bool Standby = false;
    // Standard input is a socket to the worker (a standby's always is),
    // which is told in lines what the process did (kReport...).
    bool Report = false;
    // A standby's: the databases whose queues it may be sent runs of.
    std::vector<std::string> QueueDatabases;
    int CompanyLimit = 0;
    int MaxDeaths = 3;
    int MaxRetries = 5;
};

inline constexpr int kStandbySeconds = 300;

// What a run process tells its worker, one line each, numbers without the
// locale: "claimed WAITED RESCUED" (seconds from due to claim; 1: taken
// over from a process that died), "retry" (queued again after a passing
// failure), "ended SECONDS RECEIPTS LINES STATE" (the state is the rest of the
// line: "rolled back" has a space).
inline constexpr const char* kReportClaimed = "claimed";
inline constexpr const char* kReportRetry = "retry";
inline constexpr const char* kReportEnded = "ended";

// What a run process tells its worker.
inline constexpr int kEntryHandled = 0;
inline constexpr int kEntryNotClaimed = 20;
inline constexpr int kEntryCompanyFull = 21;
inline constexpr int kEntryClaimLost = 22;
inline constexpr int kEntryStoppedToCancel = 23;

// The run process: claims the entry and carries it out.
int ServeEntry(const TEntryOrder& order, const TRunServices& services);

// A run failed for a reason that may pass (a lost or refused connection, a
// serialization failure or deadlock, a lock or statement timeout, an
// outcome unknown): worth trying again.
bool IsTransientFailure(const std::string& error);

// The sessions of a run process carry this application name.
std::string RunProcessName(const std::string& entryId, long long pid);

} // namespace vantor
