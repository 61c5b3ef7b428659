// A run as the host carries it out: claimed in the run history (or
// refused), handed to the job with the history's key, and read back with
// what the run recorded; its exit status and what its failure says of
// another try.
#pragma once

#include "batch/RunHistory.h"
#include "data/QvADO.h"
#include "platform/Errors.h"
#include "platform/Variant.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

// What the operator asked of one run.
struct TRunOrder {
    TRunIds Ids;
    std::string UserID;
    std::string Database;
    Variant JobParams;
    bool Again = false;
    bool DryRun = false;
    bool Resume = false;
    // The job shows its progress on the terminal (standard error is one).
    bool Progress = false;
    // The job also writes its progress, now and then, as lines "RECEIPTS
    // LINES" to this descriptor (a pipe whose reader never blocks it).
    int ProgressFd = -1;
    // The report lists the run's documents (a large run holds tens of
    // thousands); without it only their count is known (the record's
    // Receipts).
    bool ListDocuments = true;
    // At most that many of them (0: all).
    std::size_t DocumentLimit = 0;
    // Earlier runs with these ids are known to be gone (see Claim).
    bool TakeOver = false;
    // Told the run's history key once the history recorded the run, before
    // the job starts.
    std::function<void(const std::string&)> OnClaimed;
    // A connection to the server database that the history is read and
    // written on, lent by a caller that has one, with the lock its other
    // users take (none: the run connects its own; on a server a session
    // is a server process started for it).  Not held while the job runs
    // or OnClaimed is told.
    TQvADOConnection* Connection = nullptr;
    std::mutex* ConnectionLock = nullptr;
    // Set by a lender of Connection that made sure of the history's tables
    // just before (EnsureTables): they are not looked for again, and the
    // approval column is as that history found it.
    bool HistoryTablesMade = false;
    std::optional<bool> HistoryApprovedColumn;
};

struct TRunReport {
    // Refused by the history: a run with the same ids committed or runs, or
    // (resuming) there is nothing to finish.
    bool Refused = false;
    std::string RefusedWhy;
    // Refused because a run with the same ids has not ended yet.
    bool RefusedRunning = false;
    std::optional<TRunRecord> Earlier;
    // Earlier's receipts (empty when they could not be read).
    std::vector<TRunDocument> EarlierDocuments;
    // Why the run went on without a history (empty: it had one).
    std::string HistoryProblem;
    // The order names what the installation does not have (a company): not
    // run, a usage problem.
    std::string NotHere;
    // The run's row and documents after it.
    std::optional<TRunRecord> Record;
    std::vector<TRunDocument> Documents;
    std::string ResultCodes;
    std::string ResultText;
    // What the run raised, if it raised.
    std::string Error;
    // What the run's failures, raised or recovered from, say of another
    // try (None: nothing failed).
    FailureKind Failure = FailureKind::None;
    // What the job did not stop for but its operator should hear of.
    std::vector<std::string> Warnings;
    // Selection values that named nothing to work on.
    std::vector<std::string> UnmatchedValues;
    double Seconds = 0;
};

// Hands the request to the job: fills the result texts, and error (with
// its kind) when the job raised.
using TRunExecutor =
    std::function<void(const Variant& request, std::string& codes, std::string& text,
                       std::string& error, FailureKind& failure)>;

// Runs the order as the host does: claims it in the history (or is
// refused), runs it with the history's key, and reads back what the run
// recorded.  A history that cannot be had never stops a run: it runs without
// one and HistoryProblem says why (a resume needs one).
TRunReport RunWithHistory(const TRunOrder& order, const TRunExecutor& execute);

// The request array a job receives: [queue, company, user, job parameters,
// database, run] and, when there are any, the host's options ("history=KEY",
// "dry-run", "resume", "progress", "progress-fd=N", "warnings-fd=N" when
// warningsFd is not -1).
Variant RunRequest(const TRunOrder& order, const std::string& historyKey, int warningsFd = -1);
// The exit status the run and resume commands give for a report (see
// exit_status): 0 clean, 1 with messages, 2 not here, 3 raised, 4 refused.
int RunExitStatus(const TRunReport& report, bool dryRun, bool resume);

} // namespace vantor
