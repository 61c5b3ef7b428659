// The backend interface under TQvADOConnection and TQvADOQuery.
//
// A backend opens a session from the connection settings; a session prepares
// statements (texts with "?" placeholders numbered in order of appearance) and
// runs one transaction level; a statement binds values by position, runs, and
// streams its rows.  The embedded SQLite backend is chosen by a Data Source
// that is a folder; any other Data Source names an ODBC data source (or is a
// driver connection text), reached through the ODBC backend.
#pragma once

#include "platform/Text.h"
#include "platform/Variant.h"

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

// The statements of a script, split at the ";" outside strings, quoted names
// and comments; comments are left out.
std::vector<std::string> SplitScript(const std::string& script);

// The schema scripts of the system (written for SQLite: TEXT, REAL, INTEGER,
// keys and indexes) in PostgreSQL's terms.
std::string PostgresDdl(const std::string& script);

// Opens a session for a connection text.  Raises EDBEngineError when the
// text names no usable database or the backend is missing.
std::unique_ptr<Session> OpenSession(const std::string& connectionText);

} // namespace vantor::db
