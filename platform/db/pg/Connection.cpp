#include "Connection.h"

#include "platform/Errors.h"
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>

namespace vantor::db::pg {

namespace {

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

[[noreturn]] void RaiseLost(const std::string& message, const std::string& sqlState = {}) {
    throw EDBConnectionLost(message, {{-1, message}}, sqlState);
}

// A server that refused a write because it takes none (SQLSTATE 25006): a
// standby, or a primary made read-only, never the statement's own fault.
constexpr const char* kReadOnlyState = "25006";

} // namespace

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

std::string SessionAttributes(const Libpq& pq, const std::string& source) {
    char* error = nullptr;
    PQconninfoOption* options = pq.PQconninfoParse(source.c_str(), &error);
    if (error)
        pq.PQfreemem(error);
    std::string attrs;
    for (const PQconninfoOption* o = options; o && o->keyword; ++o)
        if (std::string(o->keyword) == "target_session_attrs" && o->val)
            attrs = o->val;
    if (options)
        pq.PQconninfoFree(options);
    return attrs;
}

Connection::Connection(const ConnectionSettings& settings)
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
    // its own; what follows it is the backend's and always holds: every
    // session may write, so of the servers a Data Source lists ("host=a,b,c",
    // a set with a primary and its standbys) libpq takes the first that is
    // not a standby (or, when the Data Source asks for it, the first that
    // takes writes by default), whatever else the Data Source asked for.
    const std::string attrs =
        SessionAttributes(*lib_, source) == "read-write" ? "read-write" : "primary";
    std::vector<const char*> keys = {
        "keepalives",          "keepalives_idle",  "keepalives_interval",
        "keepalives_count",    "tcp_user_timeout", "dbname",
        "connect_timeout",     "client_encoding",  "fallback_application_name",
        "target_session_attrs"};
    std::vector<const char*> values = {"1",
                                       idle.c_str(),
                                       interval.c_str(),
                                       count.c_str(),
                                       userTimeout.c_str(),
                                       source.c_str(),
                                       timeout.c_str(),
                                       "UTF8",
                                       "vantor-batch",
                                       attrs.c_str()};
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
        const std::string message = "Cannot connect to the PostgreSQL server " + server_ + ": " +
                                    (why.empty() ? "libpq gives no reason" : why);
        throw EDBEngineError(message, {{-1, message}}, "08001");
    }
    const std::string catalog = settings.Get("Initial Catalog");
    if (!catalog.empty() && !IsPlainName(catalog))
        Raise("Initial Catalog \"" + catalog + "\" is not a plain database name");
    // Every wait of the session is on its socket against a deadline.
    if (lib_->PQsetnonblocking(conn_.get(), 1) != 0 || lib_->PQenterPipelineMode(conn_.get()) != 1)
        Raise("Cannot enter pipeline mode: " + OneLineMessage(lib_->PQerrorMessage(conn_.get())));
    // A lock another session holds is waited for as long as a statement
    // may run, then reported as such; the statement's own limit is a
    // little longer, so that a lock wait never reads as a slow statement.
    // A backslash in a string is an ordinary character whatever the
    // server's configuration: the system's texts are written so.
    lockTimeoutSeconds_ = seconds;
    std::vector<std::string> setup = {LockTimeoutSetting(/*local=*/false),
                                      "SET statement_timeout = '" + std::to_string(seconds + 1) +
                                          "s'",
                                      "SET standard_conforming_strings = on"};
    if (!catalog.empty())
        setup.push_back("SET search_path TO " + catalog + ", public");
    for (const std::string& statement : setup)
        SendText(statement, Pending::Kind::Quiet);
    if (SyncOutcome outcome = Synchronise(); outcome.failure)
        Raise(outcome.failure->message);
    const char* conforming = lib_->PQparameterStatus(conn_.get(), "standard_conforming_strings");
    if (!conforming || std::string(conforming) != "on")
        Raise("The PostgreSQL server " + server_ +
              " keeps backslashes in strings as escapes (standard_conforming_strings cannot "
              "be set on); the system does not run on such a server");
}

Connection::~Connection() {
    if (!conn_ || broken_ || inTransaction_ || queue_.empty())
        return;
    try {
        waitSeconds_ = std::min(waitSeconds_, kCloseWaitSeconds);
        Synchronise(/*replayRows=*/false);
    } catch (const std::exception&) {
        // Closed below all the same.
    }
}

std::string Connection::LockTimeoutSetting(bool local) const {
    return std::string(local ? "SET LOCAL" : "SET") + " lock_timeout = '" +
           std::to_string(lockTimeoutSeconds_) + "s'";
}

std::shared_ptr<const Text> Connection::Translate(const std::string& text) {
    auto it = translations_.find(text);
    if (it != translations_.end())
        return it->second;
    if (translations_.size() > 4096)
        translations_.clear();
    return translations_.emplace(text, std::make_shared<const Text>(ToPostgres(text)))
        .first->second;
}

// ---- sending ----------------------------------------------------------------

const std::string& Connection::PrepareFor(const std::string& sql, int parameters,
                                          Pending::Kind kind, std::uint64_t sequence) {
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

void Connection::SendPrepared(const std::string& name, const std::vector<const char*>& values,
                              Pending::Kind kind, std::uint64_t sequence,
                              const std::string& statement) {
    SendRows();
    if (!lib_->PQsendQueryPrepared(conn_.get(), name.c_str(), static_cast<int>(values.size()),
                                   values.data(), nullptr, nullptr, 0))
        Broken();
    queue_.push_back({kind, sequence, statement, {}, nullptr});
}

void Connection::SendParams(const std::string& sql, const std::vector<const char*>& values,
                            Pending::Kind kind, const std::string& statement) {
    SendRows();
    if (!lib_->PQsendQueryParams(conn_.get(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                                 values.data(), nullptr, nullptr, 0))
        Broken();
    queue_.push_back({kind, 0, statement, {}, nullptr});
}

void Connection::SendText(const std::string& sql, Pending::Kind kind, std::uint64_t sequence) {
    SendRows();
    if (!lib_->PQsendQueryParams(conn_.get(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                                 0))
        Broken();
    queue_.push_back({kind, sequence, sql, {}, nullptr});
}

// ---- rows of one INSERT together ----------------------------------------------

void Connection::AddRow(const std::shared_ptr<const Text>& text,
                        const std::vector<const char*>& values, std::uint64_t sequence) {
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

void Connection::SendRows() {
    if (!rows_)
        return;
    const std::shared_ptr<const RowBatch> rows = std::move(rows_);
    rows_.reset();
    const Text& text = *rows->text;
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

void Connection::SendAhead() {
    if (lib_->PQflush(conn_.get()) < 0)
        Broken();
}

Connection::SyncOutcome Connection::SendRowsOneByOne(const RowBatch& rows, SyncOutcome failed) {
    const Text& text = *rows.text;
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

Connection::SyncOutcome Connection::Synchronise(bool replayRows) {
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
        auto failureOf = [&] {
            if (status == PGRES_FATAL_ERROR)
                return ResultFailure(*lib_, first.get(), p.statement,
                                     p.kind == Pending::Kind::Quiet);
            // Anything but success or a server error is a failure too,
            // never taken for success.
            const std::string text =
                std::string("The server gave ") + StatusName(status) + " [" + p.statement + "]";
            return Failure{text, "", {{-1, text}}};
        };
        if (p.kind == Pending::Kind::Ahead) {
            // A transaction of its own: its outcome is nobody else's.
            if (const auto it = ahead_.find(p.sequence); it != ahead_.end()) {
                it->second.came = true;
                if (succeeded)
                    it->second.result = std::move(first);
                else
                    it->second.failure = failureOf();
            }
            continue;
        }
        if (status != PGRES_PIPELINE_ABORTED && !succeeded) {
            if (!outcome.failure) {
                outcome.failure = failureOf();
                outcome.failureDeferred = p.kind != Pending::Kind::Wanted;
                outcome.sequence = p.sequence;
                failedRows = p.rows;
            }
        } else if (succeeded && p.kind == Pending::Kind::Wanted && p.prepared.empty()) {
            outcome.wanted.push_back(std::move(first));
        }
    }
    ReadSync();
    // A server that takes no writes any more (demoted to a standby, or made
    // read-only) is one to leave: the session is closed as lost, so that
    // the work is tried again on a new session, which the Data Source
    // takes to the primary.  Its transaction was aborted by the refusal,
    // so nothing of it is committed.
    if (outcome.failure && outcome.failure->sqlState == kReadOnlyState)
        Lost("The PostgreSQL server " + server_ + " takes no writes: " + outcome.failure->message +
                 "; the session was closed",
             kReadOnlyState);
    if (failedRows && replayRows && inTransaction_)
        return SendRowsOneByOne(*failedRows, std::move(outcome));
    return outcome;
}

// ---- queries sent ahead --------------------------------------------------------

bool Connection::CanSendAhead() const {
    return !broken_ && !failure_ && !inTransaction_ && readCursors_.empty();
}

void Connection::SendSync() {
    if (!lib_->PQpipelineSync(conn_.get()))
        Broken();
    queue_.push_back({Pending::Kind::Sync, 0, "sync", {}, nullptr});
}

std::uint64_t Connection::SendAheadQuery(const std::string& sql,
                                         const std::vector<const char*>& values) {
    if (!CanSendAhead())
        Raise("A query is sent ahead only outside a transaction");
    SendRows();
    if (!queue_.empty() && queue_.back().kind != Pending::Kind::Sync)
        SendSync();
    const std::uint64_t number = NextSequence();
    SendParams(sql, values, Pending::Kind::Ahead, sql);
    queue_.back().sequence = number;
    SendSync();
    ahead_.emplace(number, AheadAnswer{});
    SendAhead();
    return number;
}

Result Connection::TakeAheadAnswer(std::uint64_t number) {
    CheckUsable();
    auto it = ahead_.find(number);
    if (it != ahead_.end() && !it->second.came) {
        Run(/*savepoint=*/false);
        it = ahead_.find(number);
    }
    if (it == ahead_.end() || !it->second.came)
        Raise("The answer of a query sent ahead to the PostgreSQL server " + server_ +
              " did not come");
    AheadAnswer answer = std::move(it->second);
    ahead_.erase(it);
    if (answer.failure)
        RaiseEngineError(answer.failure->message, answer.failure->sqlState,
                         std::move(answer.failure->entries));
    return std::move(answer.result);
}

// ---- outcomes read later -------------------------------------------------------

std::uint64_t Connection::LeaveOutcome() {
    later_ = NextSequence();
    SendAhead();
    return later_;
}

void Connection::Settle() {
    if (later_ == 0)
        return;
    const std::uint64_t number = later_;
    later_ = 0;
    Outcome outcome;
    try {
        std::vector<Result> answers = Run(/*savepoint=*/true);
        EndStatement();
        outcome.result = std::move(answers.back());
    } catch (const std::exception&) {
        outcome.failure = std::current_exception();
    }
    outcomes_[number] = std::move(outcome);
}

Result Connection::TakeOutcome(std::uint64_t number) {
    if (later_ == number)
        Settle();
    const auto it = outcomes_.find(number);
    if (it == outcomes_.end()) {
        if (broken_)
            RaiseLost(brokenMessage_);
        Raise("The outcome of a statement on the PostgreSQL server " + server_ +
              " ended with its transaction unread");
    }
    Outcome outcome = std::move(it->second);
    outcomes_.erase(it);
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    return std::move(outcome.result);
}

void Connection::ReadSync() {
    Result sync = Wrap(*lib_, NextResult());
    if (!sync || lib_->PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC)
        Broken();
}

PGresult* Connection::NextResult() {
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
        pollfd socket{lib_->PQsocket(c), static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)), 0};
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

std::vector<Result> Connection::Run(bool savepoint) {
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

void Connection::BeginStatement() {
    CheckUsable();
    if (inTransaction_)
        SendText("SAVEPOINT vantor_statement", Pending::Kind::Quiet);
}

void Connection::EndStatement() {
    if (inTransaction_)
        SendText("RELEASE SAVEPOINT vantor_statement", Pending::Kind::Quiet);
}

void Connection::DeferredSent() {
    if (++pendingDeferred_ >= kMaxDeferred)
        Run(/*savepoint=*/false);
}

void Connection::CheckUsable() {
    Settle();
    if (broken_)
        RaiseLost(brokenMessage_, brokenState_);
    if (failure_)
        RaiseFailure();
}

std::string Connection::ServerAddress() const {
    if (!conn_)
        return {};
    const char* host = lib_->PQhost(conn_.get());
    const char* port = lib_->PQport(conn_.get());
    std::string text = host ? host : "";
    // An IPv6 address is bracketed, so that its port stays apart.
    if (text.find(':') != std::string::npos)
        text = "[" + text + "]";
    if (port && *port)
        text += std::string(":") + port;
    return text;
}

// ---- notifications ------------------------------------------------------------

int Connection::Socket() {
    CheckUsable();
    return lib_->PQsocket(conn_.get());
}

bool Connection::TakeNotifications() {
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

void Connection::RaiseFailure() {
    if (handler_)
        handler_(failureSequence_);
    throw EDBDeferredError(failure_->message, failure_->entries, failureSequence_,
                           failure_->sqlState);
}

void Connection::Broken() {
    const std::string why = OneLineMessage(lib_->PQerrorMessage(conn_.get()));
    Lost("The connection to the PostgreSQL server " + server_ +
         " is lost: " + (why.empty() ? "libpq gives no reason" : why));
}

void Connection::Stalled() {
    Lost("The PostgreSQL server " + server_ + " did not answer within " +
         std::to_string(waitSeconds_) + " seconds; the session was closed");
}

void Connection::Lost(const std::string& message, const std::string& sqlState) {
    broken_ = true;
    brokenMessage_ = message;
    brokenState_ = sqlState;
    queue_.clear();
    rows_.reset();
    ahead_.clear();
    later_ = 0;
    conn_.reset();
    RaiseLost(brokenMessage_, brokenState_);
}

// ---- transactions -------------------------------------------------------------

void Connection::StartTransaction() {
    if (inTransaction_)
        Raise("A transaction is already active on this connection");
    CheckNotReading("begin a transaction");
    CheckUsable();
    SendText("BEGIN", Pending::Kind::Quiet);
    inTransaction_ = true;
}

void Connection::Commit() {
    if (!inTransaction_)
        Raise("No transaction is active to commit");
    CheckUsable();
    // A statement whose outcome was left for later and never read may have
    // failed: that is not committed over.
    for (const auto& [number, outcome] : outcomes_)
        if (outcome.failure)
            Raise("A statement of the transaction failed and its failure was not read; the "
                  "transaction is not committed");
    SendText("COMMIT", Pending::Kind::Wanted);
    std::vector<Result> answers;
    try {
        answers = Run(/*savepoint=*/false);
    } catch (const EDBConnectionLost& e) {
        TransactionEnded();
        // A statement before COMMIT was refused as a write on a server that
        // takes none: the server answered, and the transaction is aborted.
        if (e.SqlState() == kReadOnlyState)
            throw;
        // Sent, and no answer: the server may have committed.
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

void Connection::Rollback() {
    if (!inTransaction_)
        Raise("No transaction is active to roll back");
    if (broken_) {
        TransactionEnded();
        RaiseLost(brokenMessage_, brokenState_);
    }
    // What was sent before is answered first: a ROLLBACK queued behind a
    // failed statement would be skipped with it, and the session left in
    // an aborted transaction.  Its failure is undone with everything else;
    // rows not sent yet are never sent.
    rows_.reset();
    Synchronise(/*replayRows=*/false);
    SendText("ROLLBACK", Pending::Kind::Wanted);
    SyncOutcome outcome = Synchronise();
    failure_.reset();
    TransactionEnded();
    if (outcome.failure)
        RaiseEngineError(outcome.failure->message, outcome.failure->sqlState,
                         std::move(outcome.failure->entries));
    const PGTransactionStatusType status = lib_->PQtransactionStatus(conn_.get());
    if (status == PQTRANS_INTRANS || status == PQTRANS_INERROR)
        Raise("The PostgreSQL server " + server_ + " is still in the transaction after ROLLBACK");
}

// ---- snapshot reading -----------------------------------------------------------

bool Connection::BeginRead() {
    if (inTransaction_ || !snapshotReader_)
        return false;
    CheckUsable();
    if (readCursors_.empty())
        SendText("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", Pending::Kind::Quiet);
    return true;
}

void Connection::EndReadIfIdle() {
    if (!readCursors_.empty() || broken_)
        return;
    SendText("ROLLBACK", Pending::Kind::Quiet);
    SendSync();
    SendAhead();
}

void Connection::CheckNotReading(const char* what) {
    if (!readCursors_.empty())
        Raise(std::string("Cannot ") + what +
              " on a session that is reading a result from a snapshot");
}

// ---- cursors ------------------------------------------------------------------

void Connection::CloseCursor(const std::string& name) {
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

void Connection::TransactionEnded() {
    inTransaction_ = false;
    pendingDeferred_ = 0;
    rows_.reset();
    // An outcome left for later ends with the transaction.
    later_ = 0;
    outcomes_.clear();
    // Cursors of the transaction end with it; those held over it stay.
    for (auto it = cursors_.begin(); it != cursors_.end();)
        it = it->second ? std::next(it) : cursors_.erase(it);
    std::vector<std::string> names;
    names.swap(closeLater_);
    if (!broken_)
        for (const std::string& name : names)
            SendText("CLOSE " + name, Pending::Kind::Quiet);
}

void Connection::ForgetPrepared() {
    SendText("DEALLOCATE ALL", Pending::Kind::Quiet);
    prepared_.clear();
}

} // namespace vantor::db::pg
