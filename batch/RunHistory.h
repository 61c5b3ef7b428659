// The run history: one row per run of a batch job in table BATCH_RUNS of the
// company database, and one row per document a run created in
// BATCH_RUN_DOCS.
//
// The host claims a row before it loads the job (so a run that already
// committed is not run twice, and two runs with the same ids never run at
// once); the framework writes the row's "committed" state inside the run's
// own transaction, so the history says committed exactly when the run's work
// is there.  A run killed after its commit can then be finished (its
// documents handed to approval) without receiving again.
#pragma once

#include "data/QvADO.h"
#include "platform/Errors.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

// The states of a run, in the order a run goes through them.
namespace run_state {
inline constexpr const char* kStarted = "started";
inline constexpr const char* kCommitted = "committed";
inline constexpr const char* kRolledBack = "rolled back";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kApproving = "approving";
inline constexpr const char* kDone = "done";
// Committed, and its approvals will not be finished: the operator said so.
inline constexpr const char* kAbandoned = "abandoned";
// Stopped before its commit because someone cancelled it; nothing of it
// stays, as for a rolled-back run.
inline constexpr const char* kCancelled = "cancelled";
// The states of a run whose work was committed (its effect is there).
inline bool IsCommitted(const std::string& state) {
    return state == kCommitted || state == kApproving || state == kDone || state == kAbandoned;
}
} // namespace run_state

// In the error of a run that cannot tell whether its commit went through.
inline constexpr const char* kOutcomeUnknown = "outcome unknown";

// The history's tables are missing and cannot be made.
class EHistoryUnavailable : public Exception {
public:
    using Exception::Exception;
};

// The run's history row was ended by another try that took the run over:
// this try must commit nothing.
class ERunTakenOver : public Exception {
public:
    using Exception::Exception;
};

// The tables, "$$" standing for the company database's prefix.
extern const char* const kRunHistoryDdl[2];

struct TRunIds {
    std::string BatchID;
    std::string CompanyID;
    std::string QueueID;
    std::string RunID;
};

struct TRunRecord {
    std::string Key;
    TRunIds Ids;
    // Real runs count 1, 2, ...; dry runs count 1, 2, ... of their own.
    int Attempt = 0;
    bool DryRun = false;
    // A dry run numbered apart from the real runs (all but those recorded
    // before dry runs had numbers of their own).
    bool DryRunNumbered = false;
    std::string UserID;
    std::string HostName;
    long long ProcessID = 0;
    std::string Started;
    std::string Ended;
    std::string State;
    int Commits = 0;
    int Rollbacks = 0;
    int Receipts = 0;
    std::string ResultCodes;
    std::string ResultText;
    std::string LogFile;
};

struct TRunDocument {
    std::string Type;
    std::string Number;
    std::string Supplier;
    std::string Currency;
    int Lines = 0;
    double Amount = 0;
    double Tax = 0;
    // The places of the currency's amounts (the company's currency table),
    // as the job rounded them; -1 when it is not known.
    int Decimals = -1;
    // Handed to approval at the end of the run, with this approval date.
    bool ToApproval = false;
    std::string ApprovalDate;
    // What the approval service said: "Y" accepted, "N" refused, empty when
    // it was not asked (or the history is older than this record).
    std::string Approved;
};

// This machine's name, as the history records it.
std::string ThisHostName();
// The run's process is still there (only known for runs of this machine;
// a run of another machine counts as there).
bool RunProcessAlive(const TRunRecord& run);

// What a reader of the history looks for: every field empty matches every
// run.  From and To are UTC days ("yyyy-mm-dd"), both included.
struct TRunFilter {
    std::string State;
    std::string BatchID;
    std::string QueueID;
    std::string UserID;
    // Runs that made a receipt for this supplier, or with this number.
    std::string Supplier;
    std::string ReceiptNumber;
    std::string From;
    std::string To;
    // The page after a run (keyset): runs that sort after this one, newest
    // first by their start and then their key.
    std::string AfterStarted;
    std::string AfterKey;
};

class TRunHistory {
public:
    // The history in the company database `database` (a plain name) reached
    // through connection, which the history does not own.
    TRunHistory(TQvADOConnection& connection, std::string database);
    ~TRunHistory();

    // Creates the tables when the database lacks them; raises naming the
    // table that could not be made.
    void EnsureTables();
    // Both tables are there (nothing is made).
    bool HasTables();
    // Whether the documents' table has its approval column, as far as this
    // history looked (nothing when it did not), and the same told to another
    // history of the database, which then does not look again.
    std::optional<bool> ApprovedColumnKnown() const { return hasApproved_; }
    void KnowApprovedColumn(std::optional<bool> known) { hasApproved_ = known; }

    struct TClaim {
        bool Claimed = false;
        // Why not: the earlier run that committed, or the one that runs.
        std::string Why;
        // Not claimed because a run with these ids has not ended (it may
        // end: worth asking again later, unlike a run that committed).
        bool StillRunning = false;
        std::optional<TRunRecord> Earlier;
        TRunRecord Record;
    };
    // Records a new run in state "started", unless a run with these ids
    // already committed (again overrides that) or is running now.
    struct TClaimOptions {
        // Run again although a run with these ids committed.
        bool Again = false;
        // A dry run: numbered apart from the real attempts.
        bool DryRun = false;
        // The caller knows that no earlier run with these ids is at work any
        // more, whatever their rows say (a queue's claim, which their
        // processes held, is now the caller's).
        bool TakeOver = false;
    };
    TClaim Claim(const TRunIds& ids, const std::string& user, const TClaimOptions& options);
    // Takes over the newest run with these ids that committed and whose
    // approval did not finish (its process gone), for this process.
    TClaim ClaimResume(const TRunIds& ids, bool takeOver = false);
    // The run ClaimResume would take over (Claimed true, as Record), or why
    // there is none; changes nothing.
    TClaim FindResumable(const TRunIds& ids, bool takeOver = false);
    // Ends the newest run with these ids that committed and whose approval
    // did not finish (its process gone) without finishing it: state
    // "abandoned", the reason and who gave it added to its result text.
    // Its ids then count as ended: a resume finds nothing to finish, a run
    // again needs --again.  Claimed false, with Why, when there is no such
    // run or it is still at work.
    TClaim Abandon(const TRunIds& ids, const std::string& user, const std::string& reason);
    // Adds a line to the run's result text (who did what to it, after the
    // run recorded its end).
    void AddNote(const std::string& key, const std::string& note);

    std::optional<TRunRecord> Find(const std::string& key);
    // The runs the filter matches, newest first (by start, then key), at
    // most limit of them: a page read through the start's order whatever
    // the history's size.
    std::vector<TRunRecord> Browse(const TRunFilter& filter, int limit);
    // How many runs the filter matches, counted up to cap: cap + 1 says
    // "more than cap" (a count of a large history stays a bounded read).
    long long CountUpTo(const TRunFilter& filter, long long cap);
    // Newest first; empty ids match every value; at most last rows (0: all).
    std::vector<TRunRecord> List(const TRunIds& ids, int last);
    // The run's documents, the first limit of them when limit > 0, with
    // their currencies' decimals where the company database has them.
    std::vector<TRunDocument> Documents(const std::string& key, bool toApprovalOnly = false,
                                        std::size_t limit = 0);

    // ---- the run's own writes (inside its transaction where it has one) ----
    void AddDocument(const std::string& key, const TRunDocument& document);
    void ReplaceDocuments(const std::string& key, const std::vector<TRunDocument>& documents);
    // Fills the documents' columns that the statement sets (":RUN_KEY" is
    // the run) for rows not described yet.
    void DescribeDocuments(const std::string& key, const std::string& statement);
    void SetState(const std::string& key, const std::string& state);
    // Records what the approval service said of documents of the run.
    void SetApproved(const std::string& key, const std::string& type,
                     const std::vector<std::string>& numbers, bool accepted);
    // Where the run's log now is.
    void SetLogFile(const std::string& key, const std::string& file);
    // The state "committed" with the commits counted so far, inside the
    // run's transaction.  Raises ERunTakenOver when the row no longer holds
    // the run as started or committed: another try took the run over (and
    // ended this one), so this transaction must not commit.
    void SetCommitted(const std::string& key, int commits);
    // Ends a run whose process is gone before it recorded its end: the
    // state and why, only while the row still says "started" (a run that
    // committed, or whose end is written, keeps it).  True when written.
    bool EndUnfinished(const std::string& key, const std::string& state, const std::string& why);
    // Records the end of a run; false when the row holds the run as
    // committed (committed, approving, done or abandoned) and the record
    // would say it rolled back or failed: nothing is written then.
    bool Finish(const TRunRecord& record);
    // The run's row once no transaction that wrote it is open any more:
    // waits for such a transaction (at most the lock timeout, then raises).
    // What a run whose answer to COMMIT was lost reads to learn whether it
    // committed.
    TRunRecord SettledRun(const std::string& key);

    // The connection the history reads and writes through.
    TQvADOConnection& Connection() { return connection_; }
    // Why nothing is left to finish of the run with these ids (its runs
    // given): none recorded (with a hint for ids differing in case), done,
    // abandoned, or never committed.
    void NothingToFinish(const TRunIds& ids, const std::vector<TRunRecord>& runs, TClaim& claim);
    // The table name with the database's prefix.
    std::string Table(const char* name) const;

private:
    bool HasApprovedColumn();
    void DescribeCurrencies(std::vector<TRunDocument>& documents);
    std::optional<bool> hasApproved_;
    std::vector<TRunRecord> Select(const std::string& where, const std::vector<Variant>& values,
                                   int last = 0);
    std::string FilterWhere(const TRunFilter& filter, std::vector<Variant>& values,
                            bool withPage) const;
    TRunRecord ReadRun(TQvADOQuery& q);
    void Execute(const std::string& statement, const std::vector<Variant>& values,
                 long long* rows = nullptr);
    TQvADOConnection& connection_;
    std::string database_;
    std::unique_ptr<TQvADOQuery> addDocument_;
};

// The kinds of line a job writes there ("KIND TEXT"): a warning, and the
// selection values that named nothing (separated by tabs).
inline constexpr const char* kHostWarning = "warning";
inline constexpr const char* kHostUnmatched = "unmatched";
// What the run's failures say of another try (a FailureKind's name): told
// when something failed, recovered from or not.
inline constexpr const char* kHostFailure = "failure";

// A resume's dry run names in its result text the receipts that a resume
// would hand to approval: the message, and whether it names a document.
inline constexpr const char* kPendingApprovalsLead = "Resume (dry run): would hand ";
std::string PendingApprovalsMessage(const std::vector<TRunDocument>& documents);
bool NamedAsPending(const std::string& resultText, const TRunDocument& document);

// The table has these columns and may be read (false when it is missing);
// a lost connection still raises.
bool TableReadable(TQvADOConnection& connection, const std::string& table,
                   const std::string& columns);
} // namespace vantor
