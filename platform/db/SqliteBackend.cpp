// The embedded database backend on SQLite.
//
// The connection's own database is <Initial Catalog>.db in the Data Source
// folder; a company database NAME is NAME.db beside it, attached as NAME the
// first time a statement names NAME.dbo.T or NAME..T.  Databases run in WAL
// mode, so readers see the last committed state while a run writes; a busy
// database is waited for up to the connection's command time-out.
//
// Statement texts are translated from T-SQL once per text and prepared
// statements are pooled by text, so running the same text again with new
// values never parses it again.  Rows are stepped one at a time: an open
// result holds only its current row.  Columns declared REAL(p, s) hold and
// total what a server's decimal columns do (SqliteDecimals.h): the
// rounding is planned with the translation, from the columns' declared
// types.
#include "DbBackend.h"
#include "SqlTranslator.h"
#include "SqliteDecimals.h"

#include "platform/DateTime.h"
#include "platform/Decimal.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <sqlite3.h>
#include <unordered_map>
#include <vector>

namespace vantor::db {

namespace {

// Pages of cache per database of a connection (negative: kibibytes).
constexpr int kCachePages = -1024;

// The code is narrowed to the 16 bits an error entry holds; -1 marks errors found here rather than
// reported by SQLite.
[[noreturn]] void Raise(const std::string& message, int code = -1) {
    throw EDBEngineError(message, {{static_cast<std::int16_t>(code), message}});
}

// Dates travel as ISO text, whatever the locale's separators.
std::string DateText(double value) {
    // Bound dates and getdate() share this format. Its fields run from year to millisecond, so
    // comparing two such texts in SQL compares the times.
    return FormatDateTime("yyyy'-'mm'-'dd hh':'nn':'ss'.'zzz", value);
}

// getdate(): the server's clock is the system's one clock.
void GetDateFunction(sqlite3_context* context, int, sqlite3_value**) {
    const std::string now = DateText(Now());
    // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because now ends with this
    // function.
    sqlite3_result_text(context, now.c_str(), static_cast<int>(now.size()), SQLITE_TRANSIENT);
}

class SqliteCore : public DecimalScales {
public:
    SqliteCore(const std::string& folder, const std::string& catalog, int busySeconds)
        : folder_(IncludeTrailingPathDelimiter(folder)), busySeconds_(busySeconds) {
        if (!DirectoryExists(folder))
            Raise("Database folder \"" + folder + "\" does not exist");
        if (!IsPlainName(catalog))
            Raise("Initial Catalog \"" + catalog + "\" is not a plain database name");
        const std::string file = folder_ + catalog + ".db";
        if (!FileExists(file))
            Raise("Database file \"" + file + "\" does not exist");
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            Raise("Cannot open \"" + file + "\": " + message);
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, busySeconds_ > std::numeric_limits<int>::max() / 1000
                                      ? std::numeric_limits<int>::max()
                                      : busySeconds_ * 1000);
        sqlite3_create_function(db_, "getdate", 0, SQLITE_UTF8, nullptr, GetDateFunction, nullptr,
                                nullptr);
        RegisterDecimalFunctions(db_);
        try {
            Exec("PRAGMA journal_mode=WAL");
            Exec("PRAGMA cache_size=" + std::to_string(kCachePages));
        } catch (...) {
            // The destructor does not run for a half-made object.
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw;
        }
    }

    ~SqliteCore() override {
        for (auto& [text, stmts] : pool_)
            for (sqlite3_stmt* s : stmts)
                sqlite3_finalize(s);
        sqlite3_close_v2(db_);
    }

    SqliteCore(const SqliteCore&) = delete;
    SqliteCore& operator=(const SqliteCore&) = delete;

    // Call this before other work on the connection, since the next engine call may replace the
    // message it reads.
    [[noreturn]] void RaiseEngine(int rc, const std::string& context = "") {
        std::string message = sqlite3_errmsg(db_);
        // The low byte of an extended code is the primary one: SQLITE_BUSY_SNAPSHOT, 517, gives 5,
        // which is SQLITE_BUSY.
        const int primary = rc & 0xFF;
        if (rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE)
            message = "Duplicate key: " + message;
        else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
            message = "The database is busy: another connection held it longer than " +
                      std::to_string(busySeconds_) + " seconds (" + message + ")";
        if (!context.empty())
            message += " [" + context + "]";
        Raise(message, rc);
    }

    void Exec(const std::string& sql) {
        char* error = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
        // The text can be freed at once because RaiseEngine takes the message from the connection.
        sqlite3_free(error);
        if (rc != SQLITE_OK)
            RaiseEngine(rc, sql);
    }

    // A statement's translation; its plan for decimal columns is made once
    // the databases it names are attached (Plan).
    struct Translated {
        SqliteTranslation translation;
        std::optional<DecimalPlan> plan;
    };

    Translated& Translate(const std::string& text) {
        auto it = translations_.find(text);
        if (it != translations_.end())
            return it->second;
        if (translations_.size() > 4096)
            translations_.clear();
        return translations_.emplace(text, Translated{TranslateForSqlite(text), std::nullopt})
            .first->second;
    }

    const DecimalPlan& Plan(Translated& translated) {
        if (!translated.plan) {
            ++planning_;
            translated.plan = PlanDecimals(translated.translation.text, *this);
        }
        return *translated.plan;
    }

    int Of(const std::string& database, const std::string& table,
           const std::string& column) override {
        const std::string tableKey = UpperCase(table), columnKey = UpperCase(column);
        std::vector<std::string> databases = {database};
        if (database.empty()) {
            databases = {"main"};
            databases.insert(databases.end(), attached_.begin(), attached_.end());
        }
        for (const std::string& name : databases) {
            const DatabaseColumns* columns = ColumnsOf(name);
            if (!columns)
                continue;
            const auto found = columns->tables.find(tableKey);
            if (found == columns->tables.end())
                continue;
            const auto scale = found->second.find(columnKey);
            return scale == found->second.end() ? -1 : scale->second;
        }
        return -1;
    }

    int OfColumn(const std::string& column) override {
        const std::string columnKey = UpperCase(column);
        int largest = -1;
        std::vector<std::string> databases = {"main"};
        databases.insert(databases.end(), attached_.begin(), attached_.end());
        for (const std::string& name : databases)
            if (const DatabaseColumns* columns = ColumnsOf(name))
                for (const auto& [table, scales] : columns->tables)
                    if (const auto scale = scales.find(columnKey); scale != scales.end())
                        largest = std::max(largest, scale->second);
        return largest;
    }

    void Attach(const std::string& name) {
        // A database already attached returns here, even while a transaction is running.
        for (const std::string& a : attached_)
            if (SameText(a, name))
                return;
        if (!IsPlainName(name))
            Raise("Database name \"" + name + "\" is not a plain database name");
        const std::string file = folder_ + name + ".db";
        if (!FileExists(file))
            Raise("Company database \"" + name + "\" does not exist (" + file + ")");
        // SQLite cannot attach a database inside a transaction. The test is on begun_, so
        // attaching still works between StartTransaction and the first statement run.
        if (begun_)
            Raise("Company database \"" + name +
                  "\" cannot be attached while a transaction is running; use it before the "
                  "transaction starts");
        sqlite3_stmt* stmt = nullptr;
        // The file is passed as a parameter, so quotes in the folder's name do no harm. The schema
        // name is built into the text, which is why it had to pass IsPlainName first.
        const std::string sql = "ATTACH DATABASE ? AS \"" + name + "\"";
        int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, file.c_str(), -1, SQLITE_TRANSIENT);
            rc = sqlite3_step(stmt);
        }
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE && rc != SQLITE_OK)
            RaiseEngine(rc, sql);
        // Journal mode and cache size are settings of each database, so the ones made for the main
        // file do not carry over.
        Exec("PRAGMA \"" + name + "\".journal_mode=WAL");
        Exec("PRAGMA \"" + name + "\".cache_size=" + std::to_string(kCachePages));
        attached_.push_back(name);
    }

    // A prepared statement for the translated text, from the pool when one is
    // idle.
    sqlite3_stmt* Acquire(const std::string& sql) {
        // A statement leaves the pool while it is in use, so two open results of the same text get
        // separate statements. Give it back through Release with the same text, which is its key
        // in the pool.
        auto it = pool_.find(sql);
        if (it != pool_.end() && !it->second.empty()) {
            sqlite3_stmt* s = it->second.back();
            it->second.pop_back();
            --pooled_;
            return s;
        }
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            RaiseEngine(rc, sql);
        }
        // SQLite compiles the first statement and points tail at the rest. Ignoring that rest
        // would drop it silently, so anything beyond blanks and one ";" is refused.
        if (tail && !Trim(tail).empty() && Trim(tail) != ";") {
            sqlite3_finalize(stmt);
            Raise("Only one statement may be run at a time: " + sql);
        }
        // Blank or comment text compiles without an error but yields no statement.
        if (!stmt)
            Raise("The statement is empty");
        return stmt;
    }

    void Release(const std::string& sql, sqlite3_stmt* stmt) {
        // The reset ends a read that is still open. Clearing the bindings keeps old values from
        // the next user and drops pointers to borrowed texts, whose owner may free them
        // afterwards.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        // At most a few idle statements per text and 512 in all.
        auto& idle = pool_[sql];
        if (idle.size() < 4 && pooled_ < 512) {
            idle.push_back(stmt);
            ++pooled_;
        } else {
            sqlite3_finalize(stmt);
        }
    }

    // Transactions begin at the first statement run after StartTransaction,
    // so company databases named by statements prepared in between can still
    // be attached.
    void EnsureBegun() {
        if (inTransaction_ && !begun_) {
            // IMMEDIATE takes the write lock at once, so waiting for another writer happens here
            // and not in the middle of the transaction, when a read would have to turn into a
            // write. If it fails, begun_ stays false and the next statement tries again.
            Exec("BEGIN IMMEDIATE");
            begun_ = true;
        }
    }

    void StartTransaction() {
        if (inTransaction_)
            Raise("A transaction is already active on this connection");
        // Nothing is sent to SQLite yet; EnsureBegun does that.
        inTransaction_ = true;
        begun_ = false;
    }

    void Finish(const char* sql) {
        if (!inTransaction_)
            Raise(std::string("No transaction is active to ") +
                  (sql[0] == 'C' ? "commit" : "roll back"));
        // A transaction in which no statement ran has nothing to end in the engine. If COMMIT
        // throws, both flags keep their values and the caller can still roll back.
        if (begun_)
            Exec(sql);
        inTransaction_ = false;
        begun_ = false;
    }

    bool InTransaction() const { return inTransaction_; }
    sqlite3* Db() const { return db_; }

private:
    // The decimal columns of one database's tables (upper-case names; a
    // table without any is there with none), read again when its schema
    // changed since the last plan.
    struct DatabaseColumns {
        long long version = -1;
        unsigned long checked = 0;
        std::unordered_map<std::string, std::unordered_map<std::string, int>> tables;
    };

    const DatabaseColumns* ColumnsOf(const std::string& database) {
        // Only the databases this connection has, by their plain names.
        if (!IsPlainName(database))
            return nullptr;
        DatabaseColumns& columns = columns_[UpperCase(database)];
        if (columns.checked == planning_)
            return &columns;
        const std::string schema = "\"" + database + "\"";
        sqlite3_stmt* stmt = nullptr;
        auto finalize = [&stmt] {
            sqlite3_finalize(stmt);
            stmt = nullptr;
        };
        long long version = -1;
        if (sqlite3_prepare_v2(db_, ("PRAGMA " + schema + ".schema_version").c_str(), -1, &stmt,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            version = sqlite3_column_int64(stmt, 0);
        finalize();
        columns.checked = planning_;
        if (version == columns.version)
            return &columns;
        columns.tables.clear();
        columns.version = version;
        const std::string sql = "SELECT m.name, p.name, p.type FROM " + schema +
                                ".sqlite_schema AS m, pragma_table_info(m.name, ?) AS p "
                                "WHERE m.type = 'table'";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, database.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                auto text = [&](int i) {
                    const unsigned char* t = sqlite3_column_text(stmt, i);
                    return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
                };
                auto& table = columns.tables[UpperCase(text(0))];
                if (const int scale = DeclaredScale(text(2)); scale >= 0)
                    table[UpperCase(text(1))] = scale;
            }
        }
        finalize();
        return &columns;
    }

    sqlite3* db_ = nullptr;
    std::string folder_;
    int busySeconds_;
    std::vector<std::string> attached_;
    std::unordered_map<std::string, Translated> translations_;
    std::unordered_map<std::string, DatabaseColumns> columns_;
    unsigned long planning_ = 0;
    std::unordered_map<std::string, std::vector<sqlite3_stmt*>> pool_;
    // Idle statements over all texts; it has to change with each push to or pop from a pool list.
    std::size_t pooled_ = 0;
    bool inTransaction_ = false;
    // True once BEGIN has been sent; it implies inTransaction_.
    bool begun_ = false;
};

class SqliteStatement : public Statement {
public:
    SqliteStatement(std::shared_ptr<SqliteCore> core, const DecimalPlan& plan)
        : core_(std::move(core)), sql_(plan.text), stmt_(core_->Acquire(sql_)) {
        paramCount_ = sqlite3_bind_parameter_count(stmt_);
        held_.resize(static_cast<std::size_t>(paramCount_));
        scales_ = plan.parameterScales;
        scales_.resize(static_cast<std::size_t>(paramCount_), -1);
    }
    ~SqliteStatement() override { core_->Release(sql_, stmt_); }

    int ParamCount() const override { return paramCount_; }

    void Bind(int index, const Variant& value) override {
        if (index < 0 || index >= ParamCount())
            Raise("Parameter " + std::to_string(index + 1) + " is out of range");
        held_[static_cast<std::size_t>(index)] = Held{};
        BindTo(stmt_, index, value, SQLITE_TRANSIENT, scales_[static_cast<std::size_t>(index)]);
    }

    // A statement run row after row (a line insert) binds again only what
    // changed since its last run.  A borrowed text is known by its address
    // and length: the engine reads its bytes when the statement runs, so new
    // bytes in the same place need no new binding.
    void BindBorrowed(int index, const Variant& value) override {
        if (index < 0 || index >= ParamCount())
            Raise("Parameter " + std::to_string(index + 1) + " is out of range");
        Held& held = held_[static_cast<std::size_t>(index)];
        Held now;
        switch (value.Type()) {
        case VarType::Empty:
        case VarType::Null:
            now.kind = Held::Null;
            break;
        case VarType::SmallInt:
        case VarType::Integer:
        case VarType::Byte:
            now.kind = Held::Whole;
            now.whole = value.ToInt();
            break;
        case VarType::Double: {
            now.kind = Held::Real;
            const int scale = scales_[static_cast<std::size_t>(index)];
            const double real =
                scale >= 0 ? ColumnDecimal(value.ToDouble(), scale) : value.ToDouble();
            std::memcpy(&now.whole, &real, sizeof real);
            break;
        }
        case VarType::String:
            now.kind = Held::Text;
            now.text = value.TextPointer()->data();
            now.whole = static_cast<std::int64_t>(value.TextPointer()->size());
            break;
        default:
            break;
        }
        if (now.kind != Held::Unknown && now.kind == held.kind && now.whole == held.whole &&
            now.text == held.text)
            return;
        held = Held{};
        BindTo(stmt_, index, value, SQLITE_STATIC, scales_[static_cast<std::size_t>(index)]);
        held = now;
    }

    void Execute() override {
        core_->EnsureBegun();
        // Starts the statement from the beginning again; the bindings survive a reset.
        sqlite3_reset(stmt_);
        hasRow_ = Step();
        rowsAffected_ = hasRow_ ? 0 : sqlite3_changes64(core_->Db());
    }

    bool HasRow() const override { return hasRow_; }

    void Reset() override {
        sqlite3_reset(stmt_);
        hasRow_ = false;
    }

    bool Next() override {
        // After the last row another sqlite3_step would run the statement anew, so it must not be
        // reached.
        if (!hasRow_)
            return false;
        hasRow_ = Step();
        return hasRow_;
    }

    int ColumnCount() const override { return sqlite3_column_count(stmt_); }

    std::string ColumnName(int index) const override {
        const char* name = sqlite3_column_name(stmt_, index);
        return name ? name : "";
    }

    Variant Column(int index) const override {
        if (!hasRow_)
            Raise("No current row");
        switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_NULL:
            return Variant::Null();
        case SQLITE_INTEGER: {
            sqlite3_int64 v = sqlite3_column_int64(stmt_, index);
            // Whole numbers that fit 32 bits stay integers. A larger one such as 3000000000 is
            // returned as a double, which is exact up to 2 to the power of 53.
            if (v >= std::numeric_limits<std::int32_t>::min() &&
                v <= std::numeric_limits<std::int32_t>::max())
                return Variant(static_cast<std::int32_t>(v));
            return Variant(static_cast<double>(v));
        }
        case SQLITE_FLOAT:
            return Variant(sqlite3_column_double(stmt_, index));
        default: {
            // The text must be fetched before its size: this call may convert the value, and the
            // byte count then belongs to the converted form.
            const unsigned char* text = sqlite3_column_text(stmt_, index);
            int size = sqlite3_column_bytes(stmt_, index);
            return Variant(
                std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)));
        }
        }
    }

    long long RowsAffected() const override { return rowsAffected_; }

    long long CountRows(const std::vector<Variant>& values) override {
        // A statement may end in ";", which cannot stand inside parentheses.
        std::string inner = sql_;
        while (!inner.empty() &&
               (static_cast<unsigned char>(inner.back()) <= ' ' || inner.back() == ';'))
            inner.pop_back();
        // The count runs as a statement of its own, so the position of an open result does not
        // move.
        const std::string countSql = "SELECT COUNT(*) FROM (" + inner + ")";
        sqlite3_stmt* count = core_->Acquire(countSql);
        // Returns the statement to the pool on every way out, including an exception from a
        // binding or from the step.
        struct Releaser {
            SqliteCore& core;
            const std::string& sql;
            sqlite3_stmt* stmt;
            ~Releaser() { core.Release(sql, stmt); }
        } releaser{*core_, countSql, count};
        // Surplus values are ignored, and parameters without a value count as NULL, because
        // Release cleared the earlier bindings.
        const int n = std::min(paramCount_, static_cast<int>(values.size()));
        for (int i = 0; i < n; ++i)
            BindTo(count, i, values[static_cast<std::size_t>(i)]);
        int rc = sqlite3_step(count);
        if (rc != SQLITE_ROW)
            core_->RaiseEngine(rc, countSql);
        return sqlite3_column_int64(count, 0);
    }

private:
    bool Step() {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        // Resetting makes the statement usable again and lets go of its locks; the error message
        // is still there for RaiseEngine.
        sqlite3_reset(stmt_);
        core_->RaiseEngine(rc);
    }

    // A text value is copied, or with SQLITE_STATIC read in place; a
    // number for a decimal column (scale not -1) is rounded to its scale.
    void BindTo(sqlite3_stmt* stmt, int index, const Variant& value,
                sqlite3_destructor_type textLifetime = SQLITE_TRANSIENT, int scale = -1) {
        const int i = index + 1;
        int rc = SQLITE_OK;
        switch (value.Type()) {
        case VarType::Empty:
        case VarType::Null:
            rc = sqlite3_bind_null(stmt, i);
            break;
        case VarType::SmallInt:
        case VarType::Integer:
        case VarType::Byte:
            rc = sqlite3_bind_int(stmt, i, value.ToInt());
            break;
        case VarType::Boolean:
            rc = sqlite3_bind_int(stmt, i, value.ToBool() ? 1 : 0);
            break;
        case VarType::Double:
        case VarType::Currency:
            rc = sqlite3_bind_double(
                stmt, i, scale >= 0 ? ColumnDecimal(value.ToDouble(), scale) : value.ToDouble());
            break;
        case VarType::Date: {
            const std::string text = DateText(value.ToDate());
            rc = sqlite3_bind_text(stmt, i, text.c_str(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT);
            break;
        }
        case VarType::String: {
            const std::string& text = *value.TextPointer();
            rc = sqlite3_bind_text(stmt, i, text.data(), static_cast<int>(text.size()),
                                   textLifetime);
            break;
        }
        default: {
            const std::string text = value.ToText();
            rc = sqlite3_bind_text(stmt, i, text.c_str(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT);
        }
        }
        if (rc != SQLITE_OK)
            core_->RaiseEngine(rc);
    }

    std::shared_ptr<SqliteCore> core_;
    std::string sql_;
    sqlite3_stmt* stmt_;
    int paramCount_ = 0;
    bool hasRow_ = false;
    // What each parameter was last bound to; Unknown binds again.  Doubles
    // are compared by their bits, texts by address and length.
    struct Held {
        enum Kind : unsigned char { Unknown, Null, Whole, Real, Text } kind = Unknown;
        // The integer itself, the bits of a double or the length of a text, depending on kind.
        std::int64_t whole = 0;
        const char* text = nullptr;
    };
    std::vector<Held> held_;
    // Per parameter: the scale of the decimal column it is stored in, or -1.
    std::vector<int> scales_;
    long long rowsAffected_ = 0;
};

class SqliteSession : public Session {
public:
    explicit SqliteSession(std::shared_ptr<SqliteCore> core) : core_(std::move(core)) {}

    std::unique_ptr<Statement> Prepare(const std::string& text) override {
        SqliteCore::Translated& translated = core_->Translate(text);
        for (const std::string& db : translated.translation.databases)
            core_->Attach(db);
        try {
            return std::make_unique<SqliteStatement>(core_, core_->Plan(translated));
        } catch (...) {
            // Planned for tables that are not there yet, perhaps: planned
            // again once the statement can be prepared.
            translated.plan.reset();
            throw;
        }
    }

    void StartTransaction() override { core_->StartTransaction(); }
    void Commit() override { core_->Finish("COMMIT"); }
    void Rollback() override { core_->Finish("ROLLBACK"); }
    bool InTransaction() const override { return core_->InTransaction(); }
    std::string EngineName() const override {
        return std::string("SQLite ") + sqlite3_libversion();
    }

private:
    std::shared_ptr<SqliteCore> core_;
};

} // namespace

void RunSqliteScript(const std::string& file, const std::string& script) {
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Takes over the handle before the result is checked, because a failed open can leave one that
    // must be closed.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> owner(db, sqlite3_close_v2);
    if (rc != SQLITE_OK)
        Raise("Cannot create \"" + file + "\": " + (db ? sqlite3_errmsg(db) : "out of memory"));
    char* error = nullptr;
    // The statements run one after another and stop at the first error. Those before it keep their
    // effect unless the script opened a transaction itself.
    rc =
        sqlite3_exec(db, ("PRAGMA journal_mode=WAL;\n" + script).c_str(), nullptr, nullptr, &error);
    // Copied before the engine's buffer is freed.
    std::string message = error ? error : "";
    sqlite3_free(error);
    if (rc != SQLITE_OK)
        Raise("Script on \"" + file + "\" failed: " + message, rc);
}

// The command time-out, 30 seconds if not set, is used as the time to wait for a busy database.
std::unique_ptr<Session> OpenSqliteSession(const ConnectionSettings& settings) {
    return std::make_unique<SqliteSession>(
        std::make_shared<SqliteCore>(settings.Get("Data Source"), settings.Get("Initial Catalog"),
                                     settings.GetInt("Command Timeout", 30)));
}

} // namespace vantor::db
