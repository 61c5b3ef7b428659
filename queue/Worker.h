// Workers: processes that carry out queued runs.
//
// A worker watches the queues of its companies and, for each run it may
// start, starts a run process of its own program ("worker-run"), which
// claims the entry (ClaimStore.h), carries the run out as the host's run or
// resume does, through the run history, and records the outcome in the
// entry.  A run process that crashes takes nothing else with it; its claim
// is free at once and a worker (this one or another) takes the run over.
// The run processes of a worker die with it.
#pragma once

#include "RunQueue.h"
#include "run/HostedRun.h"

#include <functional>
#include <string>
#include <vector>

namespace vantor {

struct TWorkerOptions {
    // The companies served (empty: every company of the company table).
    std::vector<std::string> Companies;
    int Slots = 2;
    // At most that many runs of a company at once over every worker (0: no
    // limit).  The limit is kept with the company's queue: the first worker
    // given one sets it, a worker given another is refused, and one given
    // none keeps the one in force (queue limit changes it).
    int CompanyLimit = 0;
    bool CompanyLimitGiven = false;
    double DrainSeconds = 60;
    // How often the queue is looked at without a wake-up, and how long a run
    // process may stay silent before it is fenced.  A run whose process is
    // gone is taken over at once by its own worker, which knows why it
    // ended; another worker takes it over once it has been silent this long.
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
    // The module folder (empty: the installation's).
    std::string Modules;
    // "ADDRESS:PORT" to serve the worker's metrics at (empty: none).
    std::string MetricsListen;
    // A run process serves at most that many runs one after another (its
    // module loaded and its connection open), and no more once its
    // resident memory is above ProcessMegabytes (0: no bound); then a
    // fresh one replaces it.
    int RunsPerProcess = 1000;
    double ProcessMegabytes = 200;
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
    // The module folder (empty: the installation's).
    std::string Modules;
    // A standby's: the databases whose queues it may be sent runs of.
    std::vector<std::string> QueueDatabases;
    int CompanyLimit = 0;
    int MaxDeaths = 3;
    int MaxRetries = 5;
    // A process whose heartbeat has not gone through for this long knows
    // that its run may be taken over, and stops.
    double LeaseSeconds = 10;
    // After an entry it concluded cleanly, a process that has a worker to
    // tell serves the next one it is sent, up to that many in all and while
    // its resident memory stays within ProcessMegabytes (0: no bound).  A
    // run that raised, lost its claim or does not know its outcome, or a
    // module that changed since it was loaded, ends it.
    int RunsPerProcess = 1;
    double ProcessMegabytes = 0;
};

inline constexpr int kStandbySeconds = 300;

// What a run process tells its worker, one line each, numbers without the
// locale: "claimed WAITED RESCUED" (seconds from due to claim; 1: taken
// over from a process that died), "retry" (queued again after a passing
// failure), "ended SECONDS RECEIPTS LINES STATE" (the state is the rest of the
// line: "rolled back" has a space), "failed WHY" (it could not finish its
// part: the worker records WHY against the entry).
inline constexpr const char* kReportClaimed = "claimed";
inline constexpr const char* kReportRetry = "retry";
inline constexpr const char* kReportEnded = "ended";
inline constexpr const char* kReportFailed = "failed";
// "ready STATUS": it concluded its entry as its exit status would have told
// (kEntryHandled, kEntryNotClaimed, kEntryCompanyFull), let go of its claim
// and slot, and waits, as a standby does, for the next entry.
inline constexpr const char* kReportReady = "ready";
// "nomodule BATCH WHY": the batch's module cannot be loaded here.
inline constexpr const char* kReportNoModule = "nomodule";
// "reading ROWS": the run reads its selection and has ROWS of it so far;
// "reading -1": it no longer does (its first receipt started).
inline constexpr const char* kReportReading = "reading";

// The exit statuses of a run process ("worker-run"), which its worker reads.
// The entry was handled: ended, or queued again for another try.
inline constexpr int kEntryHandled = 0;
// Another process holds the claim, or the entry ended (or was cancelled)
// before it was claimed: nothing to do.
inline constexpr int kEntryNotClaimed = 20;
// Every slot of the company's --company-limit is held: not started.
inline constexpr int kEntryCompanyFull = 21;
// The claim was taken away while the run went on (fenced, or its heartbeat
// did not go through for the lease): stopped at once, its transaction
// rolled back with it; whoever holds the claim now carries the run out.
inline constexpr int kEntryClaimLost = 22;
// The entry was cancelled while it ran: stopped at once, rolled back; its
// worker records the cancel.
inline constexpr int kEntryStoppedToCancel = 23;
// It could not finish its part (it lost its connection to the database, or
// failed before it could claim the entry) and said why ("failed WHY"): its
// worker counts a try against the entry and queues it again after a wait.
inline constexpr int kEntryFault = 24;
// The module of the entry's batch cannot be loaded here: the entry went back
// to the queue with why, its try not counted, and the worker stops taking
// runs of that batch until the module can be loaded again.
inline constexpr int kEntryNoModule = 25;
// Any other status (127: the program could not be started; 2 or 3: it
// refused its options or raised before it could say why) is counted as
// kEntryFault; a run process ended by a signal is a death (--max-deaths).

// The run process: claims the entry and carries it out.
int ServeEntry(const TEntryOrder& order);
// Tells the worker a line of what this process did (kReport...), when it
// listens; one that went away is not waited for.
void TellWorker(const TEntryOrder& order, const std::string& line);

// The sessions of a run process carry this application name: short
// whatever the entry id (a server cuts names at 63 bytes), made from a
// hash of the id and the process id.
std::string RunProcessName(const std::string& entryId, long long pid);

} // namespace vantor
