#include "QvADO.h"

#include "SessionShelf.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/db/SqlTokenizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vantor {

namespace {

[[noreturn]] void RaiseDb(const std::string& message) {
    throw EDBEngineError(message, {{-1, message}});
}

int ReadNumber(std::string_view text) {
    std::int64_t value = 0;
    return TextToInt(text, value) ? static_cast<int>(value) : -1;
}

// "YYYY-MM-DD[ hh:nn:ss[.zzz]]" or "YYYYMMDD"; false when neither.
bool ParseDateText(const std::string& text, TDateTime& result) {
    int y, m, d, h = 0, n = 0, s = 0, ms = 0;
    if (text.size() == 8) {
        y = ReadNumber(text.substr(0, 4));
        m = ReadNumber(text.substr(4, 2));
        d = ReadNumber(text.substr(6, 2));
    } else if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
        y = ReadNumber(text.substr(0, 4));
        m = ReadNumber(text.substr(5, 2));
        d = ReadNumber(text.substr(8, 2));
        if (text.size() >= 19) {
            h = ReadNumber(text.substr(11, 2));
            n = ReadNumber(text.substr(14, 2));
            s = ReadNumber(text.substr(17, 2));
            if (text.size() >= 23)
                ms = ReadNumber(text.substr(20, 3));
        }
    } else {
        return false;
    }
    if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 ||
        !TryEncodeDate(y, m, d, result))
        return false;
    result += EncodeTime(h, n, s, ms);
    return true;
}

} // namespace

// ---- TStrings ---------------------------------------------------------------

void TStrings::Changed() {
    text_.reset();
    if (onChange_)
        onChange_();
}

void TStrings::Clear() {
    lines_.clear();
    Changed();
}

void TStrings::Add(const std::string& line) {
    lines_.push_back(line);
    Changed();
}

const std::string& TStrings::operator[](int index) const {
    if (index < 0 || index >= Count())
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    return lines_[static_cast<std::size_t>(index)];
}

void TStrings::Put(int index, const std::string& line) {
    if (index < 0 || index >= Count())
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    lines_[static_cast<std::size_t>(index)] = line;
    Changed();
}

const std::string& TStrings::Text() const {
    if (!text_)
        text_ = JoinLines(lines_);
    return *text_;
}

void TStrings::SetText(const std::string& text) {
    lines_ = SplitLines(text);
    Changed();
}

// ---- TParam / TParams ---------------------------------------------------------

void TParam::SetAsString(const std::string& value) {
    dataType_ = TFieldType::ftString;
    // Rebound for every row: the text's storage is kept and reused.
    if (std::string* text = value_.TextPointer())
        *text = value;
    else
        value_ = value;
}

void TParam::SetAsInteger(std::int32_t value) {
    dataType_ = TFieldType::ftInteger;
    value_ = value;
}

void TParam::SetAsFloat(double value) {
    dataType_ = TFieldType::ftFloat;
    value_ = value;
}

void TParam::SetAsDateTime(TDateTime value) {
    dataType_ = TFieldType::ftDateTime;
    value_ = Variant::Date(value);
}

void TParams::RaiseIndex(int index) {
    throw Exception("Parameter index out of bounds (" + std::to_string(index) + ")");
}

TParam* TParams::FindParam(const std::string& name) {
    for (TParam& p : items_)
        if (SameText(p.Name(), name))
            return &p;
    return nullptr;
}

TParam& TParams::ParamByName(const std::string& name) {
    if (TParam* p = FindParam(name))
        return *p;
    throw Exception("Parameter '" + name + "' not found");
}

// ---- TField -------------------------------------------------------------------

Variant TField::Value() const {
    return query_->ColumnValue(index_);
}

bool TField::IsNull() const {
    return query_->ColumnValue(index_).IsNull();
}

std::string TField::AsString() const {
    return query_->ColumnValue(index_).ToText();
}

double TField::AsFloat() const {
    const Variant& v = query_->ColumnValue(index_);
    if (v.IsNull())
        return 0;
    if (v.IsText()) {
        const std::string text = Trim(v.ToText());
        double d = 0;
        if (text.empty())
            return 0;
        if (!TextToFloat(text, d))
            throw EConvertError("'" + text + "' is not a valid floating point value (field " +
                                name_ + ")");
        return d;
    }
    return v.ToDouble();
}

std::int32_t TField::AsInteger() const {
    const Variant& v = query_->ColumnValue(index_);
    if (v.IsNull() || (v.IsText() && Trim(v.ToText()).empty()))
        return 0;
    try {
        return v.ToInt();
    } catch (const EVariantError&) {
        throw EConvertError("'" + v.ToText() + "' is not a valid integer value (field " + name_ +
                            ")");
    }
}

TDateTime TField::AsDateTime() const {
    Variant v = Value();
    if (v.IsNull())
        return 0;
    if (!v.IsText())
        return v.ToDouble();
    TDateTime result = 0;
    if (!ParseDateText(Trim(v.ToText()), result))
        throw EConvertError("'" + v.ToText() + "' is not a valid date and time (field " + name_ +
                            ")");
    return result;
}

// ---- TQvADOConnection -------------------------------------------------------------

TQvADOConnection::~TQvADOConnection() {
    for (TQvADOQuery* q : std::vector<TQvADOQuery*>(queries_))
        q->ConnectionGone();
    Shelve();
}

std::unique_ptr<db::Session> TQvADOConnection::OpenSession() {
    if (TSessionShelf* shelf = TSessionShelf::Current(); shelf && KeepsSessions)
        if (std::unique_ptr<db::Session> kept = shelf->Take(connectionString_))
            return kept;
    return db::OpenSession(Settings());
}

void TQvADOConnection::Shelve() {
    TSessionShelf* shelf = TSessionShelf::Current();
    if (shelf && KeepsSessions) {
        for (std::unique_ptr<db::Session>& session : snapshotSessions_)
            shelf->Put(connectionString_, std::move(session));
        shelf->Put(connectionString_, std::move(session_));
    }
    snapshotSessions_.clear();
    session_.reset();
}

void TQvADOConnection::SetConnectionString(const std::u16string& text) {
    SetConnectionString(Utf16ToUtf8(text));
}

const db::ConnectionSettings& TQvADOConnection::Settings() {
    if (!settings_)
        settings_ = db::ConnectionSettings::Parse(connectionString_);
    return *settings_;
}

void TQvADOConnection::SetConnected(bool connected) {
    if (connected) {
        if (session_)
            return;
        // A connection that read before its first transaction (a service's
        // look before its update) has a session for that already: while no
        // result of it is open, it serves as the main one, so that the
        // connection costs the server one process rather than two.
        const auto idle = std::find_if(
            snapshotSessions_.begin(), snapshotSessions_.end(),
            [&](const std::unique_ptr<db::Session>& s) { return SnapshotIdle(s.get()); });
        if (idle != snapshotSessions_.end()) {
            session_ = std::move(*idle);
            snapshotSessions_.erase(idle);
            session_->ReadsSnapshotsOnly(false);
        } else {
            session_ = OpenSession();
        }
        session_->SetDeferredFailureHandler(
            [this](std::uint64_t sequence) { DeferredFailed(sequence); });
        return;
    }
    if (!Connected())
        return;
    deferredMarks_.clear();
    for (TQvADOQuery* q : queries_)
        q->ReleaseStatements();
    if (session_ && session_->InTransaction()) {
        try {
            session_->Rollback();
        } catch (const std::exception&) {
            // A session whose rollback failed may still be inside its
            // transaction on the server: it is closed, never kept for the
            // next run.
            session_.reset();
        }
    }
    Shelve();
}

TQvADOQuery& TQvADOConnection::DataSets(int index) const {
    if (index < 0 || index >= DataSetCount())
        throw Exception("Dataset index out of bounds (" + std::to_string(index) + ")");
    return *active_[static_cast<std::size_t>(index)];
}

void TQvADOConnection::CheckTarget() const {
    if (connectionString_.empty())
        RaiseDb(problem_.empty() ? "The connection has no connection text"
                                 : "The connection has no connection text: " + problem_);
}

db::Session& TQvADOConnection::Session() {
    if (!session_) {
        CheckTarget();
        SetConnected(true);
    }
    return *session_;
}

bool TQvADOConnection::SnapshotIdle(const db::Session* session) const {
    return std::none_of(active_.begin(), active_.end(), [&](const TQvADOQuery* q) {
        return q->current_ && q->current_ == q->snapshotStatement_.get() &&
               q->snapshotSession_ == session;
    });
}

db::Session& TQvADOConnection::SnapshotSession(const db::Session* preferred) {
    // A connection that only ever reads outside transactions (a service's
    // lookups) never opens its main session: on a server every session is
    // a server process started for it.
    CheckTarget();
    for (const auto& session : snapshotSessions_)
        if (session.get() == preferred && SnapshotIdle(preferred))
            return *session;
    for (const auto& session : snapshotSessions_)
        if (SnapshotIdle(session.get()))
            return *session;
    snapshotSessions_.push_back(OpenSession());
    snapshotSessions_.back()->ReadsSnapshotsOnly();
    return *snapshotSessions_.back();
}

void TQvADOConnection::StartTransaction() {
    Session().StartTransaction();
}

void TQvADOConnection::Commit() {
    if (!session_)
        RaiseDb("No transaction is active to commit");
    if (BeforeCommit && session_->InTransaction())
        BeforeCommit();
    if (RollbackOnCommit) {
        // A rehearsal fails where the real commit would.
        session_->Sync();
        session_->Rollback();
    } else {
        try {
            session_->Commit();
        } catch (const EDBCommitUnknown& e) {
            deferredMarks_.clear();
            if (!SettleCommit)
                throw;
            // The settling may open a new session: this one is gone.
            if (!SettleCommit(e))
                RaiseDb(std::string(e.what()) +
                        "; the server had not committed: the transaction is rolled back");
        }
    }
    deferredMarks_.clear();
    if (AfterCommit)
        AfterCommit();
}

void TQvADOConnection::Rollback() {
    if (!session_)
        RaiseDb("No transaction is active to roll back");
    deferredMarks_.clear();
    session_->Rollback();
}

void TQvADOConnection::Sync() {
    if (session_)
        session_->Sync();
}

void TQvADOConnection::NoteDeferred(std::uint64_t sequence) {
    // The marks of statements that are known to have succeeded are no
    // longer needed; a failed one keeps the session failed, so that no new
    // statement is sent until the rollback.
    if (session_->PendingCount() <= 1)
        deferredMarks_.clear();
    if (DeferredMark)
        deferredMarks_.emplace_back(sequence, DeferredMark());
}

void TQvADOConnection::DeferredFailed(std::uint64_t sequence) {
    if (!OnDeferredFailure)
        return;
    for (const auto& [number, mark] : deferredMarks_)
        if (number == sequence) {
            OnDeferredFailure(mark);
            return;
        }
}

bool TQvADOConnection::InTransaction() const {
    return session_ && session_->InTransaction();
}

std::string TQvADOConnection::EngineName() {
    return Session().EngineName();
}

void TQvADOConnection::Attach(TQvADOQuery* query) {
    queries_.push_back(query);
}

void TQvADOConnection::Detach(TQvADOQuery* query) {
    queries_.erase(std::remove(queries_.begin(), queries_.end(), query), queries_.end());
    Deactivated(query);
}

void TQvADOConnection::Activated(TQvADOQuery* query) {
    active_.push_back(query);
}

void TQvADOConnection::Deactivated(TQvADOQuery* query) {
    active_.erase(std::remove(active_.begin(), active_.end(), query), active_.end());
}

// ---- TQvADOQuery -----------------------------------------------------------------

TQvADOQuery::TQvADOQuery(TQvADOConnection* connection, std::string name)
    : name_(std::move(name)), sql_([this] { SQLChanged(); }) {
    SetConnection(connection);
}

TQvADOQuery::~TQvADOQuery() {
    SetConnection(nullptr);
}

void TQvADOQuery::SetConnection(TQvADOConnection* connection) {
    if (connection == connection_)
        return;
    ReleaseStatements();
    if (connection_)
        connection_->Detach(this);
    connection_ = connection;
    if (connection_)
        connection_->Attach(this);
}

void TQvADOQuery::ConnectionGone() {
    ReleaseStatements();
    connection_ = nullptr;
}

void TQvADOQuery::SQLChanged() {
    ReleaseStatements();
    params_.items_.clear();
    backendText_.clear();
    // Parameters are ":name" outside quoted strings, names and comments.
    std::vector<db::Token> tokens;
    try {
        tokens = db::Tokenize(sql_.Text(), /*colonParams=*/true);
    } catch (const std::exception&) {
        backendText_ = sql_.Text(); // the database reports the malformed text
        return;
    }
    for (db::Token& t : tokens) {
        if (t.kind == db::TokenKind::Param && t.text[0] == ':') {
            params_.items_.emplace_back(t.text.substr(1));
            t.text = "?";
        }
    }
    backendText_ = db::JoinTokens(tokens);
}

void TQvADOQuery::Prepare() {
    if (!connection_)
        RaiseDb("Query " + name_ + " has no connection");
    prepared_ = true;
}

db::Statement& TQvADOQuery::EnsureStatement(bool snapshot) {
    if (!snapshot && statement_) {
        prepared_ = true;
        return *statement_;
    }
    if (!connection_)
        RaiseDb("Query " + name_ + " has no connection");
    // A snapshot statement stays on its session while no other open result
    // holds that session's snapshot; else it moves to one that is free, so
    // that it reads what is committed now.
    db::Session* session = nullptr;
    if (snapshot) {
        session = &connection_->SnapshotSession(snapshotSession_);
        if (snapshotStatement_ && session == snapshotSession_) {
            prepared_ = true;
            return *snapshotStatement_;
        }
    }
    if (Trim(backendText_).empty())
        RaiseDb("Query " + name_ + " has no statement text");
    std::unique_ptr<db::Statement>& statement = snapshot ? snapshotStatement_ : statement_;
    statement = (snapshot ? *session : connection_->Session()).Prepare(backendText_);
    if (snapshot)
        snapshotSession_ = session;
    prepared_ = true;
    return *statement;
}

void TQvADOQuery::UnPrepare() {
    // The engine's statements stay with the query while its text and its
    // connection stay the same: preparing again costs nothing then.
    Close();
    prepared_ = false;
}

void TQvADOQuery::ReleaseStatements() {
    Close();
    statement_.reset();
    snapshotStatement_.reset();
    snapshotSession_ = nullptr;
    prepared_ = false;
}

void TQvADOQuery::BindParameters(db::Statement& statement, bool inPlace) {
    const int count = std::min(params_.Count(), statement.ParamCount());
    for (int i = 0; i < count; ++i) {
        const Variant& value = params_.GetItem(i).Value();
        if (inPlace)
            statement.BindBorrowed(i, value);
        else
            statement.Bind(i, value);
    }
    // Places without a parameter run as NULL, never with what an earlier run
    // left there.
    for (int i = count; i < statement.ParamCount(); ++i)
        statement.Bind(i, Variant());
}

void TQvADOQuery::ExecSQL() {
    Close();
    db::Statement& statement = EnsureStatement();
    // The statement runs once with the parameters' texts read in place, not
    // copied for every run.
    struct Resetter {
        db::Statement& statement;
        ~Resetter() { statement.Reset(); }
    } resetter{statement};
    BindParameters(statement, /*inPlace=*/true);
    statement.SetLockWait(LockWaitMilliseconds);
    if (Deferred && connection_->InTransaction()) {
        const std::uint64_t sequence = statement.ExecuteDeferred();
        rowsAffected_ = sequence ? -1 : statement.RowsAffected();
        if (sequence)
            connection_->NoteDeferred(sequence);
        return;
    }
    if (AnswerLater && connection_->InTransaction()) {
        statement.ExecuteLater();
        rowsAffected_ = statement.RowsAffected();
        return;
    }
    statement.Execute();
    rowsAffected_ = statement.RowsAffected();
}

void TQvADOQuery::AwaitOutcome() {
    if (statement_ && statement_->AwaitOutcome())
        rowsAffected_ = statement_->RowsAffected();
}

void TQvADOQuery::Open() {
    if (active_)
        return;
    // Outside a transaction the rows come from a snapshot, so that a loop
    // over them never meets the rows its own transactions add or change.
    const bool snapshot =
        connection_ && !connection_->InTransaction() && !connection_->ReadsOnMainSession;
    db::Statement& statement = EnsureStatement(snapshot);
    BindParameters(statement);
    statement.Execute();
    if (statement.ColumnCount() == 0) {
        statement.Reset();
        RaiseDb("The statement of " + name_ + " does not return a result set");
    }
    fields_.clear();
    fieldIndex_.clear();
    ++generation_;
    row_.clear();
    for (int i = 0; i < statement.ColumnCount(); ++i)
        fields_.emplace_back(*this, i, statement.ColumnName(i));
    current_ = &statement;
    active_ = true;
    atFirst_ = true;
    recordCount_ = -1;
    connection_->Activated(this);
}

void TQvADOQuery::OpenAhead() {
    if (active_ || !connection_ || connection_->InTransaction() || connection_->ReadsOnMainSession)
        return;
    db::Statement& statement = EnsureStatement(/*snapshot=*/true);
    BindParameters(statement);
    statement.ExecuteAhead();
}

void TQvADOQuery::Close() {
    if (!active_)
        return;
    active_ = false;
    fields_.clear();
    fieldIndex_.clear();
    ++generation_;
    row_.clear();
    if (current_)
        current_->Reset();
    current_ = nullptr;
    if (connection_)
        connection_->Deactivated(this);
}

void TQvADOQuery::First() {
    if (!active_)
        RaiseDb("Query " + name_ + " is not open");
    if (atFirst_)
        return;
    current_->Execute();
    row_.clear();
    atFirst_ = true;
}

void TQvADOQuery::Next() {
    if (!active_)
        RaiseDb("Query " + name_ + " is not open");
    current_->Next();
    row_.clear();
    atFirst_ = false;
}

bool TQvADOQuery::Eof() const {
    return !active_ || !current_->HasRow();
}

int TQvADOQuery::RecordCount() {
    if (!active_)
        RaiseDb("Query " + name_ + " is not open");
    if (recordCount_ < 0) {
        std::vector<Variant> values;
        for (int i = 0; i < params_.Count(); ++i)
            values.push_back(params_.GetItem(i).Value());
        recordCount_ = static_cast<int>(current_->CountRows(values));
    }
    return recordCount_;
}

TField& TQvADOQuery::Fields(int index) {
    if (index < 0 || index >= FieldCount())
        throw Exception("Field index out of bounds (" + std::to_string(index) + ")");
    return fields_[static_cast<std::size_t>(index)];
}

TField* TQvADOQuery::FindField(const std::string& name) {
    return FindFieldByText(name);
}

TField* TQvADOQuery::FindFieldByText(std::string_view name) {
    // Jobs read dozens of fields by name per row: looked up by hash, the
    // first column of a name winning as in a scan.
    // Built once per opened result (Open and Close empty it).  A result may
    // name a column twice (two tables' stamp columns): the index then holds
    // fewer names than there are fields.
    if (fieldIndex_.empty()) {
        for (std::size_t i = 0; i < fields_.size(); ++i)
            fieldIndex_.emplace(fields_[i].FieldName(), i);
    }
    const auto it = fieldIndex_.find(name);
    return it == fieldIndex_.end() ? nullptr : &fields_[it->second];
}

TField* TQvADOQuery::FindField(const char* name) {
    const auto address = reinterpret_cast<std::uintptr_t>(name);
    NameSlot& slot = nameSlots_[static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ull) >> 56) %
                                nameSlots_.size()];
    // The bound check keeps a slot safe should the generation count wrap.
    if (slot.name == name && slot.generation == generation_ && slot.field < fields_.size()) {
        TField& field = fields_[slot.field];
        const std::string& known = field.FieldName();
        // Mostly the very bytes of the field's name: compared up to its length
        // and no further than the array's end.
        if ((std::strncmp(known.data(), name, known.size()) == 0 && name[known.size()] == '\0') ||
            SameText(known, name))
            return &field;
    }
    TField* field = FindFieldByText(name);
    if (field)
        slot = {name, generation_, static_cast<std::uint32_t>(field - fields_.data())};
    return field;
}

TField& TQvADOQuery::FieldByName(const std::string& name) {
    if (TField* f = FindField(name))
        return *f;
    throw Exception(name_ + ": Field '" + name + "' not found");
}

TField& TQvADOQuery::FieldByName(const char* name) {
    if (TField* f = FindField(name))
        return *f;
    throw Exception(name_ + ": Field '" + std::string(name) + "' not found");
}

const Variant& TQvADOQuery::ColumnValue(int index) const {
    if (!active_ || !current_->HasRow())
        RaiseDb("Query " + name_ + " has no current record");
    // Each column of a row is fetched once, however often it is read.
    if (row_.size() != fields_.size())
        row_.assign(fields_.size(), std::nullopt);
    std::optional<Variant>& value = row_[static_cast<std::size_t>(index)];
    if (!value)
        value = current_->Column(index);
    return *value;
}

void TQvADOQuery::BindValues(const std::vector<Variant>& values) {
    for (int i = 0; i < GetParamsCount() && i < static_cast<int>(values.size()); ++i) {
        const Variant& v = values[static_cast<std::size_t>(i)];
        TParam& p = params_.GetItem(i);
        if (v.Type() == VarType::Integer || v.Type() == VarType::SmallInt)
            p.SetAsInteger(v.ToInt());
        else if (v.Type() == VarType::Double)
            p.SetAsFloat(v.ToDouble());
        else
            p.SetAsString(v.ToText());
    }
}

} // namespace vantor
