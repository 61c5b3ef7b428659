// The connection of the PostgreSQL backend to its server.
//
// The connection stays in libpq's pipeline mode: every statement is sent at
// once and its answer read at the next synchronisation point.  A statement
// that runs at once is followed by a sync; a deferred one (ExecuteDeferred,
// inside a transaction) is not, so that a run's line inserts travel together
// and cost one round trip between them all.  Deferred runs of one INSERT in
// a row even go as one statement of many rows; when that fails, its rows are
// sent again one at a time, so that the failure is reported as the failing
// row's own.
#pragma once

#include "Libpq.h"
#include "Text.h"

#include "platform/db/DbBackend.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vantor::db::pg {

// How much longer than a statement may run (Command Timeout, enforced by the
// server) the session waits for the server's next answer before it gives
// the server up: a server or network that stalls ends the session within
// Command Timeout plus this margin, never hangs it.
constexpr int kWaitMarginSeconds = 5;

// The server a Data Source names, as messages show it: its host, port and
// database, never its password nor any other setting.
struct ServerName {
    std::string text;
    bool hasPassword = false;
};

ServerName NameServer(const Libpq& pq, const std::string& source);

// What the Data Source asks of the server it connects to (libpq's
// target_session_attrs; empty when it asks nothing or cannot be read).
std::string SessionAttributes(const Libpq& pq, const std::string& source);

// A failed statement's error: its message as every backend words it.
struct Failure {
    std::string message;
    std::string sqlState;
    std::vector<DBErrorEntry> entries;
};

// One statement sent whose answer is still to be read.
struct Pending {
    enum class Kind {
        Quiet,    // its answer is not wanted (SAVEPOINT, RELEASE, CLOSE, BEGIN)
        Deferred, // a deferred statement (or its preparation)
        Wanted,   // a statement that runs at once: its answer is collected
        Sync,     // a sync sent ahead, its answer read with the next ones
        Ahead,    // a query sent ahead on its own: its answer is kept for it
    };
    Kind kind;
    std::uint64_t sequence = 0;
    std::string statement; // named in its error
    std::string prepared;  // the prepared statement's text, forgotten when it fails
    // The rows of a statement of many rows (or of its preparation), sent
    // again one by one when it fails.
    std::shared_ptr<const RowBatch> rows;
};

class Connection {
public:
    explicit Connection(const ConnectionSettings& settings);
    // An idle session may still owe answers (the end of a snapshot read is
    // sent without waiting for it): they are read before the session closes,
    // for a moment at most, or the server writes them into a closed socket
    // and logs the session as lost.
    ~Connection();

    // The statement that sets the session's lock timeout, for the rest of
    // the transaction only when local.
    std::string LockTimeoutSetting(bool local) const;

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::shared_ptr<const Text> Translate(const std::string& text);

    // ---- sending ----------------------------------------------------------------

    // The name of the prepared statement for sql, prepared (unsynced) when
    // new; a failure to prepare is reported as the statement's own.
    const std::string& PrepareFor(const std::string& sql, int parameters, Pending::Kind kind,
                                  std::uint64_t sequence);

    void SendPrepared(const std::string& name, const std::vector<const char*>& values,
                      Pending::Kind kind, std::uint64_t sequence, const std::string& statement);

    // A statement with parameters, unprepared.
    void SendParams(const std::string& sql, const std::vector<const char*>& values,
                    Pending::Kind kind, const std::string& statement);

    void SendText(const std::string& sql, Pending::Kind kind, std::uint64_t sequence = 0);

    // Sends a sync and reads every answer up to it.  The answers of the
    // Wanted statements come back in order; the first failure among the
    // others, or of a Wanted one, is reported through *failure (with the
    // Deferred statement's number) rather than raised.
    struct SyncOutcome {
        std::vector<Result> wanted;
        std::optional<Failure> failure;
        bool failureDeferred = false; // of a Quiet or Deferred statement
        std::uint64_t sequence = 0;
    };

    // ---- rows of one INSERT together ----------------------------------------------
    //
    // The deferred runs of an INSERT that takes rows are gathered and sent
    // as one statement of many rows (behind a savepoint) as soon as anything
    // else is sent, or a sync comes, or enough have gathered: a run's lines
    // cost the server one statement instead of one each.  When that
    // statement fails, the synchronisation rolls back to the savepoint and
    // sends its rows again one at a time, so the failure is the failing
    // row's own, as if they had never travelled together.

    void AddRow(const std::shared_ptr<const Text>& text, const std::vector<const char*>& values,
                std::uint64_t sequence);

    void SendRows();

    // Hands what is sent to the server now rather than when libpq's buffer
    // fills or a sync comes, so that the server works on it while the
    // session goes on (never waiting: what the socket does not take now
    // goes with the next wait).
    void SendAhead();

    // After a statement of many rows failed (its transaction aborted, the
    // savepoint before it kept): its rows one at a time, to find the first
    // that fails and its own error.  The outcome of that, or the statement's
    // own failure when every row goes in alone.
    SyncOutcome SendRowsOneByOne(const RowBatch& rows, SyncOutcome failed);

    // ---- queries sent ahead --------------------------------------------------------
    //
    // Outside a transaction a query may go to the server before its answer
    // is wanted, between two syncs of its own: it is then a transaction of
    // its own, so that its outcome, failure included, is its alone; the
    // answer is read with whatever is synchronised next and kept until its
    // statement takes it.

    // Whether a query can be sent ahead now: outside any transaction, the
    // session's own or a read's.
    bool CanSendAhead() const;
    // Sends it; the number to take its answer by.
    std::uint64_t SendAheadQuery(const std::string& sql, const std::vector<const char*>& values);
    // Its answer, synchronising when it has not come yet; raises its failure
    // as a statement's own.
    Result TakeAheadAnswer(std::uint64_t number);
    // Its answer is not wanted any more.
    void DropAheadAnswer(std::uint64_t number) { ahead_.erase(number); }

    // ---- outcomes read later -------------------------------------------------------
    //
    // A statement that runs at once, inside a transaction behind its
    // savepoint, may leave its outcome to be read later: the session goes
    // on working while the server works on it.  At most one is pending:
    // the session's next use (CheckUsable) reads it first, rolling it back
    // to its savepoint when it failed, and keeps its outcome for it.

    // The statement just sent leaves its outcome for later: the number to
    // take it by.
    std::uint64_t LeaveOutcome();
    // Its answer; raises its failure (the statement undone alone), or that
    // of the transaction.
    Result TakeOutcome(std::uint64_t number);

    // ---- synchronising ----------------------------------------------------------

    // replayRows: a failed statement of many rows is sent again row by row
    // (not worth it when the transaction is rolled back anyway).
    SyncOutcome Synchronise(bool replayRows = true);

    // Reads a sync's answer, which is nothing but the sync.
    void ReadSync();

    // The next result, waited for on the socket: a server that sends
    // nothing for the wait bound ends the session.
    PGresult* NextResult();

    // Synchronises and raises what failed: a deferred statement's failure
    // fails the transaction (it is kept and raised again until the rollback);
    // a statement that ran at once and failed inside a transaction is rolled
    // back to its savepoint, when savepoint says it has one.
    std::vector<Result> Run(bool savepoint);

    // A statement that runs at once, inside a transaction, runs behind a
    // savepoint.
    void BeginStatement();
    void EndStatement();

    std::uint64_t NextSequence() { return ++sequence_; }
    void DeferredSent();
    std::size_t PendingDeferred() const { return pendingDeferred_; }

    void CheckUsable();

    // ---- notifications ------------------------------------------------------------

    int Socket();

    // Reads what the server sent (the socket may be ready or not) and takes
    // the notifications that came: true when there was one.
    bool TakeNotifications();

    // The host and port of the server this session reached.
    std::string ServerAddress() const;

    [[noreturn]] void RaiseFailure();

    [[noreturn]] void Broken();

    // The server sent nothing for the wait bound: the session is given up
    // and closed, which also ends its transaction on the server once the
    // server learns of it.
    [[noreturn]] void Stalled();

    // sqlState: why, when the server said it (a server that takes no
    // writes); every later use of the session raises the same.
    [[noreturn]] void Lost(const std::string& message, const std::string& sqlState = {});

    // ---- transactions -------------------------------------------------------------

    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const { return inTransaction_; }

    // ---- cursors ------------------------------------------------------------------

    std::string NewCursorName() { return "vantor_c" + std::to_string(++cursorCount_); }
    void CursorOpened(const std::string& name, bool hold) { cursors_[name] = hold; }
    bool CursorOpen(const std::string& name) const { return cursors_.count(name) != 0; }

    // ---- snapshot reading -----------------------------------------------------------
    // A session that only reads outside transactions reads each result from
    // a REPEATABLE READ READ ONLY transaction with a plain cursor: a cursor
    // held over commits would have the server write the whole result aside
    // before its first row.
    void ReadSnapshotsOnly(bool only) { snapshotReader_ = only; }
    // Whether a result opened now outside a transaction is read that way;
    // if so, its transaction is begun (with the statements that follow).
    bool BeginRead();
    void ReadOpened(const std::string& name) { readCursors_.insert(name); }
    // Ends the read transaction when no result of it is open any more (also
    // after its DECLARE failed, which aborted it).  The ROLLBACK and a sync
    // go to the server at once, so that no transaction stays open between
    // results; their answers are read with the next statement's, which
    // spares a reader a round trip per result.
    void EndReadIfIdle();
    void CheckNotReading(const char* what);

    // Closes it with the next statements sent (nothing waits for that).
    void CloseCursor(const std::string& name);

    void SetHandler(std::function<void(std::uint64_t)> handler) { handler_ = std::move(handler); }
    const Libpq& Lib() const { return *lib_; }

private:
    void TransactionEnded();
    void SendSync();
    // Reads the outcome left for later, if one is.
    void Settle();
    void ForgetPrepared();

    std::shared_ptr<const Libpq> lib_;
    // Finishing the connection ends its transaction: the server rolls it
    // back.
    std::unique_ptr<PGconn, ConnFinish> conn_;
    // The server as messages name it (never with a password).
    std::string server_;
    int waitSeconds_ = 30 + kWaitMarginSeconds;
    int lockTimeoutSeconds_ = 30;
    bool inTransaction_ = false;
    bool broken_ = false;
    std::string brokenMessage_;
    std::string brokenState_;
    std::deque<Pending> queue_;
    std::size_t pendingDeferred_ = 0;
    std::uint64_t sequence_ = 0;
    std::optional<Failure> failure_;
    std::uint64_t failureSequence_ = 0;
    std::function<void(std::uint64_t)> handler_;
    std::unordered_map<std::string, std::shared_ptr<const Text>> translations_;
    std::shared_ptr<RowBatch> rows_; // gathered, not sent yet
    std::unordered_map<std::string, std::string> prepared_;
    std::uint64_t preparedCount_ = 0;
    std::unordered_map<std::string, bool> cursors_; // name -> held over commits
    bool snapshotReader_ = false;
    std::unordered_set<std::string> readCursors_; // those of the read transaction
    std::vector<std::string> closeLater_;
    // The queries sent ahead, by number, with their answers once they came.
    struct AheadAnswer {
        bool came = false;
        Result result;
        std::optional<Failure> failure;
    };
    std::unordered_map<std::uint64_t, AheadAnswer> ahead_;
    // The statement whose outcome is left for later, and the outcomes read.
    std::uint64_t later_ = 0;
    struct Outcome {
        Result result;
        std::exception_ptr failure;
    };
    std::unordered_map<std::uint64_t, Outcome> outcomes_;
    std::uint64_t cursorCount_ = 0;
};

} // namespace vantor::db::pg
