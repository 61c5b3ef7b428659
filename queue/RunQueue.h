// The run queue: runs handed over to be carried out by workers, one row
// per run in table BATCH_QUEUE of the company database, beside the run
// history.
//
// A row is written by submit (state "queued"), claimed by a worker's run
// process (state "running", the claim itself being a lock that process
// holds, see ClaimStore.h), and ended by that process with the run's
// outcome.  Rows of runs that ended are kept; the history keeps every run
// and its receipts whatever the queue keeps.
//
// Another system may queue a run with SQL: insert a row with ENTRY_ID
// unique, the ids, USER_ID, DATABASE_NAME, JOB_PARAMS (the JSON text
// that --job-params takes), STATE 'queued' and SUBMITTED (UTC "yyyy-mm-dd hh:nn:ss.zzz");
// the other columns have defaults.  NOT_BEFORE is read in that form or
// with a "T" between date and time, as ISO 8601 writes it (UTC; a trailing
// "Z" is allowed).  A row that cannot be read (a PRIORITY that is not a
// whole number, where the embedded table was made before it refused such
// values) is skipped by the workers and shown by the queue command.  The unique indexes refuse a
// second row for the same ids or SUBMIT_KEY while the first is not ended as failed, refused, rolled
// back or cancelled.
#pragma once

#include "ClaimStore.h"
#include "batch/RunHistory.h"
#include "data/QvADO.h"
#include "run/CompanyDatabase.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

namespace queue_state {
inline constexpr const char* kQueued = "queued";
inline constexpr const char* kRunning = "running";
// Ended: the run committed (and its approvals finished), or what the run
// history says it ended as.
inline constexpr const char* kDone = "done";
inline constexpr const char* kRolledBack = "rolled back";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kRefused = "refused";
inline constexpr const char* kCancelled = "cancelled";
} // namespace queue_state

// The order names what the installation does not have (no company to
// serve, an unknown company): a usage problem, not a failure.
class EQueueOrder : public ENotHere {
public:
    using ENotHere::ENotHere;
};

// The ended states that leave a run's ids and key free for a new submit.
bool FreesIds(const std::string& state);
bool IsEndedState(const std::string& state);

struct TQueueEntry {
    std::string EntryID;
    TRunIds Ids;
    std::string UserID;
    std::string Database;
    std::string JobParams;
    std::string SubmitKey;
    int Priority = 0;
    std::string NotBefore;
    std::string Submitted;
    std::string State;
    // Runs started for it, and worker processes that died in a row under it.
    int Tries = 0;
    int Deaths = 0;
    // The process holding the claim: "host pid", its server sessions'
    // application name, and when it last said it was alive.
    std::string Worker;
    long long WorkerPid = 0;
    std::string WorkerApp;
    std::string Claimed;
    std::string Heartbeat;
    std::string Ended;
    int ExitCode = -1;
    std::string RunKey;
    std::string LastError;
    bool CancelRequested = false;
    // Progress of the running run, as its progress line counts it.
    long long ReceiptsDone = 0;
    long long LinesDone = 0;
    // While the running run reads its selection, before its first receipt:
    // the rows of it read so far (-1: it does not, or the reader did not
    // ask; List asks).
    long long SelectionRows = -1;
};

struct TSubmitOrder {
    TRunIds Ids;
    std::string UserID;
    std::string Database;
    std::string JobParams;
    std::string SubmitKey;
    int Priority = 0;
    // UTC "yyyy-mm-dd hh:nn:ss.zzz"; empty: at once.
    std::string NotBefore;
};

struct TSubmitted {
    TQueueEntry Entry;
    // The run was queued before (same ids, or same key): nothing was added.
    bool Existing = false;
    std::string Why;
};

// UTC time text as the queue stores it, from the system clock moved by
// offsetSeconds (the server's clock minus this machine's).
std::string QueueStamp(double offsetSeconds = 0, double laterSeconds = 0);
// What a cancel asked of a running run leaves in its entry ("cancelled by
// NAME (stopping)") as the run's end says it ("cancelled by NAME").
std::string CancelEndText(std::string note);
// A stamp as the queue writes it: a "T" between date and time read as a
// space, a trailing "Z" dropped.
std::string NormalStamp(const std::string& stamp);
// The Unix time of a queue stamp; NaN when the text is not one.
double StampSeconds(const std::string& stamp);
// Parses an operator's time ("2026-12-14 02:00", "2026-12-14T02:00:00Z",
// "+30m", "+2h", "+45s", a local time unless it ends in Z) into a queue
// stamp; raises EConvertError naming the text.
std::string ParseQueueTime(const std::string& text);

// The channel a submit notifies on PostgreSQL.
inline constexpr const char* kQueueChannel = "vantor_queue";

class TRunQueue {
public:
    TRunQueue(TQvADOConnection& connection, std::string database);

    void EnsureTables();
    bool HasTables();
    // Where the queue's claims, signs of life and cancels live (the
    // engine's; made on first use).
    TClaimStore& Store();

    // Queues the run, or tells the entry that already stands for it.
    TSubmitted Submit(const TSubmitOrder& order);

    std::optional<TQueueEntry> Find(const std::string& entryId);
    // The entries of a company (empty: all), newest first; states empty:
    // every state; at most limit rows (0: all).
    std::vector<TQueueEntry> List(const std::string& companyId,
                                  const std::vector<std::string>& states, int limit = 0);
    // How many of the company's entries stand in each state, and the latest
    // limit entries that ended, newest end first.
    std::map<std::string, long long> CountByState(const std::string& companyId);
    std::vector<TQueueEntry> RecentEnds(const std::string& companyId, int limit);
    // The entries whose ids are these (batch id empty: any batch).
    std::vector<TQueueEntry> FindByIds(const TRunIds& ids);
    // What a worker looks at, read together (its look is one wait): the
    // company's running entries, oldest claim first, and up to limit of the
    // entries it may start now (queued, due), best first.
    struct TCandidates {
        std::vector<TQueueEntry> Running;
        std::vector<TQueueEntry> Ready;
    };
    TCandidates Candidates(const std::string& companyId, const std::string& now, int limit);

    // How many of the company's entries are queued and running, and the
    // oldest due time (submitted, or not-before when later) of those queued
    // and due by now (empty: none), through the state's index.
    struct TDepth {
        long long Queued = 0;
        long long Running = 0;
        std::string OldestDue;
    };
    TDepth Depth(const std::string& companyId, const std::string& now);

    // Cancels: a queued entry ends at once (true); a running one is asked to
    // stop (false: CancelRequested set, or asked through the claim store
    // where the entry cannot be written).  Raises naming why neither.
    bool Cancel(const std::string& entryId, const std::string& user);

    // Removes the company's entries that ended before endedBefore (a queue
    // stamp), so that the table the claims read stays small; their runs
    // stay in the run history, which refuses them again.  The number
    // removed (with dryRun: that would be; nothing is removed).  Queued and
    // running entries are never removed.
    long long Prune(const std::string& companyId, const std::string& endedBefore,
                    bool dryRun = false);

    // The most runs of the company at once over every worker, kept with the
    // queue so that its workers keep one value: the first worker given one
    // sets it, queue limit changes it.
    struct TRunLimit {
        int Runs = 0; // 0: no limit
        std::string SetBy;
        std::string SetAt;
    };
    // The limit in force (none: never set, or a queue made before limits
    // were kept).
    std::optional<TRunLimit> RunLimit(const std::string& companyId);
    // Sets the limit when none is set yet; the one in force after it.
    TRunLimit AgreeRunLimit(const std::string& companyId, int runs, const std::string& who);
    void SetRunLimit(const std::string& companyId, int runs, const std::string& who);

    // ---- what a worker's run process writes ----
    // Marks the entry running for this claimant; false when it ended (or is
    // cancelled) meanwhile.  An entry found running lost its worker: that
    // counts a death, unless it was asked to stop.  rescued: the run is
    // taken over from a process that died (found so, or queued again by its
    // worker after the death).  known: the entry as read just before on
    // this connection, with nothing done since, which is not read again.
    bool MarkRunning(const std::string& entryId, const std::string& worker, long long pid,
                     const std::string& app, const std::string& now, TQueueEntry& entry,
                     bool* rescued = nullptr,
                     const std::optional<TQueueEntry>& known = std::nullopt);
    // Runs the claim's statements once on nothing: a server session new to
    // the queue's table first reads the table's and its indexes' catalog
    // entries, some milliseconds that a claim waiting for it would lose.
    void Warm();
    // While the entry is claimant app's.
    void SetRunKey(const std::string& entryId, const std::string& app, const std::string& runKey);
    // Says the claimant is alive and what it has done (selectionRows: the
    // rows of its selection read while the run reads it, -1 once it does
    // not); false when the entry is no longer this claimant's.  cancel: a
    // cancel was asked.
    bool Heartbeat(const std::string& entryId, const std::string& app, const std::string& now,
                   long long receipts, long long lines, bool& cancel, long long selectionRows = -1);
    // Ends the entry while it is claimant app's (a try that was taken
    // over writes nothing); false when it no longer was.  receipts and
    // lines: what the run did, when known (else -1).
    bool End(const std::string& entryId, const std::string& app, const std::string& state,
             int exitCode, const std::string& error, const std::string& now,
             long long receipts = -1, long long lines = -1);
    // How an entry goes back to queued.
    enum class TRequeue {
        // Another try after a failure that may pass: the try stays counted,
        // the deaths in a row start again.
        Retry,
        // Handed back by a worker that stops: neither a try nor a death.
        HandBack,
        // Its run process died (a signal, or it ended without a word): a
        // death in a row, tried again at once.
        Death,
    };
    // Back to queued, due at notBefore, while the entry is claimant app's;
    // false when it no longer was.
    bool Requeue(const std::string& entryId, const std::string& app, const std::string& notBefore,
                 const std::string& error, TRequeue how);
    // A run process that failed before it marked the queued entry (it could
    // not even claim it): the failure counts as a try, with its error and
    // due again at notBefore, and past maxTries tries the entry ends failed
    // with the reason.  True when it ended.
    bool CountEarlyFailure(const std::string& entryId, const std::string& error,
                           const std::string& notBefore, int maxTries, const std::string& now);
    // The rows the last read skipped because they cannot be read (entry id,
    // and why).
    const std::vector<std::pair<std::string, std::string>>& Unreadable() const {
        return unreadable_;
    }

    std::string Table() const;
    TQvADOConnection& Connection() { return connection_; }

private:
    std::vector<TQueueEntry> Select(const std::string& where, const std::vector<Variant>& values,
                                    const std::string& order, int limit = 0,
                                    bool selectionRows = false);
    // SELECTION_ROWS came after the table: one made before has it once a
    // worker of this version has started on it.
    bool HasSelectionRows();
    void AddSelectionRows();
    std::optional<bool> hasSelectionRows_;
    // deferred: inside a transaction, not waited for (a failure is raised
    // by the commit at the latest).
    long long Execute(const std::string& statement, const std::vector<Variant>& values,
                      bool deferred = false);
    std::string MarkRunningText() const;
    std::string LimitTable() const;
    void EnsureLimitTable();
    TQvADOConnection& connection_;
    std::string database_;
    std::vector<std::pair<std::string, std::string>> unreadable_;
    std::unique_ptr<TClaimStore> store_;
};

} // namespace vantor
