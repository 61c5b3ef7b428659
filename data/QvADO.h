// The connection and query components every database access of the system
// goes through.  They keep the shape callers expect of the data-access
// package (statement text by lines, parameters derived from the text, typed
// binding, open/first/next/end-of-data, fields by name, one transaction
// level) and run on a backend session (platform/db) chosen by the connection
// text.
#pragma once

#include "platform/DateTime.h"
#include "platform/Text.h"
#include "platform/Variant.h"
#include "platform/db/DbBackend.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantor {

class TQvADOQuery;

enum class TFieldType { ftUnknown, ftString, ftInteger, ftFloat, ftDateTime };
enum class TIsolationLevel { ilReadUncommitted, ilReadCommitted, ilRepeatableRead, ilSerializable };

// A statement text held as lines.  The whole text joins the lines with CR LF
// after each; setting the whole text splits it at CR LF, CR or LF.
class TStrings {
public:
    explicit TStrings(std::function<void()> onChange = {}) : onChange_(std::move(onChange)) {}
    void Clear();
    void Add(const std::string& line);
    int Count() const { return static_cast<int>(lines_.size()); }
    const std::string& operator[](int index) const;
    void Put(int index, const std::string& line);
    // Joined once and kept until the lines change: jobs look at their
    // statement's text for every row they write.
    const std::string& Text() const;
    void SetText(const std::string& text);

private:
    void Changed();
    std::vector<std::string> lines_;
    mutable std::optional<std::string> text_;
    std::function<void()> onChange_;
};

class TParam {
public:
    explicit TParam(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const { return name_; }
    // ftUnknown until a value is bound.
    TFieldType DataType() const { return dataType_; }
    const Variant& Value() const { return value_; }
    void SetAsString(const std::string& value);
    void SetAsInteger(std::int32_t value);
    void SetAsFloat(double value);
    void SetAsDateTime(TDateTime value);

private:
    std::string name_;
    TFieldType dataType_ = TFieldType::ftUnknown;
    Variant value_;
};

// The parameters of a statement, numbered from 0 in order of appearance; a
// name used twice is two parameters.
class TParams {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    // Inline: statements bind and trace every parameter of every row.
    TParam& GetItem(int index) {
        if (index < 0 || index >= Count())
            RaiseIndex(index);
        return items_[static_cast<std::size_t>(index)];
    }
    const TParam& GetItem(int index) const { return const_cast<TParams*>(this)->GetItem(index); }
    TParam* FindParam(const std::string& name);
    // Raises when no parameter has the name.
    TParam& ParamByName(const std::string& name);

private:
    friend class TQvADOQuery;
    [[noreturn]] static void RaiseIndex(int index);
    std::vector<TParam> items_;
};

// A column of an open query's current row.
class TField {
public:
    TField(TQvADOQuery& query, int index, std::string name)
        : query_(&query), index_(index), name_(std::move(name)) {}
    const std::string& FieldName() const { return name_; }
    Variant Value() const;
    bool IsNull() const;
    // Null reads as empty text.
    std::string AsString() const;
    // Null and blank text read as 0; other text must be a number.
    double AsFloat() const;
    std::int32_t AsInteger() const;
    // Numbers are day counts; text may be "YYYY-MM-DD[ hh:nn:ss[.zzz]]" or
    // "YYYYMMDD".
    TDateTime AsDateTime() const;

private:
    TQvADOQuery* query_;
    int index_;
    std::string name_;
};

class TQvADOConnection {
public:
    TQvADOConnection() = default;
    ~TQvADOConnection();
    TQvADOConnection(const TQvADOConnection&) = delete;
    TQvADOConnection& operator=(const TQvADOConnection&) = delete;

    TIsolationLevel IsolationLevel = TIsolationLevel::ilReadUncommitted;
    bool LoginPrompt = false;

    // Replaces the target of the next connect.
    void SetConnectionString(const std::string& text) {
        connectionString_ = text;
        settings_.reset();
        problem_.clear();
    }
    void SetConnectionString(const std::u16string& text);
    // Leaves the connection without a target, for the reason given: the next
    // database access raises with it.
    void SetConnectionProblem(const std::string& reason) {
        connectionString_.clear();
        settings_.reset();
        problem_ = reason;
    }
    const std::string& ConnectionString() const { return connectionString_; }

    // Connected when any session is open: a connection that has only read
    // outside transactions has its snapshot sessions alone.
    bool Connected() const { return session_ != nullptr || !snapshotSessions_.empty(); }
    // true connects (raising on failure); false closes every query and
    // disconnects, rolling back an open transaction.
    void SetConnected(bool connected);

    // Open queries in the order they were opened.
    int DataSetCount() const { return static_cast<int>(active_.size()); }
    TQvADOQuery& DataSets(int index) const;

    void StartTransaction();
    // Runs BeforeCommit inside the transaction (a failure there raises with
    // the transaction still open), then commits, or rolls back when
    // RollbackOnCommit is set, then runs AfterCommit.
    void Commit();
    void Rollback();
    bool InTransaction() const;

    // Told of every commit of this connection.  A run's own bookkeeping
    // rides on them: what it records inside the transaction is true exactly
    // when the transaction's work is.
    std::function<void()> BeforeCommit;
    std::function<void()> AfterCommit;
    // A rehearsal: every commit rolls back instead, so nothing the
    // connection writes stays.
    bool RollbackOnCommit = false;
    // Results opened outside a transaction come from the main session, not
    // from a snapshot session of their own: for a connection whose reads
    // are short and read to their end before its next statement, the server
    // starts one process for it rather than two.
    bool ReadsOnMainSession = false;
    // Whether the sessions this connection is done with may be kept for the
    // process's next run (TSessionShelf), and the ones it opens taken from
    // those kept: not for one whose session holds what must go with it
    // (a claim's locks).
    bool KeepsSessions = true;
    // Asked when the answer to COMMIT was lost (EDBCommitUnknown): true when
    // the transaction is known to have committed (the commit then counts as
    // done, AfterCommit included), false when it is known not to have (the
    // commit raises as a failure); raises when it cannot tell.  Without it
    // the commit raises EDBCommitUnknown.
    std::function<bool(const EDBCommitUnknown&)> SettleCommit;

    // Learns the outcome of the statements sent on without waiting for
    // their answers (TQvADOQuery::Deferred); raises EDBDeferredError for the
    // first of them that failed.
    void Sync();
    // Deferred statements whose outcome is not known yet.
    std::size_t PendingCount() const { return session_ ? session_->PendingCount() : 0; }
    // Asked for a mark (where the caller stands, in its log for instance)
    // when a deferred statement is sent, and told that mark each time the
    // statement's failure is about to be raised: what the caller did after
    // the mark happened after the failure.
    std::function<std::uint64_t()> DeferredMark;
    std::function<void(std::uint64_t)> OnDeferredFailure;

    // The backend session; connects first when a connection text is set.
    db::Session& Session();
    // A second session for results opened outside a transaction: read from
    // a snapshot taken when they open, they keep their rows however the
    // transactions that follow on this connection change the tables, and
    // those transactions' commits do not close them.  An engine session
    // holds one snapshot while any of its results is open, so this is a
    // session without an open result (preferred, when it is one of those),
    // opened when every one has a result open.
    db::Session& SnapshotSession(const db::Session* preferred = nullptr);
    std::string EngineName();

private:
    friend class TQvADOQuery;
    void Attach(TQvADOQuery* query);
    void Detach(TQvADOQuery* query);
    void Activated(TQvADOQuery* query);
    void Deactivated(TQvADOQuery* query);
    // Raises when there is no connection text to connect with.
    void CheckTarget() const;
    // A session of the target: one the process kept, else a new one.
    std::unique_ptr<db::Session> OpenSession();
    // Closes the sessions, or keeps them for the process's next run.
    void Shelve();
    const db::ConnectionSettings& Settings();
    // Whether no open result reads from this snapshot session.
    bool SnapshotIdle(const db::Session* session) const;
    void NoteDeferred(std::uint64_t sequence);
    void DeferredFailed(std::uint64_t sequence);

    // The marks of the deferred statements sent since the session last had
    // none pending, by their numbers.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> deferredMarks_;

    std::string connectionString_;
    // The text parsed, once for every session this connection opens.
    std::optional<db::ConnectionSettings> settings_;
    std::string problem_;
    std::unique_ptr<db::Session> session_;
    std::vector<std::unique_ptr<db::Session>> snapshotSessions_;
    std::vector<TQvADOQuery*> queries_;
    std::vector<TQvADOQuery*> active_;
};

class TQvADOQuery {
public:
    explicit TQvADOQuery(TQvADOConnection* connection = nullptr, std::string name = {});
    ~TQvADOQuery();
    TQvADOQuery(const TQvADOQuery&) = delete;
    TQvADOQuery& operator=(const TQvADOQuery&) = delete;

    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    TQvADOConnection* Connection() const { return connection_; }
    void SetConnection(TQvADOConnection* connection);

    // The statement text; any change closes the query, unprepares it and
    // derives the parameters again.
    TStrings& SQL() { return sql_; }
    const TStrings& SQL() const { return sql_; }

    TParams& Parameters() { return params_; }
    int GetParamsCount() const { return params_.Count(); }
    TParam& ParamByName(const std::string& name) { return params_.ParamByName(name); }
    // Binds the parameters in order of appearance: whole numbers as
    // integers, doubles as floats, anything else as text.
    void BindValues(const std::vector<Variant>& values);

    // Marks the statement prepared; the engine prepares it when it first
    // runs (so a text may still hold placeholders the caller resolves later).
    void Prepare();
    void UnPrepare();
    bool Prepared() const { return prepared_; }
    // Frees the engine's statements (the text or the connection changes).
    void ReleaseStatements();

    // Runs a statement that returns no rows; raises on failure.
    void ExecSQL();
    // RowsAffected is -1 after a deferred run.
    long long RowsAffected() const { return rowsAffected_; }
    // Inside a transaction, ExecSQL may send the statement on without
    // waiting for its answer (on a server that takes statements ahead): a
    // failure is then raised by a later use of the connection, as
    // EDBDeferredError, and fails the transaction.  For statements whose
    // failure ends the transaction anyway (a run's line inserts).
    bool Deferred = false;
    // Inside a transaction, a lock another session holds is waited for this
    // long, not the connection's lock timeout: for a statement whose
    // conflict is better refused at once (0: the connection's timeout).
    int LockWaitMilliseconds = 0;
    // Inside a transaction, ExecSQL sends the statement and goes on without
    // waiting for its outcome, where the server takes statements ahead;
    // AwaitOutcome reads it, raising its failure as ExecSQL would have (the
    // statement undone alone).  It must be called before the commit.
    bool AnswerLater = false;
    void AwaitOutcome();

    void Open();
    // Outside a transaction, sends the query with its parameters as they
    // are now without waiting for its answer, where the server takes
    // statements ahead: the next Open with the same parameters takes that
    // answer, the rows as they stood when it was sent.  For a query of a
    // few rows whose next answer is wanted soon; elsewhere nothing.
    void OpenAhead();
    void Close();
    bool Active() const { return active_; }
    void First();
    void Next();
    bool Eof() const;
    // Rows of the open result (counted without reading them into memory).
    int RecordCount();
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TField& Fields(int index);
    // Raises when the open result has no such column.
    TField& FieldByName(const std::string& name);
    TField* FindField(const std::string& name);
    // The same for a name in a character array, usually a literal: looked
    // up once per opened result and then found by where the name lies.
    TField& FieldByName(const char* name);
    TField* FindField(const char* name);

private:
    friend class TField;
    friend class TQvADOConnection;
    void SQLChanged();
    // The statement on the main session, or on the snapshot session.
    db::Statement& EnsureStatement(bool snapshot = false);
    // In place only for a statement that runs once and is reset at once: an
    // open result may step again after its parameters change.
    void BindParameters(db::Statement& statement, bool inPlace = false);
    const Variant& ColumnValue(int index) const;
    void ConnectionGone();

    std::string name_;
    TQvADOConnection* connection_ = nullptr;
    TStrings sql_;
    TParams params_;
    std::string backendText_; // the text with "?" in place of each parameter
    std::unique_ptr<db::Statement> statement_;
    std::unique_ptr<db::Statement> snapshotStatement_;
    db::Session* snapshotSession_ = nullptr; // where snapshotStatement_ was prepared
    // The statement of the open result.
    db::Statement* current_ = nullptr;
    std::vector<TField> fields_;
    std::unordered_map<std::string, std::size_t, CaseInsensitiveHash, CaseInsensitiveEqual>
        fieldIndex_;
    TField* FindFieldByText(std::string_view name);
    // Names looked up from character arrays, by address: a job reads the
    // same few dozen names for every row.  A slot counts for the opened
    // result of its generation only, and a hit is checked against the
    // field's name, so an array reused for another name merely misses.
    struct NameSlot {
        const char* name = nullptr;
        std::uint32_t generation = 0;
        std::uint32_t field = 0;
    };
    std::array<NameSlot, 256> nameSlots_{};
    std::uint32_t generation_ = 1;
    // The current row's columns, fetched on first read.
    mutable std::vector<std::optional<Variant>> row_;
    bool prepared_ = false;
    bool active_ = false;
    bool atFirst_ = false;
    int recordCount_ = -1;
    long long rowsAffected_ = 0;
};

} // namespace vantor
