// The PostgreSQL backend on libpq.
//
// Data Source is a connection URI ("postgresql://...") or libpq's keyword
// text ("host=/run/postgresql dbname=erp"); User ID and Password of the
// connection text are passed on.  Statements are the system's T-SQL
// translated for PostgreSQL (a company database NAME is the schema NAME, the
// connection's own database the schema named by Initial Catalog, which leads
// the search path).
//
// The connection stays in libpq's pipeline mode: every statement is sent at
// once and its answer read at the next synchronisation point.  A statement
// that runs at once is followed by a sync; a deferred one (ExecuteDeferred,
// inside a transaction) is not, so that a run's line inserts travel together
// and cost one round trip between them all.  Deferred runs of one INSERT in
// a row even go as one statement of many rows; when that fails, its rows are
// sent again one at a time, so that the failure is reported as the failing
// row's own.
//
// What the system expects of SQL Server is kept:
//  - inside a transaction a failed statement that ran at once rolls back
//    only itself: it runs behind a savepoint, released (unsynced) when it
//    succeeded and rolled back to when it failed;
//  - rows are read through cursors in batches (DECLARE and FETCH in one
//    round trip), so that a large selection is never held in memory and the
//    connection can write while a result is open;
//  - a lock is waited for as long as a statement may run (Command Timeout),
//    then reported as EDBTimeout.
#include "DbBackend.h"
#include "SqlTokenizer.h"
#include "SqlTranslator.h"

#include "platform/DateTime.h"
#include "platform/Decimal.h"
#include "platform/DynamicLibrary.h"
#include "platform/Errors.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <libpq-fe.h>
#include <limits>
#include <memory>
#include <optional>
#include <poll.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vantor::db {

namespace {

// Type OIDs of the built-in types whose values come back as numbers.
constexpr Oid kBoolOid = 16, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kOidOid = 26,
              kFloat4Oid = 700, kFloat8Oid = 701, kNumericOid = 1700;

// Rows a cursor hands over per round trip.
constexpr int kFetchRows = 1000;
// How much longer than a statement may run (Command Timeout, enforced by the
// server) the session waits for the server's next answer before it gives
// the server up: a server or network that stalls ends the session within
// Command Timeout plus this margin, never hangs it.
constexpr int kWaitMarginSeconds = 5;
// How long a closing session waits for the answers it is still owed.
constexpr int kCloseWaitSeconds = 1;
// Settings that make a dead TCP peer known to the kernel (libpq ignores them
// on a local socket); a Data Source that sets them itself wins.
constexpr int kKeepaliveIdleSeconds = 10, kKeepaliveIntervalSeconds = 5, kKeepaliveCount = 3;
// Deferred statements sent before the session syncs by itself: their
// answers must fit the socket's buffer while nobody reads them, and a failure
// is learned at most this many statements late.
constexpr std::size_t kMaxDeferred = 256;
// Rows of one INSERT sent as one statement at most (fewer where the
// server's limit of parameters in a statement comes first).
constexpr std::size_t kMaxRowsPerStatement = 50, kMaxParameters = 65535;

// The entries of libpq the backend calls.  The library is loaded when a
// session first needs it: an installation on the embedded engine never maps
// it, nor the libraries it pulls in (TLS, Kerberos, LDAP), some megabytes of
// every run.
#define VANTOR_LIBPQ_ENTRIES(X)                                                                    \
    X(PQclear)                                                                                     \
    X(PQcmdStatus)                                                                                 \
    X(PQcmdTuples)                                                                                 \
    X(PQconnectdbParams)                                                                           \
    X(PQconninfoFree)                                                                              \
    X(PQconninfoParse)                                                                             \
    X(PQconsumeInput)                                                                              \
    X(PQenterPipelineMode)                                                                         \
    X(PQerrorMessage)                                                                              \
    X(PQfinish)                                                                                    \
    X(PQflush)                                                                                     \
    X(PQfname)                                                                                     \
    X(PQfreemem)                                                                                   \
    X(PQftype)                                                                                     \
    X(PQgetResult)                                                                                 \
    X(PQgetisnull)                                                                                 \
    X(PQgetlength)                                                                                 \
    X(PQgetvalue)                                                                                  \
    X(PQisBusy)                                                                                    \
    X(PQnfields)                                                                                   \
    X(PQnotifies)                                                                                  \
    X(PQntuples)                                                                                   \
    X(PQparameterStatus)                                                                           \
    X(PQpipelineSync)                                                                              \
    X(PQresultErrorField)                                                                          \
    X(PQresultErrorMessage)                                                                        \
    X(PQresultStatus)                                                                              \
    X(PQsendPrepare)                                                                               \
    X(PQsendQueryParams)                                                                           \
    X(PQsendQueryPrepared)                                                                         \
    X(PQsetnonblocking)                                                                            \
    X(PQsocket)                                                                                    \
    X(PQstatus)                                                                                    \
    X(PQtransactionStatus)

struct Libpq {
    DynamicLibrary library;
#define VANTOR_LIBPQ_POINTER(name) decltype(&::name) name = nullptr;
    VANTOR_LIBPQ_ENTRIES(VANTOR_LIBPQ_POINTER)
#undef VANTOR_LIBPQ_POINTER
};

// Raises when the library or one of its entries is missing.
std::shared_ptr<const Libpq> LoadLibpq() {
    auto pq = std::make_shared<Libpq>();
    // Results may outlive the last session: the code stays mapped.
    pq->library = DynamicLibrary("libpq.so.5", DynamicLibrary::Residency::StayLoaded);
    if (!pq->library.IsLoaded())
        throw EDBEngineError("The PostgreSQL client library libpq.so.5 cannot be loaded (package "
                             "libpq5): " +
                                 pq->library.Error(),
                             {{-1, pq->library.Error()}});
#define VANTOR_LIBPQ_LOOKUP(name)                                                                  \
    pq->name = reinterpret_cast<decltype(&::name)>(pq->library.Symbol(#name));                     \
    if (!pq->name)                                                                                 \
        throw EDBEngineError("libpq.so.5 lacks " #name " (libpq 14 or later is needed)",           \
                             {{-1, "libpq.so.5 lacks " #name}});
    VANTOR_LIBPQ_ENTRIES(VANTOR_LIBPQ_LOOKUP)
#undef VANTOR_LIBPQ_LOOKUP
    return pq;
}

// A result, cleared by the library that made it.
struct ResultFree {
    void (*clear)(PGresult*) = nullptr;
    void operator()(PGresult* r) const { clear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

Result Wrap(const Libpq& pq, PGresult* r) {
    return Result(r, ResultFree{pq.PQclear});
}

struct ConnFinish {
    void (*finish)(PGconn*) = nullptr;
    void operator()(PGconn* c) const { finish(c); }
};

std::string Field(const Libpq& pq, const PGresult* r, int field) {
    const char* value = pq.PQresultErrorField(r, field);
    return value ? value : "";
}

// A number as the server writes it, whatever the process's locale:
// "2028.25", "1e+20", "NaN", "Infinity", "-Infinity".
double ParseServerNumber(const char* text, std::size_t length) {
    double value = 0;
    const auto [end, error] = std::from_chars(text, text + length, value);
    if (error == std::errc() && end == text + length)
        return value;
    if (error == std::errc::result_out_of_range)
        return length && text[0] == '-' ? -std::numeric_limits<double>::infinity()
                                        : std::numeric_limits<double>::infinity();
    return std::numeric_limits<double>::quiet_NaN();
}

// The server a Data Source names, as messages show it: its host, port and
// database, never its password nor any other setting.
struct ServerName {
    std::string text;
    bool hasPassword = false;
};

ServerName NameServer(const Libpq& pq, const std::string& source) {
    ServerName name;
    char* error = nullptr;
    PQconninfoOption* options = pq.PQconninfoParse(source.c_str(), &error);
    if (error)
        pq.PQfreemem(error);
    if (!options) {
        // A text libpq cannot read; it may hold anything, so it is not shown.
        name.text = "(a Data Source libpq cannot read)";
        name.hasPassword =
            source.find("password") != std::string::npos || source.find('@') != std::string::npos;
        return name;
    }
    std::string host, port, database;
    for (const PQconninfoOption* o = options; o->keyword; ++o) {
        const std::string keyword = o->keyword;
        const std::string value = o->val ? o->val : "";
        if (keyword == "password" && !value.empty())
            name.hasPassword = true;
        else if (keyword == "host" && !value.empty())
            host = value;
        else if (keyword == "hostaddr" && !value.empty() && host.empty())
            host = value;
        else if (keyword == "port")
            port = value;
        else if (keyword == "dbname")
            database = value;
    }
    pq.PQconninfoFree(options);
    for (const auto& [key, value] : {std::pair<const char*, const std::string&>{"host", host},
                                     {"port", port},
                                     {"dbname", database}})
        if (!value.empty())
            name.text += std::string(name.text.empty() ? "" : " ") + key + "=" + value;
    if (name.text.empty())
        name.text = "(libpq's default server)";
    return name;
}

// The name of a result status that is neither success nor a server error.
const char* StatusName(ExecStatusType status) {
    switch (status) {
    case PGRES_EMPTY_QUERY:
        return "an empty statement";
    case PGRES_BAD_RESPONSE:
        return "a response libpq cannot read";
    case PGRES_COPY_IN:
    case PGRES_COPY_OUT:
    case PGRES_COPY_BOTH:
        return "a copy the backend does not take part in";
    default:
        return "an answer the backend does not expect";
    }
}

// A failed statement's error: its message as every backend words it.
struct Failure {
    std::string message;
    std::string sqlState;
    std::vector<DBErrorEntry> entries;
};

Failure ResultFailure(const Libpq& pq, const PGresult* r, const std::string& statement,
                      bool alwaysNameIt) {
    Failure f;
    f.sqlState = Field(pq, r, PG_DIAG_SQLSTATE);
    std::string text = Field(pq, r, PG_DIAG_MESSAGE_PRIMARY);
    if (const std::string detail = Field(pq, r, PG_DIAG_MESSAGE_DETAIL); !detail.empty())
        text += " DETAIL: " + detail;
    if (text.empty())
        text = pq.PQresultErrorMessage(r);
    text = OneLineMessage(text);
    if (text.empty())
        text = "the server gives no reason";
    f.entries.push_back({-1, text});
    if (!f.sqlState.empty())
        text += " (SQLSTATE " + f.sqlState + ")";
    f.message = EngineMessage(text, f.sqlState, statement, alwaysNameIt);
    return f;
}

[[noreturn]] void Raise(const std::string& message) {
    throw EDBEngineError(message, {{-1, message}});
}

[[noreturn]] void RaiseLost(const std::string& message) {
    throw EDBConnectionLost(message, {{-1, message}});
}

// The text of a parameter value as PostgreSQL reads it; nullptr for NULL.
// storage keeps what the answer points into.
const char* ParameterText(const Variant& value, std::string& storage) {
    switch (value.Type()) {
    case VarType::Empty:
    case VarType::Null:
        return nullptr;
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::Byte:
        storage = std::to_string(value.ToInt());
        return storage.c_str();
    case VarType::Boolean:
        storage = value.ToBool() ? "1" : "0";
        return storage.c_str();
    case VarType::Double:
    case VarType::Currency: {
        const double d = value.ToDouble();
        if (d != d)
            storage = "NaN";
        else if (d == std::numeric_limits<double>::infinity())
            storage = "Infinity";
        else if (d == -std::numeric_limits<double>::infinity())
            storage = "-Infinity";
        else
            // The decimal the double stands for (fifteen digits), which a
            // decimal column rounds at its scale as the job rounds; the
            // shortest text that reads back as the double would spell out
            // the binary error ("1.0049999999999997" rounds to 1.00).
            storage = DecimalText(d);
        return storage.c_str();
    }
    case VarType::Date:
        storage = FormatDateTime("yyyy'-'mm'-'dd hh':'nn':'ss'.'zzz", value.ToDate());
        return storage.c_str();
    default: {
        const std::string* text = value.TextPointer();
        if (!text) {
            storage = value.ToText();
            text = &storage;
        }
        // A value is sent as it is or not at all: the server takes no NUL
        // and no bytes that are not UTF-8, and a value cut or mended would
        // select or store something else than was asked.
        if (text->find('\0') != std::string::npos)
            Raise("A text value holds a NUL character, which the server cannot store");
        if (!IsValidUtf8(*text))
            Raise("A text value is not valid UTF-8: \"" + ReplaceInvalidUtf8(*text) + "\"");
        return text->c_str();
    }
    }
}

// The statement in PostgreSQL's terms with $1, $2, ... for its "?"s.
struct PgText {
    std::string sql;
    int parameters = 0;
    bool returnsRows = false;
    // An INSERT of one row of VALUES holding all of its parameters, which
    // may take many rows in one statement: the text up to VALUES, and the
    // row's text cut at its parameters (one piece more than parameters).
    std::string rowsHead;
    std::vector<std::string> rowPieces;

    bool TakesRows() const { return !rowPieces.empty(); }
    // The statement inserting `rows` rows, their parameters numbered on.
    std::string RowsText(std::size_t rows) const {
        std::string text = rowsHead;
        for (std::size_t r = 0; r < rows; ++r) {
            text += r ? "," : "";
            for (std::size_t i = 0; i < rowPieces.size(); ++i) {
                if (i)
                    text += "$" + std::to_string(r * static_cast<std::size_t>(parameters) + i);
                text += rowPieces[i];
            }
        }
        return text;
    }
};

// Fills rowsHead and rowPieces when the tokens are INSERT ... VALUES (row)
// with every parameter in the row and nothing after it.
void FindRow(const std::vector<Token>& tokens, PgText& out) {
    std::size_t i = 0;
    while (i < tokens.size() && tokens[i].IsBlank())
        ++i;
    if (i == tokens.size() || !tokens[i].IsWord("insert") || out.parameters == 0)
        return;
    std::string head;
    int depth = 0;
    for (; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind == TokenKind::Param)
            return;
        head += t.text;
        if (t.IsPunct('('))
            ++depth;
        else if (t.IsPunct(')'))
            --depth;
        else if (depth == 0 && t.IsWord("values"))
            break;
    }
    if (i == tokens.size())
        return;
    for (++i; i < tokens.size() && tokens[i].IsBlank(); ++i)
        head += tokens[i].text;
    if (i == tokens.size() || !tokens[i].IsPunct('('))
        return;
    std::vector<std::string> pieces(1);
    for (depth = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind == TokenKind::Param) {
            if (t.text != "?")
                return;
            pieces.emplace_back();
            continue;
        }
        pieces.back() += t.text;
        if (t.IsPunct('('))
            ++depth;
        else if (t.IsPunct(')') && --depth == 0)
            break;
    }
    if (i == tokens.size() || static_cast<int>(pieces.size()) != out.parameters + 1)
        return;
    for (++i; i < tokens.size(); ++i)
        if (!tokens[i].IsBlank() && !tokens[i].IsPunct(';'))
            return;
    out.rowsHead = std::move(head);
    out.rowPieces = std::move(pieces);
}

PgText ToPostgres(const std::string& statement) {
    PgText out;
    const Translation translation = TranslateStatement(statement, Dialect::Postgres);
    bool first = true;
    const std::vector<Token> tokens = Tokenize(translation.text);
    for (const Token& t : tokens) {
        if (first && !t.IsBlank() && !t.IsPunct('(')) {
            first = false;
            out.returnsRows =
                t.IsWord("select") || t.IsWord("with") || t.IsWord("values") || t.IsWord("table");
        }
        if (t.kind == TokenKind::Param && t.text == "?")
            out.sql += "$" + std::to_string(++out.parameters);
        else
            out.sql += t.text;
    }
    FindRow(tokens, out);
    return out;
}

class PgConnection;

// Deferred runs of one INSERT that takes rows, gathered to be sent as one
// statement: each row's parameter texts (copied, since the caller's values
// change with its next row) and its run's number.
struct RowBatch {
    std::shared_ptr<const PgText> text;
    std::string values;                 // the texts, each ended by a NUL
    std::vector<std::ptrdiff_t> starts; // where each parameter's text starts; -1 for NULL
    std::vector<std::uint64_t> sequences;

    std::size_t Rows() const { return sequences.size(); }
    void Add(const std::vector<const char*>& row, std::uint64_t sequence) {
        for (const char* value : row) {
            if (!value) {
                starts.push_back(-1);
                continue;
            }
            starts.push_back(static_cast<std::ptrdiff_t>(values.size()));
            values.append(value).push_back('\0');
        }
        sequences.push_back(sequence);
    }
    // The parameter texts of rows [first, first + count), for sending.
    std::vector<const char*> Texts(std::size_t first, std::size_t count) const {
        const std::size_t n = static_cast<std::size_t>(text->parameters);
        std::vector<const char*> texts;
        texts.reserve(count * n);
        for (std::size_t i = first * n; i < (first + count) * n; ++i)
            texts.push_back(starts[i] < 0 ? nullptr : values.data() + starts[i]);
        return texts;
    }
};

// One statement sent whose answer is still to be read.
struct Pending {
    enum class Kind {
        Quiet,    // its answer is not wanted (SAVEPOINT, RELEASE, CLOSE, BEGIN)
        Deferred, // a deferred statement (or its preparation)
        Wanted,   // a statement that runs at once: its answer is collected
        Sync,     // a sync sent ahead, its answer read with the next ones
    };
    Kind kind;
    std::uint64_t sequence = 0;
    std::string statement; // named in its error
    std::string prepared;  // the prepared statement's text, forgotten when it fails
    // The rows of a statement of many rows (or of its preparation), sent
    // again one by one when it fails.
    std::shared_ptr<const RowBatch> rows;
};

class PgConnection {
public:
    explicit PgConnection(const ConnectionSettings& settings)
        : lib_(LoadLibpq()), conn_(nullptr, ConnFinish{lib_->PQfinish}) {
        const std::string source = Trim(settings.Get("Data Source"));
        server_ = NameServer(*lib_, source).text;
        const std::string user = settings.Get("User ID");
        const std::string password = settings.Get("Password");
        const std::string timeout = std::to_string(settings.GetInt("Connect Timeout", 30));
        const int commandTimeout = settings.GetInt("Command Timeout", 30);
        const int seconds = commandTimeout > 0 ? commandTimeout : 30;
        waitSeconds_ = seconds + kWaitMarginSeconds;
        const std::string idle = std::to_string(kKeepaliveIdleSeconds),
                          interval = std::to_string(kKeepaliveIntervalSeconds),
                          count = std::to_string(kKeepaliveCount),
                          userTimeout = std::to_string(waitSeconds_ * 1000);
        // The keepalive settings come before the Data Source, which may set
        // its own; what follows it is the backend's and always holds.
        std::vector<const char*> keys = {
            "keepalives",       "keepalives_idle",  "keepalives_interval",
            "keepalives_count", "tcp_user_timeout", "dbname",
            "connect_timeout",  "client_encoding",  "fallback_application_name"};
        std::vector<const char*> values = {"1",
                                           idle.c_str(),
                                           interval.c_str(),
                                           count.c_str(),
                                           userTimeout.c_str(),
                                           source.c_str(),
                                           timeout.c_str(),
                                           "UTF8",
                                           "vantor-batch"};
        if (!user.empty()) {
            keys.push_back("user");
            values.push_back(user.c_str());
        }
        if (!password.empty()) {
            keys.push_back("password");
            values.push_back(password.c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        conn_.reset(lib_->PQconnectdbParams(keys.data(), values.data(), /*expand_dbname=*/1));
        if (!conn_)
            Raise("Cannot connect to the PostgreSQL server " + server_ + ": out of memory");
        if (lib_->PQstatus(conn_.get()) != CONNECTION_OK) {
            const std::string why = OneLineMessage(lib_->PQerrorMessage(conn_.get()));
            // libpq tells no SQLSTATE of a failed connection: it is the
            // class of a connection that could not be made (08001).
            const std::string message = "Cannot connect to the PostgreSQL server " + server_ +
                                        ": " + (why.empty() ? "libpq gives no reason" : why);
            throw EDBEngineError(message, {{-1, message}}, "08001");
        }
        const std::string catalog = settings.Get("Initial Catalog");
        if (!catalog.empty() && !IsPlainName(catalog))
            Raise("Initial Catalog \"" + catalog + "\" is not a plain database name");
        // Every wait of the session is on its socket against a deadline.
        if (lib_->PQsetnonblocking(conn_.get(), 1) != 0 ||
            lib_->PQenterPipelineMode(conn_.get()) != 1)
            Raise("Cannot enter pipeline mode: " +
                  OneLineMessage(lib_->PQerrorMessage(conn_.get())));
        // A lock another session holds is waited for as long as a statement
        // may run, then reported as such; the statement's own limit is a
        // little longer, so that a lock wait never reads as a slow statement.
        // A backslash in a string is an ordinary character whatever the
        // server's configuration: the system's texts are written so.
        lockTimeoutSeconds_ = seconds;
        std::vector<std::string> setup = {LockTimeoutSetting(false),
                                          "SET statement_timeout = '" +
                                              std::to_string(seconds + 1) + "s'",
                                          "SET standard_conforming_strings = on"};
        if (!catalog.empty())
            setup.push_back("SET search_path TO " + catalog + ", public");
        for (const std::string& statement : setup)
            SendText(statement, Pending::Kind::Quiet);
        if (SyncOutcome outcome = Synchronise(); outcome.failure)
            Raise(outcome.failure->message);
        const char* conforming =
            lib_->PQparameterStatus(conn_.get(), "standard_conforming_strings");
        if (!conforming || std::string(conforming) != "on")
            Raise("The PostgreSQL server " + server_ +
                  " keeps backslashes in strings as escapes (standard_conforming_strings cannot "
                  "be set on); the system does not run on such a server");
    }
    // An idle session may still owe answers (the end of a snapshot read is
    // sent without waiting for it): they are read before the session closes,
    // for a moment at most, or the server writes them into a closed socket
    // and logs the session as lost.
    ~PgConnection() {
        if (!conn_ || broken_ || inTransaction_ || queue_.empty())
            return;
        try {
            waitSeconds_ = std::min(waitSeconds_, kCloseWaitSeconds);
            Synchronise(/*replayRows=*/false);
        } catch (const std::exception&) {
            // Closed below all the same.
        }
    }

    // The statement that sets the session's lock timeout, for the rest of
    // the transaction only when local.
    std::string LockTimeoutSetting(bool local) const {
        return std::string(local ? "SET LOCAL" : "SET") + " lock_timeout = '" +
               std::to_string(lockTimeoutSeconds_) + "s'";
    }

    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    std::shared_ptr<const PgText> Translate(const std::string& text) {
        auto it = translations_.find(text);
        if (it != translations_.end())
            return it->second;
        if (translations_.size() > 4096)
            translations_.clear();
        return translations_.emplace(text, std::make_shared<const PgText>(ToPostgres(text)))
            .first->second;
    }

    // ---- sending ----------------------------------------------------------------

    // The name of the prepared statement for sql, prepared (unsynced) when
    // new; a failure to prepare is reported as the statement's own.
    const std::string& PrepareFor(const std::string& sql, int parameters, Pending::Kind kind,
                                  std::uint64_t sequence) {
        SendRows();
        auto it = prepared_.find(sql);
        if (it != prepared_.end())
            return it->second;
        if (prepared_.size() >= 2048)
            ForgetPrepared();
        std::string name = "vantor_s" + std::to_string(++preparedCount_);
        if (!lib_->PQsendPrepare(conn_.get(), name.c_str(), sql.c_str(), parameters, nullptr))
            Broken();
        queue_.push_back({kind, sequence, sql, sql, nullptr});
        return prepared_.emplace(sql, std::move(name)).first->second;
    }

    void SendPrepared(const std::string& name, const std::vector<const char*>& values,
                      Pending::Kind kind, std::uint64_t sequence, const std::string& statement) {
        SendRows();
        if (!lib_->PQsendQueryPrepared(conn_.get(), name.c_str(), static_cast<int>(values.size()),
                                       values.data(), nullptr, nullptr, 0))
            Broken();
        queue_.push_back({kind, sequence, statement, {}, nullptr});
    }

    // A statement with parameters, unprepared.
    void SendParams(const std::string& sql, const std::vector<const char*>& values,
                    Pending::Kind kind, const std::string& statement) {
        SendRows();
        if (!lib_->PQsendQueryParams(conn_.get(), sql.c_str(), static_cast<int>(values.size()),
                                     nullptr, values.data(), nullptr, nullptr, 0))
            Broken();
        queue_.push_back({kind, 0, statement, {}, nullptr});
    }

    void SendText(const std::string& sql, Pending::Kind kind, std::uint64_t sequence = 0) {
        SendRows();
        if (!lib_->PQsendQueryParams(conn_.get(), sql.c_str(), 0, nullptr, nullptr, nullptr,
                                     nullptr, 0))
            Broken();
        queue_.push_back({kind, sequence, sql, {}, nullptr});
    }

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

    void AddRow(const std::shared_ptr<const PgText>& text, const std::vector<const char*>& values,
                std::uint64_t sequence) {
        if (rows_ && rows_->text != text)
            SendRows();
        if (!rows_) {
            rows_ = std::make_shared<RowBatch>();
            rows_->text = text;
        }
        rows_->Add(values, sequence);
        const std::size_t most = std::max<std::size_t>(
            1, std::min(kMaxRowsPerStatement,
                        kMaxParameters / static_cast<std::size_t>(std::max(1, text->parameters))));
        if (rows_->Rows() >= most)
            SendRows();
    }

    void SendRows() {
        if (!rows_)
            return;
        const std::shared_ptr<const RowBatch> rows = std::move(rows_);
        rows_.reset();
        const PgText& text = *rows->text;
        const std::uint64_t first = rows->sequences.front();
        if (rows->Rows() == 1) {
            const std::string& name =
                PrepareFor(text.sql, text.parameters, Pending::Kind::Deferred, first);
            SendPrepared(name, rows->Texts(0, 1), Pending::Kind::Deferred, first, text.sql);
            SendAhead();
            return;
        }
        SendText("SAVEPOINT vantor_rows", Pending::Kind::Quiet);
        const std::string sql = text.RowsText(rows->Rows());
        const std::size_t before = queue_.size();
        const std::string& name = PrepareFor(sql, text.parameters * static_cast<int>(rows->Rows()),
                                             Pending::Kind::Deferred, first);
        SendPrepared(name, rows->Texts(0, rows->Rows()), Pending::Kind::Deferred, first, sql);
        for (std::size_t i = before; i < queue_.size(); ++i)
            queue_[i].rows = rows;
        SendText("RELEASE SAVEPOINT vantor_rows", Pending::Kind::Quiet);
        SendAhead();
    }

    // Hands what is sent to the server now rather than when libpq's buffer
    // fills or a sync comes, so that the server works on it while the
    // session goes on (never waiting: what the socket does not take now
    // goes with the next wait).
    void SendAhead() {
        if (lib_->PQflush(conn_.get()) < 0)
            Broken();
    }

    // After a statement of many rows failed (its transaction aborted, the
    // savepoint before it kept): its rows one at a time, to find the first
    // that fails and its own error.  The outcome of that, or the statement's
    // own failure when every row goes in alone.
    SyncOutcome SendRowsOneByOne(const RowBatch& rows, SyncOutcome failed) {
        const PgText& text = *rows.text;
        SendText("ROLLBACK TO SAVEPOINT vantor_rows", Pending::Kind::Quiet);
        for (std::size_t r = 0; r < rows.Rows(); ++r) {
            const std::uint64_t sequence = rows.sequences[r];
            const std::string& name =
                PrepareFor(text.sql, text.parameters, Pending::Kind::Deferred, sequence);
            SendPrepared(name, rows.Texts(r, 1), Pending::Kind::Deferred, sequence, text.sql);
        }
        SendText("RELEASE SAVEPOINT vantor_rows", Pending::Kind::Quiet);
        SyncOutcome alone = Synchronise();
        if (alone.failure && alone.sequence != 0)
            return alone;
        // No row fails alone (or the savepoint is gone): the statement's own
        // failure stands, numbered as its first row.
        return failed;
    }

    // ---- synchronising ----------------------------------------------------------

    // replayRows: a failed statement of many rows is sent again row by row
    // (not worth it when the transaction is rolled back anyway).
    SyncOutcome Synchronise(bool replayRows = true) {
        SyncOutcome outcome;
        SendRows();
        if (queue_.empty())
            return outcome;
        std::shared_ptr<const RowBatch> failedRows;
        if (!lib_->PQpipelineSync(conn_.get()))
            Broken();
        std::deque<Pending> sent;
        sent.swap(queue_);
        pendingDeferred_ = 0;
        for (const Pending& p : sent) {
            if (p.kind == Pending::Kind::Sync) {
                ReadSync();
                continue;
            }
            Result first = Wrap(*lib_, nullptr);
            while (PGresult* r = NextResult()) {
                if (!first)
                    first.reset(r);
                else
                    lib_->PQclear(r);
            }
            if (!first || lib_->PQstatus(conn_.get()) == CONNECTION_BAD)
                Broken();
            const ExecStatusType status = lib_->PQresultStatus(first.get());
            const bool succeeded = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
            if (status == PGRES_PIPELINE_ABORTED || !succeeded) {
                if (!p.prepared.empty())
                    prepared_.erase(p.prepared);
            }
            if (status != PGRES_PIPELINE_ABORTED && !succeeded) {
                if (!outcome.failure) {
                    if (status == PGRES_FATAL_ERROR) {
                        outcome.failure = ResultFailure(*lib_, first.get(), p.statement,
                                                        p.kind == Pending::Kind::Quiet);
                    } else {
                        // Anything but success or a server error is a failure
                        // too, never taken for success.
                        const std::string text = std::string("The server gave ") +
                                                 StatusName(status) + " [" + p.statement + "]";
                        outcome.failure = Failure{text, "", {{-1, text}}};
                    }
                    outcome.failureDeferred = p.kind != Pending::Kind::Wanted;
                    outcome.sequence = p.sequence;
                    failedRows = p.rows;
                }
            } else if (succeeded && p.kind == Pending::Kind::Wanted && p.prepared.empty()) {
                outcome.wanted.push_back(std::move(first));
            }
        }
        ReadSync();
        if (failedRows && replayRows && inTransaction_)
            return SendRowsOneByOne(*failedRows, std::move(outcome));
        return outcome;
    }

    // Reads a sync's answer, which is nothing but the sync.
    void ReadSync() {
        Result sync = Wrap(*lib_, NextResult());
        if (!sync || lib_->PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC)
            Broken();
    }

    // The next result, waited for on the socket: a server that sends
    // nothing for the wait bound ends the session.
    PGresult* NextResult() {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitSeconds_);
        PGconn* c = conn_.get();
        for (;;) {
            const int unsent = lib_->PQflush(c);
            if (unsent < 0)
                Broken();
            if (!lib_->PQisBusy(c))
                return lib_->PQgetResult(c);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                Stalled();
            pollfd socket{lib_->PQsocket(c), static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)),
                          0};
            if (socket.fd < 0)
                Broken();
            const int ready = ::poll(&socket, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno != EINTR)
                Broken();
            if (ready > 0 && (socket.revents & (POLLIN | POLLERR | POLLHUP)) &&
                !lib_->PQconsumeInput(c))
                Broken();
        }
    }

    // Synchronises and raises what failed: a deferred statement's failure
    // fails the transaction (it is kept and raised again until the rollback);
    // a statement that ran at once and failed inside a transaction is rolled
    // back to its savepoint, when savepoint says it has one.
    std::vector<Result> Run(bool savepoint) {
        SyncOutcome outcome = Synchronise();
        if (!outcome.failure)
            return std::move(outcome.wanted);
        if (outcome.failureDeferred && inTransaction_) {
            failure_ = std::move(outcome.failure);
            failureSequence_ = outcome.sequence;
            RaiseFailure();
        }
        Failure f = std::move(*outcome.failure);
        if (savepoint && inTransaction_) {
            SendText("ROLLBACK TO SAVEPOINT vantor_statement", Pending::Kind::Quiet);
            SendText("RELEASE SAVEPOINT vantor_statement", Pending::Kind::Quiet);
            SyncOutcome undo = Synchronise();
            if (undo.failure) {
                // The transaction cannot go on: keep that.
                failure_ = std::move(undo.failure);
                failureSequence_ = 0;
            }
        }
        RaiseEngineError(f.message, f.sqlState, std::move(f.entries));
    }

    // A statement that runs at once, inside a transaction, runs behind a
    // savepoint.
    void BeginStatement() {
        CheckUsable();
        if (inTransaction_)
            SendText("SAVEPOINT vantor_statement", Pending::Kind::Quiet);
    }
    void EndStatement() {
        if (inTransaction_)
            SendText("RELEASE SAVEPOINT vantor_statement", Pending::Kind::Quiet);
    }

    std::uint64_t NextSequence() { return ++sequence_; }
    void DeferredSent() {
        if (++pendingDeferred_ >= kMaxDeferred)
            Run(false);
    }
    std::size_t PendingDeferred() const { return pendingDeferred_; }

    void CheckUsable() {
        if (broken_)
            RaiseLost(brokenMessage_);
        if (failure_)
            RaiseFailure();
    }

    // ---- notifications ------------------------------------------------------------

    int Socket() {
        CheckUsable();
        return lib_->PQsocket(conn_.get());
    }

    // Reads what the server sent (the socket may be ready or not) and takes
    // the notifications that came: true when there was one.
    bool TakeNotifications() {
        CheckUsable();
        PGconn* c = conn_.get();
        if (!lib_->PQconsumeInput(c))
            Broken();
        bool any = false;
        while (PGnotify* n = lib_->PQnotifies(c)) {
            any = true;
            lib_->PQfreemem(n);
        }
        return any;
    }

    [[noreturn]] void RaiseFailure() {
        if (handler_)
            handler_(failureSequence_);
        throw EDBDeferredError(failure_->message, failure_->entries, failureSequence_,
                               failure_->sqlState);
    }

    [[noreturn]] void Broken() {
        const std::string why = OneLineMessage(lib_->PQerrorMessage(conn_.get()));
        Lost("The connection to the PostgreSQL server " + server_ +
             " is lost: " + (why.empty() ? "libpq gives no reason" : why));
    }

    // The server sent nothing for the wait bound: the session is given up
    // and closed, which also ends its transaction on the server once the
    // server learns of it.
    [[noreturn]] void Stalled() {
        Lost("The PostgreSQL server " + server_ + " did not answer within " +
             std::to_string(waitSeconds_) + " seconds; the session was closed");
    }

    [[noreturn]] void Lost(const std::string& message) {
        broken_ = true;
        brokenMessage_ = message;
        queue_.clear();
        rows_.reset();
        conn_.reset();
        RaiseLost(brokenMessage_);
    }

    // ---- transactions -------------------------------------------------------------

    void StartTransaction() {
        if (inTransaction_)
            Raise("A transaction is already active on this connection");
        CheckNotReading("begin a transaction");
        CheckUsable();
        SendText("BEGIN", Pending::Kind::Quiet);
        inTransaction_ = true;
    }

    void Commit() {
        if (!inTransaction_)
            Raise("No transaction is active to commit");
        CheckUsable();
        SendText("COMMIT", Pending::Kind::Wanted);
        std::vector<Result> answers;
        try {
            answers = Run(false);
        } catch (const EDBConnectionLost& e) {
            // Sent, and no answer: the server may have committed.
            TransactionEnded();
            const std::string message =
                std::string("commit outcome unknown: COMMIT was sent and its answer lost (") +
                e.what() + ")";
            throw EDBCommitUnknown(message, {{-1, message}});
        }
        // A transaction the server had to abort answers COMMIT with ROLLBACK.
        const bool rolledBack =
            !answers.empty() && std::string(lib_->PQcmdStatus(answers.back().get())) == "ROLLBACK";
        TransactionEnded();
        if (rolledBack)
            Raise("The PostgreSQL server rolled the transaction back instead of committing it");
    }

    void Rollback() {
        if (!inTransaction_)
            Raise("No transaction is active to roll back");
        if (broken_) {
            TransactionEnded();
            RaiseLost(brokenMessage_);
        }
        // What was sent before is answered first: a ROLLBACK queued behind a
        // failed statement would be skipped with it, and the session left in
        // an aborted transaction.  Its failure is undone with everything else;
        // rows not sent yet are never sent.
        rows_.reset();
        Synchronise(false);
        SendText("ROLLBACK", Pending::Kind::Wanted);
        SyncOutcome outcome = Synchronise();
        failure_.reset();
        TransactionEnded();
        if (outcome.failure)
            RaiseEngineError(outcome.failure->message, outcome.failure->sqlState,
                             std::move(outcome.failure->entries));
        const PGTransactionStatusType status = lib_->PQtransactionStatus(conn_.get());
        if (status == PQTRANS_INTRANS || status == PQTRANS_INERROR)
            Raise("The PostgreSQL server " + server_ +
                  " is still in the transaction after ROLLBACK");
    }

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
    bool BeginRead() {
        if (inTransaction_ || !snapshotReader_)
            return false;
        CheckUsable();
        if (readCursors_.empty())
            SendText("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", Pending::Kind::Quiet);
        return true;
    }
    void ReadOpened(const std::string& name) { readCursors_.insert(name); }
    // Ends the read transaction when no result of it is open any more (also
    // after its DECLARE failed, which aborted it).  The ROLLBACK and a sync
    // go to the server at once, so that no transaction stays open between
    // results; their answers are read with the next statement's, which
    // spares a reader a round trip per result.
    void EndReadIfIdle() {
        if (!readCursors_.empty() || broken_)
            return;
        SendText("ROLLBACK", Pending::Kind::Quiet);
        if (!lib_->PQpipelineSync(conn_.get()))
            Broken();
        queue_.push_back({Pending::Kind::Sync, 0, "sync", {}, nullptr});
        SendAhead();
    }
    void CheckNotReading(const char* what) {
        if (!readCursors_.empty())
            Raise(std::string("Cannot ") + what +
                  " on a session that is reading a result from a snapshot");
    }

    // Closes it with the next statements sent (nothing waits for that).
    void CloseCursor(const std::string& name) {
        if (readCursors_.erase(name)) {
            cursors_.erase(name);
            EndReadIfIdle();
            return;
        }
        const auto it = cursors_.find(name);
        if (it == cursors_.end())
            return;
        const bool held = it->second;
        cursors_.erase(it);
        if (broken_)
            return;
        // An aborted transaction takes no CLOSE; a cursor of its own dies
        // with it, one held over commits is closed after the rollback.
        if (!failure_)
            SendText("CLOSE " + name, Pending::Kind::Quiet);
        else if (held)
            closeLater_.push_back(name);
    }

    void SetHandler(std::function<void(std::uint64_t)> handler) { handler_ = std::move(handler); }
    const Libpq& Lib() const { return *lib_; }

private:
    void TransactionEnded() {
        inTransaction_ = false;
        pendingDeferred_ = 0;
        rows_.reset();
        // Cursors of the transaction end with it; those held over it stay.
        for (auto it = cursors_.begin(); it != cursors_.end();)
            it = it->second ? std::next(it) : cursors_.erase(it);
        std::vector<std::string> names;
        names.swap(closeLater_);
        if (!broken_)
            for (const std::string& name : names)
                SendText("CLOSE " + name, Pending::Kind::Quiet);
    }

    void ForgetPrepared() {
        SendText("DEALLOCATE ALL", Pending::Kind::Quiet);
        prepared_.clear();
    }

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
    std::deque<Pending> queue_;
    std::size_t pendingDeferred_ = 0;
    std::uint64_t sequence_ = 0;
    std::optional<Failure> failure_;
    std::uint64_t failureSequence_ = 0;
    std::function<void(std::uint64_t)> handler_;
    std::unordered_map<std::string, std::shared_ptr<const PgText>> translations_;
    std::shared_ptr<RowBatch> rows_; // gathered, not sent yet
    std::unordered_map<std::string, std::string> prepared_;
    std::uint64_t preparedCount_ = 0;
    std::unordered_map<std::string, bool> cursors_; // name -> held over commits
    bool snapshotReader_ = false;
    std::unordered_set<std::string> readCursors_; // those of the read transaction
    std::vector<std::string> closeLater_;
    std::uint64_t cursorCount_ = 0;
};

class PgStatement : public Statement {
public:
    PgStatement(std::shared_ptr<PgConnection> connection, std::shared_ptr<const PgText> text)
        : connection_(std::move(connection)), pq_(connection_->Lib()), text_(std::move(text)),
          values_(static_cast<std::size_t>(text_->parameters)),
          storage_(static_cast<std::size_t>(text_->parameters)) {}
    ~PgStatement() override {
        try {
            Reset();
        } catch (const std::exception&) {
        }
    }

    int ParamCount() const override { return text_->parameters; }

    void Bind(int index, const Variant& value) override {
        CheckIndex(index);
        const std::size_t i = static_cast<std::size_t>(index);
        std::string copy;
        const char* text = ParameterText(value, copy);
        if (!text) {
            values_[i] = nullptr;
            return;
        }
        if (text != copy.c_str())
            copy = text;
        storage_[i] = std::move(copy);
        values_[i] = storage_[i].c_str();
    }

    void BindBorrowed(int index, const Variant& value) override {
        CheckIndex(index);
        const std::size_t i = static_cast<std::size_t>(index);
        // libpq copies the values into its buffer when the statement is
        // sent, so a text may be read where it lies.
        values_[i] = ParameterText(value, storage_[i]);
    }

    void Execute() override {
        Reset();
        PgConnection& c = *connection_;
        c.BeginStatement();
        if (text_->returnsRows) {
            cursor_ = c.NewCursorName();
            const bool read = c.BeginRead();
            const bool hold = !read && !c.InTransaction();
            // Outside a transaction the cursor is held over the implicit
            // commit, so later fetches find it (unless it is read from a
            // transaction of its own).
            const std::string declare = "DECLARE " + cursor_ + " NO SCROLL CURSOR " +
                                        (hold ? "WITH HOLD " : "") + "FOR " + text_->sql;
            // Unnamed: the cursor's query is planned when it is declared
            // whatever way it is sent, and the name differs every time.
            c.SendParams(declare, values_, Pending::Kind::Wanted, text_->sql);
            c.SendText("FETCH " + std::to_string(kFetchRows) + " FROM " + cursor_,
                       Pending::Kind::Wanted);
            std::vector<Result> answers;
            try {
                answers = c.Run(true);
            } catch (const EDBEngineError&) {
                cursor_.clear();
                if (read)
                    c.EndReadIfIdle();
                throw;
            }
            c.EndStatement();
            c.CursorOpened(cursor_, hold);
            if (read)
                c.ReadOpened(cursor_);
            TakeBatch(std::move(answers.back()));
            rowsAffected_ = 0;
        } else {
            c.CheckNotReading("write");
            // Behind the statement's savepoint: a failure takes the setting
            // back with the statement, a success sets it back after it.
            const bool shortWait = lockWaitMs_ > 0 && c.InTransaction();
            if (shortWait)
                c.SendText("SET LOCAL lock_timeout = '" + std::to_string(lockWaitMs_) + "ms'",
                           Pending::Kind::Quiet);
            const std::string& name =
                c.PrepareFor(text_->sql, text_->parameters, Pending::Kind::Wanted, 0);
            c.SendPrepared(name, values_, Pending::Kind::Wanted, 0, text_->sql);
            if (shortWait)
                c.SendText(c.LockTimeoutSetting(true), Pending::Kind::Quiet);
            std::vector<Result> answers = c.Run(true);
            c.EndStatement();
            Result& r = answers.back();
            const char* tuples = pq_.PQcmdTuples(r.get());
            rowsAffected_ = tuples && *tuples ? std::atoll(tuples) : 0;
            if (pq_.PQresultStatus(r.get()) == PGRES_TUPLES_OK && pq_.PQnfields(r.get()) > 0) {
                exhausted_ = true;
                TakeBatch(std::move(r));
            }
        }
    }

    std::uint64_t ExecuteDeferred() override {
        PgConnection& c = *connection_;
        if (!c.InTransaction() || text_->returnsRows) {
            Execute();
            return 0;
        }
        Reset();
        c.CheckUsable();
        const std::uint64_t sequence = c.NextSequence();
        if (text_->TakesRows()) {
            c.AddRow(text_, values_, sequence);
            rowsAffected_ = -1;
            c.DeferredSent();
            return sequence;
        }
        const std::string& name =
            c.PrepareFor(text_->sql, text_->parameters, Pending::Kind::Deferred, sequence);
        c.SendPrepared(name, values_, Pending::Kind::Deferred, sequence, text_->sql);
        rowsAffected_ = -1;
        c.DeferredSent();
        return sequence;
    }

    bool HasRow() const override { return batch_ && row_ < rows_; }

    void Reset() override {
        if (!cursor_.empty()) {
            connection_->CloseCursor(cursor_);
            cursor_.clear();
        }
        batch_.reset();
        row_ = rows_ = 0;
        exhausted_ = false;
    }

    bool Next() override {
        if (!HasRow())
            return false;
        if (++row_ < rows_)
            return true;
        if (exhausted_)
            return false;
        if (!connection_->CursorOpen(cursor_))
            Raise("The result was closed with the transaction it was read in");
        PgConnection& c = *connection_;
        const bool savepoint = c.InTransaction();
        c.BeginStatement();
        c.SendText("FETCH " + std::to_string(kFetchRows) + " FROM " + cursor_,
                   Pending::Kind::Wanted);
        std::vector<Result> answers = c.Run(savepoint);
        if (savepoint)
            c.EndStatement();
        TakeBatch(std::move(answers.back()));
        return HasRow();
    }

    int ColumnCount() const override { return batch_ ? pq_.PQnfields(batch_.get()) : 0; }

    std::string ColumnName(int index) const override {
        return batch_ && index >= 0 && index < ColumnCount() ? pq_.PQfname(batch_.get(), index)
                                                             : "";
    }

    Variant Column(int index) const override {
        if (!HasRow())
            Raise("No current row");
        if (index < 0 || index >= ColumnCount())
            Raise("Column " + std::to_string(index + 1) + " is out of range");
        PGresult* r = batch_.get();
        if (pq_.PQgetisnull(r, row_, index))
            return Variant::Null();
        const char* text = pq_.PQgetvalue(r, row_, index);
        const int length = pq_.PQgetlength(r, row_, index);
        switch (pq_.PQftype(r, index)) {
        case kBoolOid:
            return Variant(std::int32_t(text[0] == 't' ? 1 : 0));
        case kInt2Oid:
        case kInt4Oid:
        case kInt8Oid:
        case kOidOid: {
            long long v = 0;
            const auto [end, error] = std::from_chars(text, text + length, v);
            if (error != std::errc() || end != text + length)
                return Variant(ParseServerNumber(text, static_cast<std::size_t>(length)));
            if (v >= std::numeric_limits<std::int32_t>::min() &&
                v <= std::numeric_limits<std::int32_t>::max())
                return Variant(static_cast<std::int32_t>(v));
            return Variant(static_cast<double>(v));
        }
        case kFloat4Oid:
        case kFloat8Oid:
        case kNumericOid:
            return Variant(ParseServerNumber(text, static_cast<std::size_t>(length)));
        default:
            return Variant(std::string(text, static_cast<std::size_t>(length)));
        }
    }

    long long RowsAffected() const override { return rowsAffected_; }
    void SetLockWait(int milliseconds) override { lockWaitMs_ = std::max(0, milliseconds); }

    long long CountRows(const std::vector<Variant>& values) override {
        std::string inner = text_->sql;
        while (!inner.empty() &&
               (static_cast<unsigned char>(inner.back()) <= ' ' || inner.back() == ';'))
            inner.pop_back();
        const std::string sql = "SELECT COUNT(*) FROM (" + inner + ") AS counted_rows";
        // The texts point into values or into storage, which both outlive
        // the sending.
        std::vector<std::string> storage(values_.size());
        std::vector<const char*> texts(values_.size(), nullptr);
        for (std::size_t i = 0; i < values_.size() && i < values.size(); ++i)
            texts[i] = ParameterText(values[i], storage[i]);
        PgConnection& c = *connection_;
        c.BeginStatement();
        c.SendParams(sql, texts, Pending::Kind::Wanted, sql);
        std::vector<Result> answers = c.Run(true);
        c.EndStatement();
        const PGresult* r = answers.back().get();
        if (pq_.PQntuples(r) < 1)
            Raise("The row count gave no row [" + sql + "]");
        return std::atoll(pq_.PQgetvalue(r, 0, 0));
    }

private:
    void CheckIndex(int index) const {
        if (index < 0 || index >= ParamCount())
            Raise("Parameter " + std::to_string(index + 1) + " is out of range");
    }

    void TakeBatch(Result batch) {
        batch_ = std::move(batch);
        row_ = 0;
        rows_ = batch_ ? pq_.PQntuples(batch_.get()) : 0;
        // A short batch is the last: the cursor goes at once.
        if (!cursor_.empty() && rows_ < kFetchRows) {
            exhausted_ = true;
            connection_->CloseCursor(cursor_);
            cursor_.clear();
        }
    }

    std::shared_ptr<PgConnection> connection_;
    const Libpq& pq_;
    std::shared_ptr<const PgText> text_;
    std::vector<const char*> values_;
    std::vector<std::string> storage_;
    std::string cursor_;
    bool exhausted_ = false;
    Result batch_;
    int row_ = 0;
    int rows_ = 0;
    long long rowsAffected_ = 0;
    int lockWaitMs_ = 0;
};

class PgSession : public Session {
public:
    explicit PgSession(std::shared_ptr<PgConnection> connection)
        : connection_(std::move(connection)) {}
    ~PgSession() override {
        try {
            if (connection_->InTransaction())
                connection_->Rollback();
        } catch (const std::exception&) {
        }
    }

    std::unique_ptr<Statement> Prepare(const std::string& text) override {
        return std::make_unique<PgStatement>(connection_, connection_->Translate(text));
    }
    void StartTransaction() override { connection_->StartTransaction(); }
    void Commit() override { connection_->Commit(); }
    void Rollback() override { connection_->Rollback(); }
    bool InTransaction() const override { return connection_->InTransaction(); }
    std::string EngineName() const override { return "PostgreSQL"; }
    void ReadsSnapshotsOnly(bool only) override { connection_->ReadSnapshotsOnly(only); }
    int NotificationSocket() override { return connection_->Socket(); }
    bool TakeNotifications() override { return connection_->TakeNotifications(); }
    void Sync() override {
        connection_->CheckUsable();
        connection_->Run(false);
    }
    std::size_t PendingCount() const override { return connection_->PendingDeferred(); }
    void SetDeferredFailureHandler(std::function<void(std::uint64_t)> handler) override {
        connection_->SetHandler(std::move(handler));
    }

private:
    std::shared_ptr<PgConnection> connection_;
};

} // namespace

bool PostgresSourceHasPassword(const std::string& dataSource) {
    try {
        return NameServer(*LoadLibpq(), Trim(dataSource)).hasPassword;
    } catch (const std::exception&) {
        // Without libpq nothing reads it: the plain word is the best guess.
        return LowerCase(dataSource).find("password") != std::string::npos;
    }
}

std::unique_ptr<Session> OpenPostgresSession(const ConnectionSettings& settings) {
    return std::make_unique<PgSession>(std::make_shared<PgConnection>(settings));
}

void RunPostgresScript(const ConnectionSettings& settings, const std::string& script) {
    PgConnection connection(settings);
    for (const std::string& statement : SplitScript(script)) {
        connection.SendText(statement, Pending::Kind::Wanted);
        connection.Run(false);
    }
}

} // namespace vantor::db
