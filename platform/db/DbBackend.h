// The backend interface under TQvADOConnection and TQvADOQuery.
//
// A backend opens a session from the connection settings; a session prepares
// statements (texts with "?" placeholders numbered in order of appearance) and
// runs one transaction level; a statement binds values by position, runs, and
// streams its rows.  The embedded SQLite backend is chosen by a Data Source
// that is a folder; the PostgreSQL backend (libpq) by a Data Source that is a
// PostgreSQL connection URI or keyword text; any other Data Source names an
// ODBC data source (or is a driver connection text), reached through the ODBC
// backend.
//
// Inside a transaction a statement may be sent without waiting for its
// answer (ExecuteDeferred): a backend that can send statements ahead (the
// PostgreSQL one) learns their outcome at the session's next synchronisation
// point, which is any statement that runs at once, a commit, or Sync().  A
// failed deferred statement fails its transaction: the session raises
// EDBDeferredError for it, and again for every use but Rollback.  The other
// backends run a deferred statement at once.
#pragma once

#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/Variant.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vantor::db {

// The key=value pairs of an OLE DB connection text ("Provider=...;User
// ID=...;Extended Properties="Command Timeout=30""), keys compared without
// regard to case.  Extended Properties are parsed into the same map.
class ConnectionSettings {
public:
    static ConnectionSettings Parse(const std::string& text);
    std::string Get(const std::string& key) const;
    int GetInt(const std::string& key, int defaultValue) const;

private:
    std::map<std::string, std::string, CaseInsensitiveLess> values_;
};

class Statement {
public:
    virtual ~Statement() = default;
    virtual int ParamCount() const = 0;
    // Binds parameter index (0-based).  Empty and Null bind as NULL; dates as
    // "YYYY-MM-DD HH:MM:SS.zzz" text.
    virtual void Bind(int index, const Variant& value) = 0;
    // As Bind, but the statement may read the value's text in place when it
    // runs instead of copying it: the text must stay where it is until then.
    // A text bound this way may be gone by a later run, so every run binds
    // every parameter again.
    virtual void BindBorrowed(int index, const Variant& value) { Bind(index, value); }
    // Runs the statement from the start with the current bindings.  For a
    // query the first row, if any, is then current.
    virtual void Execute() = 0;
    // Runs a statement that returns no rows, inside a transaction, perhaps
    // later: the answer is the number the session gave it, for telling it
    // apart when it fails (EDBDeferredError::Sequence), or 0 when it ran at
    // once (and raised on failure as Execute does).  RowsAffected is not
    // known for a deferred run.
    virtual std::uint64_t ExecuteDeferred() {
        Execute();
        return 0;
    }
    // Sends a query with the current bindings, outside a transaction,
    // without waiting for its answer, where the session takes statements
    // ahead: the next Execute with the same bindings, still outside a
    // transaction, takes that answer (the rows as they stood when it was
    // sent) instead of asking again.  Elsewhere it does nothing.  The
    // answer comes whole: for queries of a few rows.
    virtual void ExecuteAhead() {}
    // Runs a statement that returns no rows, inside a transaction, where
    // the session takes statements ahead without waiting for its outcome:
    // AwaitOutcome reads it (true then; RowsAffected is known after it) and
    // raises its failure as Execute would have, the statement undone alone.
    // Any other use of the session reads that outcome first, and keeps it
    // for AwaitOutcome.  Elsewhere ExecuteLater is Execute, and AwaitOutcome
    // answers false.
    virtual void ExecuteLater() { Execute(); }
    virtual bool AwaitOutcome() { return false; }
    virtual bool HasRow() const = 0;
    // Ends the current run (releasing its read snapshot); bindings stay.
    virtual void Reset() = 0;
    // Moves to the next row; false at the end.
    virtual bool Next() = 0;
    virtual int ColumnCount() const = 0;
    virtual std::string ColumnName(int index) const = 0;
    // The current row's value: Null, Integer (or Double beyond 32 bits),
    // Double or String.
    virtual Variant Column(int index) const = 0;
    virtual long long RowsAffected() const = 0;
    // How many rows the statement yields with these parameter values,
    // without disturbing the current position.
    virtual long long CountRows(const std::vector<Variant>& values) = 0;
    // Inside a transaction, how long the next runs wait for a lock another
    // session holds before they fail as EDBTimeout; 0 for the session's lock
    // timeout.  A backend whose writers never wait on each other's rows (the
    // embedded one admits one writer at a time) ignores it.
    virtual void SetLockWait(int milliseconds) { (void)milliseconds; }
};

class Session {
public:
    virtual ~Session() = default;
    virtual std::unique_ptr<Statement> Prepare(const std::string& text) = 0;
    virtual void StartTransaction() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    virtual bool InTransaction() const = 0;
    virtual std::string EngineName() const = 0;
    // Learns the outcome of every deferred statement; raises EDBDeferredError
    // for the first one that failed.
    virtual void Sync() {}
    // Deferred statements whose outcome is not known yet.
    virtual std::size_t PendingCount() const { return 0; }
    // Told the number of a failed deferred statement each time the session is
    // about to raise its error.
    virtual void SetDeferredFailureHandler(std::function<void(std::uint64_t)> handler) {
        (void)handler;
    }
    // Declares that the session only reads results outside transactions and
    // never begins one or writes: a backend may then read each result from
    // a read-only snapshot transaction of its own, kept while the result is
    // open, instead of holding it over commits (which a server may have to
    // materialise in full before the first row).  Called with false, the
    // session is an ordinary one again (it has no result open then).
    virtual void ReadsSnapshotsOnly(bool only = true) { (void)only; }
    // A server that sends notifications (after LISTEN): the socket to wait
    // on for them, -1 when the backend has none.
    virtual int NotificationSocket() { return -1; }
    // Takes the notifications that came; true when there was one.  Only
    // between statements, with no result open.
    virtual bool TakeNotifications() { return false; }
    // The server this session is on, as "host:port" (of a set of servers,
    // the one it reached), never anything else of the Data Source; empty
    // when the backend cannot tell.
    virtual std::string ServerAddress() { return {}; }
};

// The embedded backend: Data Source is the folder of the database files.
std::unique_ptr<Session> OpenSqliteSession(const ConnectionSettings& settings);

// Creates (or opens) the database file and runs a script of statements in
// the engine's own dialect, untranslated.  Raises EDBEngineError on failure.
void RunSqliteScript(const std::string& file, const std::string& script);

// The server backend: Data Source is an ODBC data source name or a driver
// connection text.
std::unique_ptr<Session> OpenOdbcSession(const ConnectionSettings& settings);

// Runs a script of statements separated by ";" on an ODBC data source, in the
// server's own dialect, untranslated.  Raises EDBEngineError on failure.
void RunOdbcScript(const ConnectionSettings& settings, const std::string& script);

// The PostgreSQL backend on libpq: Data Source is a connection URI
// ("postgresql://...") or a keyword text ("host=... dbname=...").
bool IsPostgresDataSource(const std::string& dataSource);
std::unique_ptr<Session> OpenPostgresSession(const ConnectionSettings& settings);
void RunPostgresScript(const ConnectionSettings& settings, const std::string& script);

// The Data Source itself carries a password (libpq's "password=" or a
// URI's "user:password@"; ODBC's PWD= or Password=), where every reader of
// the profile sees it: the profile's scrambled password, a password file or
// a service file are the places for one.
bool DataSourceHasPassword(const std::string& dataSource);
bool PostgresSourceHasPassword(const std::string& dataSource);
bool OdbcSourceHasPassword(const std::string& dataSource);

// Runs a script on the server the Data Source names, through libpq or ODBC.
void RunServerScript(const ConnectionSettings& settings, const std::string& script);

// An engine's message (one line, ending in " (SQLSTATE xxxxx)" where it came
// with one) as every backend reports it: "Duplicate key: " before a
// unique-key violation, and the statement named after it where the
// statement is the cause (a syntax or name error, SQLSTATE class 42) or
// always when alwaysNameIt.
std::string EngineMessage(const std::string& message, const std::string& sqlState,
                          const std::string& statement, bool alwaysNameIt = false);
// A server's message text on one line: line breaks become blanks, runs of
// blanks one blank, and a leading "ERROR:" goes.
std::string OneLineMessage(const std::string& text);
// Raises what the SQLSTATE tells: EDBTimeout for a lock or statement that
// waited too long, EDBConnectionLost for a failed connection (class 08),
// else EDBEngineError.
[[noreturn]] void RaiseEngineError(const std::string& message, const std::string& sqlState,
                                   std::vector<DBErrorEntry> entries);

// The statements of a script, split at the ";" outside strings, quoted names
// and comments; comments are left out.
std::vector<std::string> SplitScript(const std::string& script);

// The schema scripts of the system (written for SQLite: TEXT, REAL, REAL(p,
// s), INTEGER, keys and indexes) in PostgreSQL's terms (TranslateColumnTypes).
std::string PostgresDdl(const std::string& script);

// Opens a session for a connection text.  Raises EDBEngineError when the
// text names no usable database or the backend is missing.
std::unique_ptr<Session> OpenSession(const std::string& connectionText);
// As above, for a text parsed once by its holder.
std::unique_ptr<Session> OpenSession(const ConnectionSettings& settings);

} // namespace vantor::db
