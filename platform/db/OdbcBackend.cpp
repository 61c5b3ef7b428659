// The server backend on ODBC (unixODBC).
//
// Data Source names an ODBC data source (DSN), or is a driver connection text
// itself ("Driver=...;Server=..."); User ID and Password are passed on.  The
// server decides the dialect: PostgreSQL gets the T-SQL of the system
// translated (a company database NAME is the schema NAME, the connection's
// own database the schema named by Initial Catalog, which leads the search
// path); SQL Server gets the statements as they are, with Initial Catalog as
// its current catalog.
//
// Text crosses the driver as UTF-16 (the wide entries), so the locale of the
// process never changes what reaches the server.  Statements are prepared
// once per text and kept; rows are fetched one at a time.  With the
// PostgreSQL driver, results are read through cursors in batches (declare
// and fetch), so a large selection is never held in memory, and a failed
// statement inside a transaction rolls back only itself, as on SQL Server.
#include "DbBackend.h"
#include "SqlTranslator.h"

#include "platform/DateTime.h"
#include "platform/Decimal.h"
#include "platform/Errors.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <sys/socket.h>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vantor::db {

namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC uses 2-byte SQLWCHAR");

std::u16string Wide(const std::string& text) {
    return Utf8ToUtf16(ReplaceInvalidUtf8(text));
}

SQLWCHAR* WidePtr(std::u16string& text) {
    return reinterpret_cast<SQLWCHAR*>(text.data());
}

std::string Narrow(const SQLWCHAR* text, std::size_t units) {
    try {
        return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), units));
    } catch (const std::exception&) {
        return "?";
    }
}

bool Succeeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The diagnostic records of a handle: "message (SQLSTATE xxxxx)" each.
struct Diagnostics {
    std::string message;
    std::string sqlState;
    std::vector<DBErrorEntry> entries;
};

Diagnostics ReadDiagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    Diagnostics d;
    std::vector<std::string> notes;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[1024];
        SQLSMALLINT length = 0;
        if (!Succeeded(SQLGetDiagRecW(type, handle, record, state, &native, text, 1024, &length)))
            break;
        const std::string stateText = Narrow(state, 5);
        std::string message = Narrow(text, static_cast<std::size_t>(std::min<int>(length, 1023)));
        // Drivers prefix their messages with "[vendor][driver]"; the server
        // with "ERROR:"; keep the words, on one line.
        while (StartsWith(message, "[")) {
            const std::size_t close = message.find(']');
            if (close == std::string::npos)
                break;
            message = message.substr(close + 1);
        }
        message = Trim(message);
        if (StartsWith(message, "ERROR:"))
            message = Trim(message.substr(6));
        // psqlODBC appends where it was ("Error while executing the query").
        if (const std::size_t at = message.find("Error while ");
            at != std::string::npos && at > 0) {
            message.erase(at);
            while (!message.empty() &&
                   (message.back() == ';' || message.back() == '\n' || message.back() == ' '))
                message.pop_back();
        }
        std::string line;
        for (char c : message) {
            if (c == '\n' || c == '\r')
                c = ' ';
            if (c == ' ' && !line.empty() && line.back() == ' ')
                continue;
            line += c;
        }
        message = line;
        if (d.sqlState.empty())
            d.sqlState = stateText;
        d.entries.push_back({static_cast<std::int16_t>(native), message});
        // psqlODBC adds a record of its own that only says where it was.
        if (StartsWith(message, "Error while ") && record > 1)
            continue;
        notes.push_back(message);
    }
    for (const std::string& note : notes)
        d.message += (d.message.empty() ? "" : "; ") + note;
    if (!d.message.empty())
        d.message += " (SQLSTATE " + d.sqlState + ")";
    return d;
}

[[noreturn]] void Raise(const std::string& message, std::vector<DBErrorEntry> entries = {},
                        std::string sqlState = {}) {
    if (entries.empty())
        entries.push_back({-1, message});
    throw EDBEngineError(message, std::move(entries), std::move(sqlState));
}

// Raises with the handle's diagnostics when rc is a failure.  The statement
// is named where it is the cause (preparing it, a syntax or name error), not
// where the data is (a duplicate key, a value out of range).
void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const std::string& statement,
           bool alwaysNameIt = false) {
    if (Succeeded(rc) || rc == SQL_NO_DATA)
        return;
    Diagnostics d = ReadDiagnostics(type, handle);
    RaiseEngineError(EngineMessage(d.message.empty() ? "ODBC call failed" : d.message, d.sqlState,
                                   statement, alwaysNameIt),
                     d.sqlState, std::move(d.entries));
}

// A Data Source as messages show it: a driver connection text without its
// password (PWD=, Password=), a data source name as it is.
std::string PublicSourceName(const std::string& source) {
    std::string shown;
    std::size_t at = 0;
    while (at < source.size()) {
        // One key=value pair; a value in braces may hold ";".
        std::size_t end = source.find('=', at);
        if (end == std::string::npos) {
            shown += source.substr(at);
            break;
        }
        std::size_t next = end + 1;
        if (next < source.size() && source[next] == '{') {
            const std::size_t close = source.find('}', next);
            next = close == std::string::npos ? source.size() : close + 1;
        }
        next = source.find(';', next);
        next = next == std::string::npos ? source.size() : next + 1;
        const std::string key = Trim(source.substr(at, end - at));
        if (SameText(key, "PWD") || SameText(key, "Password"))
            shown += key + "=***;";
        else
            shown += source.substr(at, next - at);
        at = next;
    }
    return shown;
}

// One handle of the ODBC API, freed with its owner.
class Handle {
public:
    Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
        if (!Succeeded(SQLAllocHandle(type, parent, &handle_)))
            Raise("Cannot allocate an ODBC handle");
    }
    ~Handle() {
        if (handle_)
            SQLFreeHandle(type_, handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    SQLHANDLE get() const { return handle_; }
    SQLSMALLINT type() const { return type_; }

private:
    SQLSMALLINT type_;
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// A value bound to a parameter; it must stay where it is until the
// statement has run.
struct BoundValue {
    SQLLEN indicator = 0;
    SQLBIGINT integer = 0;
    // A number's decimal text (see BindTo).
    std::string decimal;
    std::u16string text;
};

// The sockets of this process (their descriptors), as /proc tells.
std::set<int> OpenSockets() {
    std::set<int> sockets;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        int fd = 0;
        if (!linkError && StartsWith(target, "socket:") &&
            std::from_chars(name.data(), name.data() + name.size(), fd).ec == std::errc())
            sockets.insert(fd);
    }
    return sockets;
}

// Bounds every call into the driver that waits for the server, the login
// too: the driver has no client-side bound of its own on a server that
// stops answering, so a call still waiting when its deadline passes has
// the connection's sockets shut down, which ends the driver's wait with a
// communication failure.  Until the connection is made its sockets are
// those the process opened since the login began.  One thread per
// connection, sleeping between deadlines.
class DriverWatchdog {
public:
    explicit DriverWatchdog(int seconds) : seconds_(seconds), before_(OpenSockets()) {
        thread_ = std::thread([this] { Watch(); });
    }
    ~DriverWatchdog() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    DriverWatchdog(const DriverWatchdog&) = delete;
    DriverWatchdog& operator=(const DriverWatchdog&) = delete;

    // The login is done: its sockets are the connection's, and later calls
    // are bounded by seconds.
    void Connected(int seconds) {
        const std::set<int> now = OpenSockets();
        const std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : now)
            if (before_.count(fd) == 0)
                sockets_.push_back(fd);
        connected_ = true;
        seconds_ = seconds;
    }
    int Seconds() const { return seconds_; }
    bool Fired() const { return fired_; }
    void Arm() { deadline_ = Now() + static_cast<std::int64_t>(seconds_) * 1000; }
    void Disarm() { deadline_ = kNever; }

private:
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
    static std::int64_t Now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, std::chrono::milliseconds(250));
            if (stop_ || fired_ || Now() <= deadline_)
                continue;
            fired_ = true;
            if (connected_) {
                for (int fd : sockets_)
                    ::shutdown(fd, SHUT_RDWR);
            } else {
                for (int fd : OpenSockets())
                    if (before_.count(fd) == 0)
                        ::shutdown(fd, SHUT_RDWR);
            }
        }
    }

    std::atomic<int> seconds_;
    std::set<int> before_;
    std::vector<int> sockets_;
    bool connected_ = false;
    std::atomic<std::int64_t> deadline_{kNever};
    std::atomic<bool> fired_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// How much longer than a statement may run the session waits for the
// server's answer before it gives the server up (as the libpq backend).
constexpr int kWaitMarginSeconds = 5;

class OdbcConnection {
public:
    OdbcConnection(const ConnectionSettings& settings) : env_(SQL_HANDLE_ENV, SQL_NULL_HANDLE) {
        SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                      0);
        dbc_ = std::make_unique<Handle>(SQL_HANDLE_DBC, env_.get());
        source_ = settings.Get("Data Source");
        const int timeout = settings.GetInt("Connect Timeout", 30);
        SQLSetConnectAttrW(dbc_->get(), SQL_ATTR_LOGIN_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(timeout)), 0);
        // A Data Source with "=" in it is a driver connection text already.
        std::string text = source_.find('=') != std::string::npos ? source_ : "DSN=" + source_;
        if (!EndsWith(text, ";"))
            text += ";";
        const std::string user = settings.Get("User ID");
        const std::string password = settings.Get("Password");
        if (!user.empty())
            text += "UID=" + user + ";";
        if (!password.empty())
            text += "PWD={" + password + "};";
        // psqlODBC: cursors fetched in batches of 1000 rows, and a failed
        // statement in a transaction rolls back just itself (SQL Server's
        // behaviour, on which the job's numbering retries rely).  Other
        // drivers ignore what they do not know.
        text += "UseDeclareFetch=1;Fetch=1000;Protocol=7.4-2;";
        std::u16string wide = Wide(text);
        SQLWCHAR out[1024];
        SQLSMALLINT outLength = 0;
        // The driver's own login timeout covers making the connection, not
        // the statements it runs on it before it answers.
        watchdog_ =
            std::make_unique<DriverWatchdog>((timeout > 0 ? timeout : 30) + kWaitMarginSeconds);
        const SQLRETURN rc = Bounded(
            [&] {
                return SQLDriverConnectW(dbc_->get(), nullptr, WidePtr(wide),
                                         static_cast<SQLSMALLINT>(wide.size()), out, 1024,
                                         &outLength, SQL_DRIVER_NOPROMPT);
            },
            false);
        if (!Succeeded(rc) || watchdog_->Fired()) {
            if (Succeeded(rc))
                SQLDisconnect(dbc_->get());
            if (watchdog_->Fired())
                Raise("Cannot connect to the ODBC data source \"" + PublicSourceName(source_) +
                          "\": it did not answer within " + std::to_string(watchdog_->Seconds()) +
                          " seconds",
                      {}, "HYT01");
            Diagnostics d = ReadDiagnostics(SQL_HANDLE_DBC, dbc_->get());
            Raise("Cannot connect to the ODBC data source \"" + PublicSourceName(source_) +
                      "\": " + (d.message.empty() ? "the driver gives no reason" : d.message),
                  std::move(d.entries), d.sqlState.empty() ? "08001" : d.sqlState);
        }
        connected_ = true;
        const int commandTimeout = settings.GetInt("Command Timeout", 30);
        watchdog_->Connected((commandTimeout > 0 ? commandTimeout : 30) + kWaitMarginSeconds);
        try {
            Configure(settings);
        } catch (...) {
            // The destructor does not run for a half-made object.
            SQLDisconnect(dbc_->get());
            throw;
        }
    }

    void Configure(const ConnectionSettings& settings) {
        SQLWCHAR name[256] = {};
        SQLSMALLINT nameLength = 0;
        SQLGetInfoW(dbc_->get(), SQL_DBMS_NAME, name, sizeof name, &nameLength);
        dbmsName_ = Narrow(name, static_cast<std::size_t>(nameLength) / sizeof(SQLWCHAR));
        dialect_ = SameText(dbmsName_, "PostgreSQL") ? Dialect::Postgres : Dialect::SqlServer;
        // The system asks for read uncommitted; servers that cannot give it
        // give the next level.
        Bounded([&] {
            return SQLSetConnectAttrW(dbc_->get(), SQL_ATTR_TXN_ISOLATION,
                                      reinterpret_cast<SQLPOINTER>(SQL_TXN_READ_UNCOMMITTED), 0);
        });
        const std::string catalog = settings.Get("Initial Catalog");
        if (!catalog.empty()) {
            if (!IsPlainName(catalog))
                Raise("Initial Catalog \"" + catalog + "\" is not a plain database name");
            if (dialect_ == Dialect::Postgres) {
                ExecDirect("SET search_path TO " + catalog + ", public");
            } else {
                std::u16string wideCatalog = Wide(catalog);
                Check(Bounded([&] {
                          return SQLSetConnectAttrW(
                              dbc_->get(), SQL_ATTR_CURRENT_CATALOG, WidePtr(wideCatalog),
                              static_cast<SQLINTEGER>(wideCatalog.size() * sizeof(SQLWCHAR)));
                      }),
                      SQL_HANDLE_DBC, dbc_->get(), "Initial Catalog " + catalog);
            }
        }
        if (const int seconds = settings.GetInt("Command Timeout", 30); seconds > 0)
            queryTimeout_ = seconds;
        // A lock another session holds is waited for as long as a statement
        // may run, and then reported as such (not as a cancelled statement).
        if (dialect_ == Dialect::Postgres) {
            ExecDirect("SET lock_timeout = '" + std::to_string(queryTimeout_) + "s'");
            // A backslash in a string is an ordinary character whatever the
            // server's configuration: the system's texts are written so.
            ExecDirect("SET standard_conforming_strings = on");
        }
    }

    ~OdbcConnection() {
        // Freeing statements and hanging up talk to the server too: bounded
        // as every other wait, quietly (on a connection already given up
        // they fail at once).
        auto hangUp = [&] {
            pool_.clear();
            if (connected_) {
                if (inTransaction_)
                    SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), SQL_ROLLBACK);
                SQLDisconnect(dbc_->get());
            }
            return SQLRETURN(SQL_SUCCESS);
        };
        if (watchdog_ && watchdog_->Fired())
            hangUp();
        else
            Bounded(hangUp, /*raise=*/false);
        watchdog_.reset();
    }

    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    SQLHDBC Dbc() const { return dbc_->get(); }
    Dialect GetDialect() const { return dialect_; }
    const std::string& DbmsName() const { return dbmsName_; }
    int QueryTimeout() const { return queryTimeout_; }

    const Translation& Translate(const std::string& text) {
        auto it = translations_.find(text);
        if (it != translations_.end())
            return it->second;
        if (translations_.size() > 4096)
            translations_.clear();
        return translations_.emplace(text, TranslateStatement(text, dialect_)).first->second;
    }

    // A prepared statement handle for the translated text, from the pool
    // when one is idle.
    std::unique_ptr<Handle> Acquire(const std::string& sql) {
        auto it = pool_.find(sql);
        if (it != pool_.end() && !it->second.empty()) {
            std::unique_ptr<Handle> h = std::move(it->second.back());
            it->second.pop_back();
            return h;
        }
        auto h = std::make_unique<Handle>(SQL_HANDLE_STMT, dbc_->get());
        SQLSetStmtAttrW(h->get(), SQL_ATTR_QUERY_TIMEOUT,
                        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(queryTimeout_)), 0);
        std::u16string wide = Wide(sql);
        CheckAlive(Bounded([&] {
                       return SQLPrepareW(h->get(), WidePtr(wide),
                                          static_cast<SQLINTEGER>(wide.size()));
                   }),
                   SQL_HANDLE_STMT, h->get(), sql, /*alwaysNameIt=*/true);
        return h;
    }

    void Release(const std::string& sql, std::unique_ptr<Handle> h) {
        if (Succeeded(Bounded([&] { return SQLFreeStmt(h->get(), SQL_CLOSE); }, /*raise=*/false))) {
            SQLFreeStmt(h->get(), SQL_RESET_PARAMS);
            auto& idle = pool_[sql];
            if (idle.size() < 4 && pool_.size() < 512) {
                idle.push_back(std::move(h));
                return;
            }
        }
        // A statement not kept (or one the server did not let go) is freed,
        // which may talk to the server too.
        Bounded(
            [&] {
                h.reset();
                return SQLRETURN(SQL_SUCCESS);
            },
            false);
    }

    void ExecDirect(const std::string& sql) {
        Handle h(SQL_HANDLE_STMT, dbc_->get());
        std::u16string wide = Wide(sql);
        CheckAlive(Bounded([&] {
                       return SQLExecDirectW(h.get(), WidePtr(wide),
                                             static_cast<SQLINTEGER>(wide.size()));
                   }),
                   SQL_HANDLE_STMT, h.get(), sql, /*alwaysNameIt=*/true);
    }

    void StartTransaction() {
        if (inTransaction_)
            Raise("A transaction is already active on this connection");
        Check(Bounded([&] {
                  return SQLSetConnectAttrW(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                                            reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
              }),
              SQL_HANDLE_DBC, dbc_->get(), "start a transaction");
        inTransaction_ = true;
    }

    void Finish(bool commit) {
        if (!inTransaction_)
            Raise(std::string("No transaction is active to ") + (commit ? "commit" : "roll back"));
        inTransaction_ = false;
        SQLRETURN rc = SQL_ERROR;
        try {
            rc = Bounded([&] {
                return SQLEndTran(SQL_HANDLE_DBC, dbc_->get(), commit ? SQL_COMMIT : SQL_ROLLBACK);
            });
        } catch (const EDBConnectionLost& e) {
            if (!commit)
                throw;
            const std::string message =
                std::string("commit outcome unknown: COMMIT was sent and its answer lost (") +
                e.what() + ")";
            throw EDBCommitUnknown(message, {{-1, message}});
        }
        if (commit && !Succeeded(rc)) {
            // A connection that failed during COMMIT (SQLSTATE class 08) or
            // a commit that timed out leaves the outcome to the server.
            Diagnostics d = ReadDiagnostics(SQL_HANDLE_DBC, dbc_->get());
            if (StartsWith(d.sqlState, "08") || d.sqlState == "HYT00" || d.sqlState == "HYT01") {
                const std::string message =
                    "commit outcome unknown: COMMIT was sent and its answer lost (" +
                    (d.message.empty() ? std::string("the driver gives no reason") : d.message) +
                    ")";
                throw EDBCommitUnknown(message, {{-1, message}});
            }
            AutocommitOn();
            RaiseEngineError(EngineMessage(d.message.empty() ? "ODBC call failed" : d.message,
                                           d.sqlState, "COMMIT", /*alwaysNameIt=*/true),
                             d.sqlState, std::move(d.entries));
        }
        AutocommitOn();
        Check(rc, SQL_HANDLE_DBC, dbc_->get(), commit ? "COMMIT" : "ROLLBACK");
    }

    bool InTransaction() const { return inTransaction_; }

    // The driver knows its connection is gone (a failure it words as its
    // own, psqlODBC's "internal SAVEPOINT failed" after a cut, is then the
    // connection's loss).
    bool Dead() const {
        SQLUINTEGER dead = SQL_CD_FALSE;
        return Succeeded(
                   SQLGetConnectAttrW(dbc_->get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
               dead == SQL_CD_TRUE;
    }

    // Check's error, raised as the connection's loss when the driver says
    // the connection is dead.
    void CheckAlive(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const std::string& sql,
                    bool alwaysNameIt = false) {
        try {
            Check(rc, type, handle, sql, alwaysNameIt);
        } catch (const EDBConnectionLost&) {
            throw;
        } catch (const EDBEngineError& e) {
            if (!Dead())
                throw;
            const std::string message = "The connection to the ODBC data source \"" +
                                        PublicSourceName(source_) + "\" is lost: " + e.what();
            throw EDBConnectionLost(message, {{-1, message}}, "08003");
        }
    }

    // Runs a call into the driver that may wait for the server, within the
    // wait bound; raises EDBConnectionLost when the bound ended it (or an
    // earlier one ended the connection).  Quietly (raise false) such a call
    // fails instead, and is not made once the connection is given up.
    template <class Call> SQLRETURN Bounded(Call&& call, bool raise = true) {
        if (!watchdog_)
            return call();
        if (watchdog_->Fired()) {
            if (raise)
                Stalled();
            return SQL_ERROR;
        }
        watchdog_->Arm();
        const SQLRETURN rc = call();
        watchdog_->Disarm();
        if (raise && watchdog_->Fired())
            Stalled();
        return rc;
    }

private:
    void AutocommitOn() {
        Bounded(
            [&] {
                return SQLSetConnectAttrW(dbc_->get(), SQL_ATTR_AUTOCOMMIT,
                                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
            },
            false);
    }

    [[noreturn]] void Stalled() const {
        const std::string message =
            "The ODBC data source \"" + PublicSourceName(source_) + "\" did not answer within " +
            std::to_string(watchdog_->Seconds()) + " seconds; the session was closed";
        throw EDBConnectionLost(message, {{-1, message}});
    }

    Handle env_;
    std::unique_ptr<Handle> dbc_;
    bool connected_ = false;
    std::string source_;
    std::string dbmsName_;
    Dialect dialect_ = Dialect::SqlServer;
    int queryTimeout_ = 30;
    bool inTransaction_ = false;
    std::unique_ptr<DriverWatchdog> watchdog_;
    std::unordered_map<std::string, Translation> translations_;
    std::unordered_map<std::string, std::vector<std::unique_ptr<Handle>>> pool_;
};

class OdbcStatement : public Statement {
public:
    OdbcStatement(std::shared_ptr<OdbcConnection> connection, std::string sql)
        : connection_(std::move(connection)), sql_(std::move(sql)),
          handle_(connection_->Acquire(sql_)) {
        SQLSMALLINT count = 0;
        Check(connection_->Bounded([&] { return SQLNumParams(handle_->get(), &count); }),
              SQL_HANDLE_STMT, handle_->get(), sql_);
        values_.resize(static_cast<std::size_t>(count));
    }
    ~OdbcStatement() override { connection_->Release(sql_, std::move(handle_)); }

    int ParamCount() const override { return static_cast<int>(values_.size()); }

    void Bind(int index, const Variant& value) override {
        if (index < 0 || index >= ParamCount())
            Raise("Parameter " + std::to_string(index + 1) + " is out of range");
        BindTo(handle_->get(), index, value, values_[static_cast<std::size_t>(index)]);
    }

    void Execute() override {
        Reset();
        // A short lock wait is set for this statement alone, and set back
        // whatever it did (a failed statement rolls back only itself).
        const bool shortWait = lockWaitMs_ > 0 && connection_->InTransaction() &&
                               connection_->GetDialect() == Dialect::Postgres;
        if (shortWait)
            connection_->ExecDirect("SET LOCAL lock_timeout = '" + std::to_string(lockWaitMs_) +
                                    "ms'");
        const SQLRETURN rc = connection_->Bounded([&] { return SQLExecute(handle_->get()); });
        if (shortWait)
            connection_->ExecDirect("SET LOCAL lock_timeout = '" +
                                    std::to_string(connection_->QueryTimeout()) + "s'");
        connection_->CheckAlive(rc, SQL_HANDLE_STMT, handle_->get(), sql_);
        SQLSMALLINT columns = 0;
        connection_->Bounded([&] { return SQLNumResultCols(handle_->get(), &columns); });
        columns_ = columns;
        if (columns_ == 0) {
            SQLLEN rows = 0;
            SQLRowCount(handle_->get(), &rows);
            rowsAffected_ = rc == SQL_NO_DATA ? 0 : rows;
            hasRow_ = false;
            open_ = false;
            return;
        }
        rowsAffected_ = 0;
        open_ = true;
        DescribeColumns();
        hasRow_ = Fetch();
    }

    bool HasRow() const override { return hasRow_; }

    void Reset() override {
        if (open_)
            connection_->Bounded([&] { return SQLFreeStmt(handle_->get(), SQL_CLOSE); },
                                 /*raise=*/false);
        open_ = false;
        hasRow_ = false;
    }

    bool Next() override {
        if (!hasRow_)
            return false;
        hasRow_ = Fetch();
        return hasRow_;
    }

    int ColumnCount() const override {
        if (columns_ < 0) {
            SQLSMALLINT columns = 0;
            connection_->Bounded([&] { return SQLNumResultCols(handle_->get(), &columns); });
            return columns;
        }
        return columns_;
    }

    std::string ColumnName(int index) const override {
        return index >= 0 && index < static_cast<int>(names_.size())
                   ? names_[static_cast<std::size_t>(index)]
                   : std::string();
    }

    Variant Column(int index) const override {
        if (!hasRow_)
            Raise("No current row");
        if (index < 0 || index >= static_cast<int>(row_.size()))
            Raise("Column " + std::to_string(index + 1) + " is out of range");
        return row_[static_cast<std::size_t>(index)];
    }

    long long RowsAffected() const override { return rowsAffected_; }
    void SetLockWait(int milliseconds) override { lockWaitMs_ = std::max(0, milliseconds); }

    long long CountRows(const std::vector<Variant>& values) override {
        std::string inner = sql_;
        while (!inner.empty() &&
               (static_cast<unsigned char>(inner.back()) <= ' ' || inner.back() == ';'))
            inner.pop_back();
        const std::string countSql = "SELECT COUNT(*) FROM (" + inner + ") AS counted_rows";
        std::unique_ptr<Handle> count = connection_->Acquire(countSql);
        struct Releaser {
            OdbcConnection& connection;
            const std::string& sql;
            std::unique_ptr<Handle>& handle;
            ~Releaser() { connection.Release(sql, std::move(handle)); }
        } releaser{*connection_, countSql, count};
        std::vector<BoundValue> bound(values_.size());
        for (std::size_t i = 0; i < values_.size() && i < values.size(); ++i)
            BindTo(count->get(), static_cast<int>(i), values[i], bound[i]);
        Check(connection_->Bounded([&] { return SQLExecute(count->get()); }), SQL_HANDLE_STMT,
              count->get(), countSql);
        SQLBIGINT n = 0;
        SQLLEN indicator = 0;
        if (!Succeeded(connection_->Bounded([&] { return SQLFetch(count->get()); })))
            Raise("The row count gave no row [" + countSql + "]");
        Check(SQLGetData(count->get(), 1, SQL_C_SBIGINT, &n, 0, &indicator), SQL_HANDLE_STMT,
              count->get(), countSql);
        return n;
    }

private:
    enum class Kind { Integer, Real, Text };

    void DescribeColumns() {
        names_.clear();
        kinds_.clear();
        for (SQLSMALLINT c = 1; c <= columns_; ++c) {
            SQLWCHAR name[256] = {};
            SQLSMALLINT nameLength = 0;
            SQLLEN type = 0;
            // The name, then the verbose type: psqlODBC answers the concise
            // type and the nullability with a catalog query on the column's
            // table, a round trip for every result opened.
            Check(SQLDescribeColW(handle_->get(), c, name, 256, &nameLength, nullptr, nullptr,
                                  nullptr, nullptr),
                  SQL_HANDLE_STMT, handle_->get(), sql_);
            Check(SQLColAttributeW(handle_->get(), c, SQL_DESC_TYPE, nullptr, 0, nullptr, &type),
                  SQL_HANDLE_STMT, handle_->get(), sql_);
            names_.push_back(
                Narrow(name, static_cast<std::size_t>(std::min<int>(nameLength, 255))));
            switch (type) {
            case SQL_INTEGER:
            case SQL_SMALLINT:
            case SQL_TINYINT:
            case SQL_BIGINT:
            case SQL_BIT:
                kinds_.push_back(Kind::Integer);
                break;
            case SQL_DOUBLE:
            case SQL_FLOAT:
            case SQL_REAL:
            case SQL_NUMERIC:
            case SQL_DECIMAL:
                kinds_.push_back(Kind::Real);
                break;
            default:
                kinds_.push_back(Kind::Text);
            }
        }
    }

    // Reads the next row into row_; false at the end.
    bool Fetch() {
        const SQLRETURN rc = connection_->Bounded([&] { return SQLFetch(handle_->get()); });
        if (rc == SQL_NO_DATA)
            return false;
        connection_->CheckAlive(rc, SQL_HANDLE_STMT, handle_->get(), sql_);
        row_.assign(static_cast<std::size_t>(columns_), Variant());
        for (SQLSMALLINT c = 1; c <= columns_; ++c) {
            Variant& cell = row_[static_cast<std::size_t>(c - 1)];
            SQLLEN indicator = 0;
            switch (kinds_[static_cast<std::size_t>(c - 1)]) {
            case Kind::Integer: {
                SQLBIGINT v = 0;
                Check(SQLGetData(handle_->get(), static_cast<SQLUSMALLINT>(c), SQL_C_SBIGINT, &v, 0,
                                 &indicator),
                      SQL_HANDLE_STMT, handle_->get(), sql_);
                if (indicator == SQL_NULL_DATA)
                    cell = Variant::Null();
                else if (v >= std::numeric_limits<std::int32_t>::min() &&
                         v <= std::numeric_limits<std::int32_t>::max())
                    cell = Variant(static_cast<std::int32_t>(v));
                else
                    cell = Variant(static_cast<double>(v));
                break;
            }
            case Kind::Real: {
                double v = 0;
                Check(SQLGetData(handle_->get(), static_cast<SQLUSMALLINT>(c), SQL_C_DOUBLE, &v, 0,
                                 &indicator),
                      SQL_HANDLE_STMT, handle_->get(), sql_);
                cell = indicator == SQL_NULL_DATA ? Variant::Null() : Variant(v);
                break;
            }
            case Kind::Text:
                cell = ReadText(static_cast<SQLUSMALLINT>(c));
                break;
            }
        }
        return true;
    }

    // Text of any length, read in pieces.
    Variant ReadText(SQLUSMALLINT column) {
        std::u16string text;
        SQLWCHAR buffer[2048];
        for (;;) {
            SQLLEN indicator = 0;
            const SQLRETURN rc =
                SQLGetData(handle_->get(), column, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
            if (rc == SQL_NO_DATA)
                break;
            Check(rc, SQL_HANDLE_STMT, handle_->get(), sql_);
            if (indicator == SQL_NULL_DATA)
                return Variant::Null();
            const std::size_t room = sizeof buffer / sizeof(SQLWCHAR) - 1;
            const std::size_t got =
                indicator == SQL_NO_TOTAL ||
                        static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR) > room
                    ? room
                    : static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR);
            text.append(reinterpret_cast<const char16_t*>(buffer), got);
            if (rc == SQL_SUCCESS)
                break;
        }
        return Variant(Narrow(reinterpret_cast<const SQLWCHAR*>(text.data()), text.size()));
    }

    static void BindTo(SQLHSTMT stmt, int index, const Variant& value, BoundValue& bound) {
        const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(index + 1);
        SQLRETURN rc;
        switch (value.Type()) {
        case VarType::Empty:
        case VarType::Null:
            bound.indicator = SQL_NULL_DATA;
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0,
                                  nullptr, 0, &bound.indicator);
            break;
        case VarType::SmallInt:
        case VarType::Integer:
        case VarType::Byte:
        case VarType::Boolean:
            bound.integer =
                value.Type() == VarType::Boolean ? (value.ToBool() ? 1 : 0) : value.ToInt();
            bound.indicator = 0;
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_INTEGER, 0, 0,
                                  &bound.integer, 0, &bound.indicator);
            break;
        case VarType::Double:
        case VarType::Currency: {
            // As the decimal the double stands for: a driver writes a bound
            // double with 17 digits (psqlODBC sends 2.675 as
            // 2.6749999999999998, which a decimal column of two places
            // stores as 2.67), and SQL Server converts a float to a decimal
            // from its binary value.  Sent as a decimal of its own digits,
            // the column rounds it as the job does.
            const double real = value.ToDouble();
            bound.decimal = std::isfinite(real) ? DecimalText(real)
                            : real != real      ? "NaN"
                            : real > 0          ? "Infinity"
                                                : "-Infinity";
            const std::string& text = bound.decimal;
            const std::size_t point = text.find('.');
            const SQLSMALLINT places =
                point == std::string::npos ? 0 : static_cast<SQLSMALLINT>(text.size() - point - 1);
            const SQLULEN digits = static_cast<SQLULEN>(std::max<std::size_t>(
                1, text.size() - (text[0] == '-' ? 1 : 0) - (point == std::string::npos ? 0 : 1)));
            bound.indicator = static_cast<SQLLEN>(text.size());
            // A decimal of more digits than SQL Server's 38 goes as a float.
            const bool decimal = std::isfinite(real) && digits <= 38;
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_CHAR,
                                  decimal ? SQL_DECIMAL : SQL_DOUBLE, decimal ? digits : 15,
                                  decimal ? places : 0, bound.decimal.data(),
                                  static_cast<SQLLEN>(text.size() + 1), &bound.indicator);
            break;
        }
        default: {
            const std::string text =
                value.Type() == VarType::Date
                    ? FormatDateTime("yyyy'-'mm'-'dd hh':'nn':'ss'.'zzz", value.ToDate())
                    : value.ToText();
            bound.text = Wide(text);
            bound.indicator = static_cast<SQLLEN>(bound.text.size() * sizeof(SQLWCHAR));
            rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                  std::max<SQLULEN>(bound.text.size(), 1), 0, WidePtr(bound.text),
                                  bound.indicator, &bound.indicator);
        }
        }
        Check(rc, SQL_HANDLE_STMT, stmt, "parameter " + std::to_string(index + 1));
    }

    std::shared_ptr<OdbcConnection> connection_;
    std::string sql_;
    std::unique_ptr<Handle> handle_;
    std::vector<BoundValue> values_;
    int columns_ = -1;
    std::vector<std::string> names_;
    std::vector<Kind> kinds_;
    std::vector<Variant> row_;
    bool open_ = false;
    bool hasRow_ = false;
    long long rowsAffected_ = 0;
    int lockWaitMs_ = 0;
};

class OdbcSession : public Session {
public:
    explicit OdbcSession(std::shared_ptr<OdbcConnection> connection)
        : connection_(std::move(connection)) {}

    std::unique_ptr<Statement> Prepare(const std::string& text) override {
        const Translation& translation = connection_->Translate(text);
        return std::make_unique<OdbcStatement>(connection_, translation.text);
    }
    void StartTransaction() override { connection_->StartTransaction(); }
    void Commit() override { connection_->Finish(true); }
    void Rollback() override { connection_->Finish(false); }
    bool InTransaction() const override { return connection_->InTransaction(); }
    std::string EngineName() const override { return connection_->DbmsName(); }

private:
    std::shared_ptr<OdbcConnection> connection_;
};

} // namespace

bool OdbcSourceHasPassword(const std::string& dataSource) {
    return PublicSourceName(dataSource) != dataSource;
}

std::unique_ptr<Session> OpenOdbcSession(const ConnectionSettings& settings) {
    return std::make_unique<OdbcSession>(std::make_shared<OdbcConnection>(settings));
}

void RunOdbcScript(const ConnectionSettings& settings, const std::string& script) {
    OdbcConnection connection(settings);
    for (const std::string& statement : SplitScript(script))
        connection.ExecDirect(statement);
}

} // namespace vantor::db
