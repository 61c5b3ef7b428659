#include "RunQueue.h"

#include "data/Transaction.h"
#include "platform/Errors.h"
#include "platform/Guid.h"
#include "platform/Text.h"
#include "support/Utils.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

namespace vantor {

namespace {

const char* const kQueueDdl = "CREATE TABLE IF NOT EXISTS $$BATCH_QUEUE (\n"
                              "    ENTRY_ID TEXT NOT NULL PRIMARY KEY,\n"
                              "    BATCH_ID TEXT NOT NULL,\n"
                              "    COMPANY_ID TEXT NOT NULL,\n"
                              "    QUEUE_ID TEXT NOT NULL,\n"
                              "    RUN_ID TEXT NOT NULL DEFAULT '',\n"
                              "    USER_ID TEXT NOT NULL,\n"
                              "    DATABASE_NAME TEXT NOT NULL,\n"
                              "    JOB_PARAMS TEXT NOT NULL DEFAULT '',\n"
                              "    SUBMIT_KEY TEXT,\n"
                              "    PRIORITY INTEGER NOT NULL DEFAULT 0,\n"
                              "    NOT_BEFORE TEXT NOT NULL DEFAULT '',\n"
                              "    SUBMITTED TEXT NOT NULL,\n"
                              "    STATE TEXT NOT NULL DEFAULT 'queued',\n"
                              "    TRIES INTEGER NOT NULL DEFAULT 0,\n"
                              "    DEATHS INTEGER NOT NULL DEFAULT 0,\n"
                              "    WORKER TEXT,\n"
                              "    WORKER_PID INTEGER NOT NULL DEFAULT 0,\n"
                              "    WORKER_APP TEXT,\n"
                              "    CLAIMED TEXT,\n"
                              "    HEARTBEAT TEXT,\n"
                              "    ENDED TEXT,\n"
                              "    EXIT_CODE INTEGER,\n"
                              "    RUN_KEY TEXT,\n"
                              "    LAST_ERROR TEXT,\n"
                              "    CANCEL_REQUESTED INTEGER NOT NULL DEFAULT 0,\n"
                              "    RECEIPTS_DONE INTEGER NOT NULL DEFAULT 0,\n"
                              "    LINES_DONE INTEGER NOT NULL DEFAULT 0,\n"
                              "    SELECTION_ROWS INTEGER\n"
                              ")";

// Select reads its fields by name out of this list, and HasTables tests the table with it, so a
// column that Select reads must stand here as well as in the table definition.
const char* const kColumns =
    "ENTRY_ID,BATCH_ID,COMPANY_ID,QUEUE_ID,RUN_ID,USER_ID,DATABASE_NAME,JOB_PARAMS,SUBMIT_KEY,"
    "PRIORITY,NOT_BEFORE,SUBMITTED,STATE,TRIES,DEATHS,WORKER,WORKER_PID,WORKER_APP,CLAIMED,"
    "HEARTBEAT,ENDED,EXIT_CODE,RUN_KEY,LAST_ERROR,CANCEL_REQUESTED,RECEIPTS_DONE,LINES_DONE";

// The states whose rows hold their ids and key: every state but the ended
// ones after which the same run may be queued again.
const char* const kHoldsIds = "STATE NOT IN ('failed','refused','rolled back','cancelled')";

// Writes a time in UTC with every part zero-padded, so that comparing two stamps as text, in SQL
// or in C++, gives their order in time. For example, 1704153600250 ms after the epoch becomes
// "2024-01-02 00:00:00.250".
std::string StampOf(std::chrono::system_clock::time_point t) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

} // namespace

std::string CancelEndText(std::string note) {
    const std::string stopping = " (stopping)";
    if (note.size() >= stopping.size() &&
        note.compare(note.size() - stopping.size(), stopping.size(), stopping) == 0)
        note.erase(note.size() - stopping.size());
    return note.empty() ? std::string("cancelled") : note;
}

std::string NormalStamp(const std::string& stamp) {
    std::string text = Trim(stamp);
    if (text.size() > 10 && text[10] == 'T')
        text[10] = ' ';
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z'))
        text.pop_back();
    return text;
}

// The C++ counterpart of kHoldsIds: the two must name the same states. The unique indexes carry
// that condition too, and EnsureTables does not rebuild them in a database that already has the
// table.
bool FreesIds(const std::string& state) {
    return state == queue_state::kFailed || state == queue_state::kRefused ||
           state == queue_state::kRolledBack || state == queue_state::kCancelled;
}

// Every state but queued and running counts as ended, an unknown one included. This is wider than
// FreesIds: a run that completed has ended, yet its row goes on holding its ids and key.
bool IsEndedState(const std::string& state) {
    return state != queue_state::kQueued && state != queue_state::kRunning;
}

// Both shifts are in seconds and are simply added to the clock, fractions included; a negative sum
// gives a stamp in the past. With 0 and 90 the result is a minute and a half from now.
std::string QueueStamp(double offsetSeconds, double laterSeconds) {
    const auto shift = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(offsetSeconds + laterSeconds));
    return StampOf(std::chrono::system_clock::now() + shift);
}

double StampSeconds(const std::string& stamp) {
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(NormalStamp(stamp).c_str(), "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) < 6)
        return std::numeric_limits<double>::quiet_NaN();
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<double>(::timegm(&tm)) + ms / 1000.0;
}

// Turns a time typed by a user into the stamp format of QueueStamp, so that it can be stored as
// NOT_BEFORE and compared with the current stamp as text. "2024-03-05 14:30Z" becomes "2024-03-05
// 14:30:00.000".
std::string ParseQueueTime(const std::string& given) {
    const std::string text = Trim(given);
    // Does not return: each check below relies on the exception to stop the parse, and has no
    // return of its own.
    auto bad = [&] {
        throw EConvertError("\"" + ReplaceInvalidUtf8(text) +
                            "\" is not a time (use \"YYYY-MM-DD HH:MM[:SS]\", with Z for UTC, or "
                            "+N followed by s, m, h or d)");
    };
    if (text.empty())
        bad();
    if (text[0] == '+') {
        std::size_t used = 0;
        long long n = 0;
        try {
            // used counts the characters of the number, so what follows it is the unit: for "+90m"
            // the number is 90, used is 2 and the unit is "m", which makes 5400 seconds.
            n = std::stoll(text.substr(1), &used);
        } catch (const std::exception&) {
            bad();
        }
        const std::string unit = text.substr(1 + used);
        const long long scale = unit == "s"   ? 1
                                : unit == "m" ? 60
                                : unit == "h" ? 3600
                                : unit == "d" ? 86400
                                              : 0;
        // The bound is ten years of 365 days, expressed in the given unit: 3650 for d, 87600 for
        // h. Dividing the bound, rather than multiplying n first, keeps n * scale from
        // overflowing, and testing scale for 0 first keeps the division valid.
        if (scale == 0 || n < 0 || n > 3650LL * 86400 / scale)
            bad();
        return QueueStamp(0, static_cast<double>(n * scale));
    }
    std::tm tm{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char sep = ' ';
    int consumed = 0;
    // The count covers the five numbers and the separator, six in all; %n is not counted. It
    // stores how many characters were read, which is where the optional seconds and the Z are
    // looked for.
    const int got = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &year, &month, &day, &sep,
                                &hour, &minute, &consumed);
    if (got < 6 || (sep != ' ' && sep != 'T'))
        bad();
    std::string rest = text.substr(static_cast<std::size_t>(consumed));
    // For "2024-03-05 14:30:15Z" the rest is ":15Z"; the seconds take three characters of it and
    // leave "Z". Anything other than an empty rest or a single Z is then refused, so trailing text
    // is not silently dropped.
    if (!rest.empty() && rest[0] == ':') {
        int more = 0;
        if (std::sscanf(rest.c_str(), ":%2d%n", &second, &more) != 1)
            bad();
        rest = rest.substr(static_cast<std::size_t>(more));
    }
    const bool utc = rest == "Z";
    if (!rest.empty() && !utc)
        bad();
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        bad();
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Lets mktime work out whether summer time applies on that date; a fixed 0 would shift local
    // times in summer by the difference.
    tm.tm_isdst = -1;
    // Without a Z the time is taken in the local zone of this process, so the same text can mean
    // different moments on machines set to different zones. The stamp that comes out is in UTC
    // either way.
    const std::time_t t = utc ? ::timegm(&tm) : std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        bad();
    return StampOf(std::chrono::system_clock::from_time_t(t));
}

TRunQueue::TRunQueue(TQvADOConnection& connection, std::string database)
    : connection_(connection), database_(std::move(database)) {
    // The name is put into the SQL text as it is, since a table name cannot be a bound value, so
    // it is checked once here for all the statements. The member is tested because the parameter
    // has been moved from.
    if (database_.empty() || !IsPlainName(database_))
        throw Exception("The run queue needs a plain database name, not \"" +
                        ReplaceInvalidUtf8(database_) + "\"");
}

// Gives the three-part name used in the statements, such as "sales.dbo.BATCH_QUEUE" for the
// database "sales".
std::string TRunQueue::Table() const {
    return database_ + ".dbo.BATCH_QUEUE";
}

TClaimStore& TRunQueue::Store() {
    if (!store_)
        store_ = TClaimStore::For(connection_, database_);
    return *store_;
}

// Callers list the values in the order in which their names first stand in the statement. The
// returned row count is how the guarded updates learn whether they won; Submit, which defers its
// statements, does not look at it and lets the commit report a refusal.
long long TRunQueue::Execute(const std::string& statement, const std::vector<Variant>& values,
                             bool deferred) {
    TQvADOQuery q(&connection_, "qryRunQueue");
    q.SQL().SetText(statement);
    q.Deferred = deferred;
    q.BindValues(values);
    q.ExecSQL();
    return q.RowsAffected();
}

bool TRunQueue::HasTables() {
    return TableReadable(connection_, Table(), kColumns);
}

namespace {

const char* const kLimitDdl = "CREATE TABLE IF NOT EXISTS $$BATCH_QUEUE_LIMIT (\n"
                              "    COMPANY_ID TEXT NOT NULL PRIMARY KEY,\n"
                              "    RUN_LIMIT INTEGER NOT NULL,\n"
                              "    SET_BY TEXT,\n"
                              "    SET_AT TEXT\n"
                              ")";

} // namespace

std::string TRunQueue::LimitTable() const {
    return database_ + ".dbo.BATCH_QUEUE_LIMIT";
}

void TRunQueue::EnsureLimitTable() {
    const char* const columns = "COMPANY_ID,RUN_LIMIT,SET_BY,SET_AT";
    if (TableReadable(connection_, LimitTable(), columns))
        return;
    try {
        Execute(ReplaceText(kLimitDdl, "$$", database_ + ".dbo.", /*trim=*/false), {});
    } catch (const EDBConnectionLost&) {
        throw;
    } catch (const std::exception&) {
        // Workers starting together make it at once: a server refuses the
        // second "IF NOT EXISTS" that races the first, whose table is as good.
        if (!TableReadable(connection_, LimitTable(), columns))
            throw;
    }
}

std::optional<TRunQueue::TRunLimit> TRunQueue::RunLimit(const std::string& companyId) {
    // Read at once, in one wait: a table that is not there (or lacks one of
    // the columns) fails the read as a look for it would, and keeps no limit.
    TRunLimit limit;
    try {
        TQvADOQuery q(&connection_, "qryRunLimit");
        q.SQL().SetText("SELECT RUN_LIMIT, SET_BY, SET_AT FROM " + LimitTable() +
                        " WHERE COMPANY_ID=:C");
        q.BindValues({companyId});
        q.Open();
        if (q.Eof())
            return std::nullopt;
        limit.Runs = static_cast<int>(q.Fields(0).AsFloat());
        limit.SetBy = q.Fields(1).AsString();
        limit.SetAt = q.Fields(2).AsString();
    } catch (const EDBConnectionLost&) {
        throw;
    } catch (const std::exception&) {
        // Only a table that is not there keeps no limit: any other failure
        // (a time-out, a lock) is the read's own, never a company without
        // its limit.
        if (TableReadable(connection_, LimitTable(), "COMPANY_ID,RUN_LIMIT,SET_BY,SET_AT"))
            throw;
        return std::nullopt;
    }
    return limit;
}

TRunQueue::TRunLimit TRunQueue::AgreeRunLimit(const std::string& companyId, int runs,
                                              const std::string& who) {
    if (std::optional<TRunLimit> now = RunLimit(companyId))
        return *now;
    EnsureLimitTable();
    try {
        Execute("INSERT INTO " + LimitTable() +
                    " (COMPANY_ID, RUN_LIMIT, SET_BY, SET_AT) VALUES (:C, :R, :W, :T)",
                {companyId, static_cast<std::int32_t>(runs), who, QueueStamp()});
    } catch (const EDBConnectionLost&) {
        throw;
    } catch (const std::exception&) {
        // Another worker set it at the same moment: its value stands.
    }
    if (std::optional<TRunLimit> now = RunLimit(companyId))
        return *now;
    throw Exception("The run limit of company " + companyId + " cannot be kept in " + LimitTable());
}

void TRunQueue::SetRunLimit(const std::string& companyId, int runs, const std::string& who) {
    EnsureLimitTable();
    if (Execute("UPDATE " + LimitTable() +
                    " SET RUN_LIMIT=:R, SET_BY=:W, SET_AT=:T WHERE COMPANY_ID=:C",
                {static_cast<std::int32_t>(runs), who, QueueStamp(), companyId}) == 1)
        return;
    Execute("INSERT INTO " + LimitTable() +
                " (COMPANY_ID, RUN_LIMIT, SET_BY, SET_AT) VALUES (:C, :R, :W, :T)",
            {companyId, static_cast<std::int32_t>(runs), who, QueueStamp()});
}

bool TRunQueue::HasSelectionRows() {
    if (!hasSelectionRows_)
        hasSelectionRows_ = TableReadable(connection_, Table(), "SELECTION_ROWS");
    return *hasSelectionRows_;
}

void TRunQueue::AddSelectionRows() {
    if (HasSelectionRows())
        return;
    // Only the phase of a run is lost without it: a table held by another
    // session is left for the next start rather than waited for (on the
    // server the ALTER would hold every heartbeat behind it meanwhile).
    IgnoreErrors([&] {
        connection_.StartTransaction();
        try {
            TQvADOQuery q(&connection_, "qryRunQueue");
            q.SQL().SetText("ALTER TABLE " + Table() + " ADD SELECTION_ROWS INTEGER");
            q.LockWaitMilliseconds = 2000;
            q.ExecSQL();
            connection_.Commit();
        } catch (const std::exception&) {
            IgnoreErrors([&] { connection_.Rollback(); });
            throw;
        }
    });
    hasSelectionRows_.reset();
}

void TRunQueue::EnsureTables() {
    hasSelectionRows_.reset();
    if (HasTables())
        return AddSelectionRows();
    TClaimStore& store = Store();
    auto index = [&](const char* name, const std::string& columns, const std::string& where,
                     bool unique) {
        return store.IndexStatement(name, "BATCH_QUEUE", database_, columns, where, unique);
    };
    try {
        // In one transaction, so that the table comes with its indexes; on
        // a server makers racing each other (a first submit and a starting
        // worker) take turns, and the second finds what the first made.
        TTransaction transaction(connection_);
        store.MakeInTurn(connection_, Table());
        if (HasTables()) {
            transaction.Commit();
            return;
        }
        Execute(store.QueueTableStatement(
                    ReplaceText(kQueueDdl, "$$", database_ + ".dbo.", /*trim=*/false)),
                {});
        // A second row for the same run, or the same key, is refused by the
        // database itself: submitters racing each other cannot both add one.
        Execute(index("BATCH_QUEUE_IDS", "BATCH_ID,COMPANY_ID,QUEUE_ID,RUN_ID", kHoldsIds,
                      /*unique=*/true),
                {});
        Execute(index("BATCH_QUEUE_KEY", "COMPANY_ID,SUBMIT_KEY",
                      std::string(kHoldsIds) + " AND SUBMIT_KEY IS NOT NULL AND SUBMIT_KEY<>''",
                      /*unique=*/true),
                {});
        // What a worker looks for: the queued and running rows.
        Execute(index("BATCH_QUEUE_STATE", "STATE,COMPANY_ID,PRIORITY,NOT_BEFORE,SUBMITTED", "",
                      /*unique=*/false),
                {});
        transaction.Commit();
    } catch (const EDBConnectionLost&) {
        throw;
    } catch (const std::exception& e) {
        throw EHistoryUnavailable("The run queue table " + Table() +
                                  " is missing and cannot be made: " + e.what());
    }
}

// A due time as the queue compares it: "T" between date and time read as
// the space the queue writes (an ISO 8601 time of another system).
#define VANTOR_DUE "REPLACE(NOT_BEFORE,'T',' ')"

// The order in which ready entries start.
constexpr const char* kReadyOrder = "PRIORITY DESC, " VANTOR_DUE ", SUBMITTED";

std::vector<TQueueEntry> TRunQueue::Select(const std::string& where,
                                           const std::vector<Variant>& values,
                                           const std::string& order, int limit,
                                           bool selectionRows) {
    selectionRows = selectionRows && HasSelectionRows();
    TQvADOQuery q(&connection_, "qryRunQueue");
    q.SQL().SetText(
        std::string("SELECT ") + (limit > 0 ? "TOP " + std::to_string(limit) + " " : "") +
        kColumns + (selectionRows ? ",SELECTION_ROWS" : "") + " FROM " + Table() +
        (where.empty() ? "" : " WHERE " + where) + (order.empty() ? "" : " ORDER BY " + order));
    q.BindValues(values);
    q.Open();
    std::vector<TQueueEntry> entries;
    unreadable_.clear();
    for (; !q.Eof(); q.Next()) {
        TQueueEntry e;
        auto text = [&](const char* name) { return q.FieldByName(name).AsString(); };
        auto number = [&](const char* name) {
            TField& f = q.FieldByName(name);
            return f.IsNull() ? 0LL : static_cast<long long>(f.AsFloat());
        };
        // A row another system wrote wrong is skipped, never a stop of the
        // whole queue: it is shown to whoever lists the queue.
        try {
            e.EntryID = text("ENTRY_ID");
            e.Ids = {text("BATCH_ID"), text("COMPANY_ID"), text("QUEUE_ID"), text("RUN_ID")};
            e.UserID = text("USER_ID");
            e.Database = text("DATABASE_NAME");
            e.JobParams = text("JOB_PARAMS");
            e.SubmitKey = text("SUBMIT_KEY");
            e.Priority = static_cast<int>(number("PRIORITY"));
            e.NotBefore = text("NOT_BEFORE");
            e.Submitted = text("SUBMITTED");
            e.State = text("STATE");
            e.Tries = static_cast<int>(number("TRIES"));
            e.Deaths = static_cast<int>(number("DEATHS"));
            e.Worker = text("WORKER");
            e.WorkerPid = number("WORKER_PID");
            e.WorkerApp = text("WORKER_APP");
            e.Claimed = text("CLAIMED");
            e.Heartbeat = text("HEARTBEAT");
            e.Ended = text("ENDED");
            e.ExitCode =
                q.FieldByName("EXIT_CODE").IsNull() ? -1 : static_cast<int>(number("EXIT_CODE"));
            e.RunKey = text("RUN_KEY");
            e.LastError = text("LAST_ERROR");
            e.CancelRequested = number("CANCEL_REQUESTED") != 0;
            e.ReceiptsDone = number("RECEIPTS_DONE");
            e.LinesDone = number("LINES_DONE");
            // Only a running run's: a try that died while it read leaves
            // its count behind.
            if (selectionRows && e.State == queue_state::kRunning &&
                !q.FieldByName("SELECTION_ROWS").IsNull())
                e.SelectionRows = std::max(0LL, number("SELECTION_ROWS"));
            e.NotBefore = NormalStamp(e.NotBefore);
        } catch (const EDBConnectionLost&) {
            throw;
        } catch (const std::exception& error) {
            std::string id;
            IgnoreErrors([&] { id = text("ENTRY_ID"); });
            unreadable_.emplace_back(id, error.what());
            continue;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

TSubmitted TRunQueue::Submit(const TSubmitOrder& order) {
    TSubmitted result;
    auto existing = [&]() -> bool {
        std::vector<TQueueEntry> same = Select(
            std::string("BATCH_ID=:B AND COMPANY_ID=:C AND QUEUE_ID=:Q AND RUN_ID=:R AND ") +
                kHoldsIds,
            {order.Ids.BatchID, order.Ids.CompanyID, order.Ids.QueueID, order.Ids.RunID}, "");
        if (!same.empty()) {
            result.Entry = same.front();
            result.Existing = true;
            result.Why = "a run with the same ids is " + result.Entry.State;
            return true;
        }
        if (!order.SubmitKey.empty()) {
            same = Select(std::string("COMPANY_ID=:C AND SUBMIT_KEY=:K AND ") + kHoldsIds,
                          {order.Ids.CompanyID, order.SubmitKey}, "");
            if (!same.empty()) {
                result.Entry = same.front();
                result.Existing = true;
                result.Why =
                    "key " + order.SubmitKey + " names a run that is " + result.Entry.State;
                return true;
            }
        }
        return false;
    };
    // On a server the look and the insert share the transaction's session:
    // a submit is one server session, whose catalog the look has read when
    // the row is stamped and inserted.  The embedded engine's transaction
    // takes the database's one write lock, which a running run holds: a
    // submit of a run already queued says so there without waiting for it.
    TClaimStore& store = Store();
    std::optional<TTransaction> transaction;
    if (store.SubmitLooksInsideItsTransaction())
        transaction.emplace(connection_);
    if (existing())
        return result;
    TQueueEntry& e = result.Entry;
    e.EntryID = CreateGuidText();
    e.Ids = order.Ids;
    e.UserID = order.UserID;
    e.Database = order.Database;
    e.JobParams = order.JobParams;
    e.SubmitKey = order.SubmitKey;
    e.Priority = order.Priority;
    e.NotBefore = order.NotBefore;
    e.Submitted = QueueStamp();
    e.State = queue_state::kQueued;
    try {
        if (!transaction)
            transaction.emplace(connection_);
        Execute("INSERT INTO " + Table() +
                    " (ENTRY_ID,BATCH_ID,COMPANY_ID,QUEUE_ID,RUN_ID,USER_ID,DATABASE_NAME,"
                    "JOB_PARAMS,SUBMIT_KEY,PRIORITY,NOT_BEFORE,SUBMITTED,STATE) VALUES "
                    "(:E,:B,:C,:Q,:R,:U,:D,:J,NULLIF(:K,''),:P,:N,:S,:ST)",
                {e.EntryID, e.Ids.BatchID, e.Ids.CompanyID, e.Ids.QueueID, e.Ids.RunID, e.UserID,
                 e.Database, e.JobParams, e.SubmitKey, static_cast<std::int32_t>(e.Priority),
                 e.NotBefore, e.Submitted, e.State},
                /*deferred=*/true);
        // Sent with the row: idle workers wake when it commits, not before.
        // Neither is waited for: the commit tells a refusal of either (a
        // unique index's, below), and a submit waits once on a server.
        // NOTIFY rather than pg_notify(): a statement that gives a row is
        // waited for (the workers read no payload).
        if (const std::string wake = store.WakeUpStatement(); !wake.empty())
            Execute(wake, {}, /*deferred=*/true);
        transaction->Commit();
    } catch (const EDBConnectionLost&) {
        throw;
    } catch (const std::exception&) {
        transaction.reset();
        // Refused by a unique index: another submit of the same run won.
        if (existing())
            return result;
        throw;
    }
    return result;
}

std::optional<TQueueEntry> TRunQueue::Find(const std::string& entryId) {
    std::vector<TQueueEntry> found = Select("ENTRY_ID=:E", {entryId}, "");
    if (found.empty())
        return std::nullopt;
    return found.front();
}

std::vector<TQueueEntry> TRunQueue::List(const std::string& companyId,
                                         const std::vector<std::string>& states, int limit) {
    std::string where;
    std::vector<Variant> values;
    if (!companyId.empty()) {
        where = "COMPANY_ID=:C";
        values.emplace_back(companyId);
    }
    if (!states.empty()) {
        std::string in;
        for (std::size_t i = 0; i < states.size(); ++i) {
            in += (i ? "," : "") + std::string(":S") + std::to_string(i);
            values.emplace_back(states[i]);
        }
        where += (where.empty() ? "" : " AND ") + std::string("STATE IN (") + in + ")";
    }
    return Select(where, values, "SUBMITTED DESC", limit, /*selectionRows=*/true);
}

std::map<std::string, long long> TRunQueue::CountByState(const std::string& companyId) {
    TQvADOQuery q(&connection_, "qryRunQueue");
    q.SQL().SetText("SELECT STATE, COUNT(*) AS N FROM " + Table() +
                    " WHERE COMPANY_ID=:C GROUP BY STATE");
    q.BindValues({companyId});
    q.Open();
    std::map<std::string, long long> counts;
    for (; !q.Eof(); q.Next())
        counts[q.FieldByName("STATE").AsString()] =
            static_cast<long long>(q.FieldByName("N").AsFloat());
    return counts;
}

std::vector<TQueueEntry> TRunQueue::RecentEnds(const std::string& companyId, int limit) {
    return Select(
        "COMPANY_ID=:C AND ENDED IS NOT NULL AND STATE NOT IN (:Q, :R)",
        {companyId, std::string(queue_state::kQueued), std::string(queue_state::kRunning)},
        "ENDED DESC", limit);
}

// Unlike the look in Submit, this includes ended rows of every state, so one run that was queued
// again after failures can come back several times, newest first. Only the batch id may be left
// empty to match any; an empty run id is compared like any other.
std::vector<TQueueEntry> TRunQueue::FindByIds(const TRunIds& ids) {
    std::string where = "COMPANY_ID=:C AND QUEUE_ID=:Q AND RUN_ID=:R";
    std::vector<Variant> values = {ids.CompanyID, ids.QueueID, ids.RunID};
    if (!ids.BatchID.empty()) {
        where += " AND BATCH_ID=:B";
        values.emplace_back(ids.BatchID);
    }
    return Select(where, values, "SUBMITTED DESC");
}

TRunQueue::TCandidates TRunQueue::Candidates(const std::string& companyId, const std::string& now,
                                             int limit) {
    TCandidates found;
    const std::string ready =
        limit > 0
            ? " OR ENTRY_ID IN (SELECT TOP " + std::to_string(limit) + " ENTRY_ID FROM " + Table() +
                  " WHERE STATE='queued' AND COMPANY_ID=:C2 AND " VANTOR_DUE "<=:N ORDER BY " +
                  kReadyOrder + ")"
            : std::string();
    std::vector<Variant> values = {companyId};
    if (limit > 0)
        values.insert(values.end(), {companyId, now});
    // The state named on its own as well, so that the live rows are found
    // through the state's index however many ended ones the table holds.
    for (TQueueEntry& e : Select("COMPANY_ID=:C AND STATE IN ('queued','running') AND "
                                 "(STATE='running'" +
                                     ready + ")",
                                 values, kReadyOrder))
        (e.State == queue_state::kRunning ? found.Running : found.Ready).push_back(std::move(e));
    std::stable_sort(
        found.Running.begin(), found.Running.end(),
        [](const TQueueEntry& a, const TQueueEntry& b) { return a.Claimed < b.Claimed; });
    return found;
}

TRunQueue::TDepth TRunQueue::Depth(const std::string& companyId, const std::string& now) {
    TQvADOQuery q(&connection_, "qryRunQueue");
    q.SQL().SetText("SELECT STATE, COUNT(*) AS N, MIN(CASE WHEN STATE='queued' AND " VANTOR_DUE
                    "<=:N THEN (CASE WHEN " VANTOR_DUE ">SUBMITTED THEN " VANTOR_DUE
                    " ELSE SUBMITTED END) END) AS DUE FROM " +
                    Table() +
                    " WHERE STATE IN ('queued','running') AND COMPANY_ID=:C GROUP BY STATE");
    q.BindValues({now, companyId});
    q.Open();
    TDepth depth;
    for (; !q.Eof(); q.Next()) {
        const long long n = static_cast<long long>(q.FieldByName("N").AsFloat());
        if (q.FieldByName("STATE").AsString() == queue_state::kQueued) {
            depth.Queued = n;
            if (!q.FieldByName("DUE").IsNull())
                depth.OldestDue = q.FieldByName("DUE").AsString();
        } else {
            depth.Running = n;
        }
    }
    return depth;
}

bool TRunQueue::Cancel(const std::string& entryId, const std::string& user) {
    const std::string note = "cancelled by " + user;
    if (Store().CancelsOutsideTheEntry()) {
        // The running run holds the database's write lock until it ends: it
        // is told through its store, and its worker records the cancel.
        const std::optional<TQueueEntry> entry = Find(entryId);
        if (entry && entry->State == queue_state::kRunning) {
            Store().AskToCancel(entryId, note);
            return false;
        }
    }
    if (Execute("UPDATE " + Table() +
                    " SET STATE='cancelled', ENDED=:N, LAST_ERROR=:T WHERE ENTRY_ID=:E AND "
                    "STATE='queued'",
                {QueueStamp(), note, entryId}) == 1)
        return true;
    if (Execute("UPDATE " + Table() +
                    " SET CANCEL_REQUESTED=1, LAST_ERROR=:T WHERE ENTRY_ID=:E AND STATE='running'",
                {note + " (stopping)", entryId}) == 1)
        return false;
    const std::optional<TQueueEntry> entry = Find(entryId);
    if (!entry)
        throw Exception("no queued run " + entryId);
    throw Exception("the run has already ended (" + entry->State + ")");
}

long long TRunQueue::Prune(const std::string& companyId, const std::string& endedBefore,
                           bool dryRun) {
    const std::string where = " WHERE COMPANY_ID=:C AND STATE NOT IN ('queued','running') AND "
                              "ENDED IS NOT NULL AND ENDED<>'' AND ENDED<:B";
    if (!dryRun)
        return Execute("DELETE FROM " + Table() + where, {companyId, endedBefore});
    TQvADOQuery q(&connection_, "qryRunQueue");
    q.SQL().SetText("SELECT COUNT(*) AS N FROM " + Table() + where);
    q.BindValues({companyId, endedBefore});
    q.Open();
    return q.Eof() ? 0 : q.FieldByName("N").AsInteger();
}

// The state and the try count must still be what the claimant read. If two read TRIES=2, the first
// update makes it 3 and the second then matches no row. The progress counters start again at 0
// because the new try does the work afresh.
std::string TRunQueue::MarkRunningText() const {
    return "UPDATE " + Table() +
           " SET STATE='running', WORKER=:W, WORKER_PID=:P, WORKER_APP=:A, CLAIMED=:N, "
           "HEARTBEAT=:H, TRIES=TRIES+1, DEATHS=DEATHS+:D, RECEIPTS_DONE=0, LINES_DONE=0 WHERE "
           "ENTRY_ID=:E AND STATE=:S AND TRIES=:T";
}

void TRunQueue::Warm() {
    // Where a session has no such cost an UPDATE would only wait for the
    // write lock a running run holds.
    if (!Store().WarmsSessions())
        return;
    (void)Find("");
    Execute(MarkRunningText(), {"", 0.0, "", "", "", 0, "", "", 0});
}

bool TRunQueue::MarkRunning(const std::string& entryId, const std::string& worker, long long pid,
                            const std::string& app, const std::string& now, TQueueEntry& entry,
                            bool* rescued, const std::optional<TQueueEntry>& known) {
    const std::optional<TQueueEntry> found = known ? known : Find(entryId);
    if (!found || IsEndedState(found->State))
        return false;
    // Found running: the process that held it is gone (its claim was free).
    const bool orphan = found->State == queue_state::kRunning && !found->CancelRequested;
    const long long rows = Execute(MarkRunningText(), {worker, static_cast<double>(pid), app, now,
                                                       now, orphan ? 1 : 0, entryId, found->State,
                                                       static_cast<std::int32_t>(found->Tries)});
    if (rows != 1)
        return false;
    entry = *found;
    entry.State = queue_state::kRunning;
    entry.Worker = worker;
    entry.WorkerPid = pid;
    entry.WorkerApp = app;
    entry.Claimed = now;
    entry.Tries += 1;
    entry.Deaths += orphan ? 1 : 0;
    // Taken over from a process that died: found running with its claim
    // free, or queued again by its worker after the death.
    if (rescued)
        *rescued = orphan || found->Deaths > 0;
    return true;
}

void TRunQueue::SetRunKey(const std::string& entryId, const std::string& app,
                          const std::string& runKey) {
    Execute("UPDATE " + Table() + " SET RUN_KEY=:K WHERE ENTRY_ID=:E AND WORKER_APP=:A",
            {runKey, entryId, app});
}

bool TRunQueue::Heartbeat(const std::string& entryId, const std::string& app,
                          const std::string& now, long long receipts, long long lines, bool& cancel,
                          long long selectionRows) {
    // A bound value is never NULL: "not reading" is written as such.
    const bool phase = HasSelectionRows(), reading = phase && selectionRows >= 0;
    std::vector<Variant> values = {now, static_cast<double>(receipts), static_cast<double>(lines)};
    if (reading)
        values.emplace_back(static_cast<double>(selectionRows));
    values.insert(values.end(), {entryId, app});
    if (Execute("UPDATE " + Table() + " SET HEARTBEAT=:N, RECEIPTS_DONE=:R, LINES_DONE=:L" +
                    (reading ? ", SELECTION_ROWS=:S"
                     : phase ? ", SELECTION_ROWS=NULL"
                             : "") +
                    " WHERE ENTRY_ID=:E AND WORKER_APP=:A AND STATE='running'",
                values) != 1)
        return false;
    const std::optional<TQueueEntry> entry = Find(entryId);
    cancel = entry && entry->CancelRequested;
    return true;
}

bool TRunQueue::End(const std::string& entryId, const std::string& app, const std::string& state,
                    int exitCode, const std::string& error, const std::string& now,
                    long long receipts, long long lines) {
    std::vector<Variant> values = {state, static_cast<std::int32_t>(exitCode), error, now};
    const bool counted = receipts >= 0 && lines >= 0;
    if (counted) {
        values.emplace_back(static_cast<double>(receipts));
        values.emplace_back(static_cast<double>(lines));
    }
    values.emplace_back(entryId);
    values.emplace_back(app);
    return Execute("UPDATE " + Table() + " SET STATE=:S, EXIT_CODE=:X, LAST_ERROR=:T, ENDED=:N" +
                       (counted ? ", RECEIPTS_DONE=:R, LINES_DONE=:L" : "") +
                       (HasSelectionRows() ? ", SELECTION_ROWS=NULL" : "") +
                       " WHERE ENTRY_ID=:E AND STATE='running' AND WORKER_APP=:A",
                   values) == 1;
}

bool TRunQueue::Requeue(const std::string& entryId, const std::string& app,
                        const std::string& notBefore, const std::string& error, TRequeue how) {
    const char* counts = how == TRequeue::Retry      ? ", DEATHS=0"
                         : how == TRequeue::HandBack ? ", TRIES=TRIES-1"
                                                     : ", DEATHS=DEATHS+1";
    const bool moved =
        Execute("UPDATE " + Table() + " SET STATE='queued', NOT_BEFORE=:N, LAST_ERROR=:T" + counts +
                    " WHERE ENTRY_ID=:E AND STATE='running' AND WORKER_APP=:A",
                {notBefore, error, entryId, app}) == 1;
    // Due at once: idle workers are woken rather than left to their next look.
    if (const std::string wake = Store().WakeUpStatement();
        moved && notBefore.empty() && !wake.empty())
        Execute(wake, {});
    return moved;
}

bool TRunQueue::CountEarlyFailure(const std::string& entryId, const std::string& error,
                                  const std::string& notBefore, int maxTries,
                                  const std::string& now) {
    const std::int32_t most = maxTries;
    Execute("UPDATE " + Table() +
                " SET TRIES=TRIES+1, LAST_ERROR=:T, NOT_BEFORE=:N, STATE=CASE WHEN TRIES+1>=:M1 "
                "THEN 'failed' ELSE 'queued' END, ENDED=CASE WHEN TRIES+1>=:M2 THEN :E ELSE ENDED "
                "END, EXIT_CODE=CASE WHEN TRIES+1>=:M3 THEN 3 ELSE EXIT_CODE END WHERE "
                "ENTRY_ID=:ID AND STATE='queued'",
            {error, notBefore, most, most, now, most, entryId});
    const std::optional<TQueueEntry> e = Find(entryId);
    return e && e->State == queue_state::kFailed;
}

} // namespace vantor
