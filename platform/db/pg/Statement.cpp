#include "Statement.h"

#include "platform/Errors.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

namespace vantor::db::pg {

namespace {

// Type OIDs of the built-in types whose values come back as numbers.
constexpr Oid kBoolOid = 16, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kOidOid = 26,
              kFloat4Oid = 700, kFloat8Oid = 701, kNumericOid = 1700;

// Rows a cursor hands over per round trip.
constexpr int kFetchRows = 1000;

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

} // namespace

Statement::Statement(std::shared_ptr<Connection> connection, std::shared_ptr<const Text> text)
    : connection_(std::move(connection)), pq_(connection_->Lib()), text_(std::move(text)),
      values_(static_cast<std::size_t>(text_->parameters)),
      storage_(static_cast<std::size_t>(text_->parameters)) {}

Statement::~Statement() {
    try {
        Reset();
    } catch (const std::exception&) {
    }
}

void Statement::Bind(int index, const Variant& value) {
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

void Statement::BindBorrowed(int index, const Variant& value) {
    CheckIndex(index);
    const std::size_t i = static_cast<std::size_t>(index);
    // libpq copies the values into its buffer when the statement is
    // sent, so a text may be read where it lies.
    values_[i] = ParameterText(value, storage_[i]);
}

void Statement::Execute() {
    if (ahead_ != 0 && TakeAhead())
        return;
    Reset();
    Connection& c = *connection_;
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
            answers = c.Run(/*savepoint=*/true);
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
        SendWrite();
        std::vector<Result> answers = c.Run(/*savepoint=*/true);
        c.EndStatement();
        TakeWriteAnswer(std::move(answers.back()));
    }
}

void Statement::SendWrite() {
    Connection& c = *connection_;
    c.CheckNotReading("write");
    // Behind the statement's savepoint: a failure takes the setting back
    // with the statement, a success sets it back after it.
    const bool shortWait = lockWaitMs_ > 0 && c.InTransaction();
    if (shortWait)
        c.SendText("SET LOCAL lock_timeout = '" + std::to_string(lockWaitMs_) + "ms'",
                   Pending::Kind::Quiet);
    const std::string& name = c.PrepareFor(text_->sql, text_->parameters, Pending::Kind::Wanted, 0);
    c.SendPrepared(name, values_, Pending::Kind::Wanted, 0, text_->sql);
    if (shortWait)
        c.SendText(c.LockTimeoutSetting(/*local=*/true), Pending::Kind::Quiet);
}

void Statement::TakeWriteAnswer(Result r) {
    const char* tuples = pq_.PQcmdTuples(r.get());
    rowsAffected_ = tuples && *tuples ? std::atoll(tuples) : 0;
    if (pq_.PQresultStatus(r.get()) == PGRES_TUPLES_OK && pq_.PQnfields(r.get()) > 0) {
        exhausted_ = true;
        TakeBatch(std::move(r));
    }
}

void Statement::ExecuteLater() {
    Connection& c = *connection_;
    if (text_->returnsRows || !c.InTransaction()) {
        Execute();
        return;
    }
    Reset();
    later_ = 0;
    c.BeginStatement();
    SendWrite();
    later_ = c.LeaveOutcome();
    rowsAffected_ = -1;
}

bool Statement::AwaitOutcome() {
    if (later_ == 0)
        return false;
    const std::uint64_t number = later_;
    later_ = 0;
    TakeWriteAnswer(connection_->TakeOutcome(number));
    return true;
}

std::uint64_t Statement::ExecuteDeferred() {
    Connection& c = *connection_;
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

void Statement::ExecuteAhead() {
    Connection& c = *connection_;
    if (!text_->returnsRows || !c.CanSendAhead())
        return;
    Reset();
    aheadValues_.resize(values_.size());
    // The texts are copied: a borrowed one may be gone by the Execute.
    for (std::size_t i = 0; i < values_.size(); ++i)
        aheadValues_[i] = values_[i] ? std::optional<std::string>(values_[i]) : std::nullopt;
    ahead_ = c.SendAheadQuery(text_->sql, values_);
}

bool Statement::TakeAhead() {
    Connection& c = *connection_;
    const std::uint64_t number = ahead_;
    ahead_ = 0;
    bool same = !c.InTransaction() && aheadValues_.size() == values_.size();
    for (std::size_t i = 0; same && i < values_.size(); ++i)
        same = values_[i] ? aheadValues_[i] && *aheadValues_[i] == values_[i] : !aheadValues_[i];
    aheadValues_.clear();
    if (!same) {
        c.DropAheadAnswer(number);
        return false;
    }
    Reset();
    Result answer = c.TakeAheadAnswer(number);
    // The whole answer came at once: nothing is left to fetch.
    exhausted_ = true;
    rowsAffected_ = 0;
    TakeBatch(std::move(answer));
    return true;
}

void Statement::Reset() {
    if (ahead_ != 0) {
        connection_->DropAheadAnswer(ahead_);
        ahead_ = 0;
        aheadValues_.clear();
    }
    if (!cursor_.empty()) {
        connection_->CloseCursor(cursor_);
        cursor_.clear();
    }
    batch_.reset();
    row_ = rows_ = 0;
    exhausted_ = false;
}

bool Statement::Next() {
    if (!HasRow())
        return false;
    if (++row_ < rows_)
        return true;
    if (exhausted_)
        return false;
    if (!connection_->CursorOpen(cursor_))
        Raise("The result was closed with the transaction it was read in");
    Connection& c = *connection_;
    const bool savepoint = c.InTransaction();
    c.BeginStatement();
    c.SendText("FETCH " + std::to_string(kFetchRows) + " FROM " + cursor_, Pending::Kind::Wanted);
    std::vector<Result> answers = c.Run(savepoint);
    if (savepoint)
        c.EndStatement();
    TakeBatch(std::move(answers.back()));
    return HasRow();
}

std::string Statement::ColumnName(int index) const {
    return batch_ && index >= 0 && index < ColumnCount() ? pq_.PQfname(batch_.get(), index) : "";
}

Variant Statement::Column(int index) const {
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

void Statement::SetLockWait(int milliseconds) {
    lockWaitMs_ = std::max(0, milliseconds);
}

long long Statement::CountRows(const std::vector<Variant>& values) {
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
    Connection& c = *connection_;
    c.BeginStatement();
    c.SendParams(sql, texts, Pending::Kind::Wanted, sql);
    std::vector<Result> answers = c.Run(/*savepoint=*/true);
    c.EndStatement();
    const PGresult* r = answers.back().get();
    if (pq_.PQntuples(r) < 1)
        Raise("The row count gave no row [" + sql + "]");
    return std::atoll(pq_.PQgetvalue(r, 0, 0));
}

void Statement::CheckIndex(int index) const {
    if (index < 0 || index >= ParamCount())
        Raise("Parameter " + std::to_string(index + 1) + " is out of range");
}

void Statement::TakeBatch(Result batch) {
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

} // namespace vantor::db::pg
