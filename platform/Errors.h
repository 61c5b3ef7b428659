// Error types shared by every layer of the system.
//
// Everything the system raises carries a message text.  The alert log reports
// errors by kind: a database-engine error lists (code, message) entries, an
// operating-system error and a file input/output error carry a numeric code,
// and every other error is reported by its class name.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantor {

// What a failure says about trying the same work again, decided by the
// failure's type and the engine's SQLSTATE, never by its words.
enum class FailureKind {
    None,
    // The same work would fail the same way (a bad request, a refusal of
    // the job's own, a statement the server rejects).
    Permanent,
    // A fault that may pass: a lost connection, a timeout, a lock or
    // serialisation conflict, a server that is starting or stopping.
    Transient,
    // A commit whose outcome nobody knows yet: only the database can tell.
    OutcomeUnknown,
};

// Base of the system's own errors.  ClassName() names the kind for reports.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    virtual std::string ClassName() const { return "Exception"; }

    // An error that stands for another (a service's error passed on through
    // a late-bound call, which keeps only its words) carries what that one
    // said of another try, and whether it was a lost connection.
    void Carry(const std::exception& cause);
    FailureKind CarriedFailure() const { return carriedFailure_; }
    bool CarriesLostConnection() const { return carriedLost_; }

private:
    FailureKind carriedFailure_ = FailureKind::None;
    bool carriedLost_ = false;
};

// A value could not be converted (text to number, hexadecimal digits, ...).
class EConvertError : public Exception {
public:
    using Exception::Exception;
    std::string ClassName() const override { return "EConvertError"; }
};

// A Variant was used as a kind it cannot be converted to, or an array index
// was out of bounds.
class EVariantError : public Exception {
public:
    using Exception::Exception;
    std::string ClassName() const override { return "EVariantError"; }
};

struct DBErrorEntry {
    std::int16_t code = 0;
    std::string message;
};

// An error reported by a database engine, with its list of entries.
class EDBEngineError : public Exception {
public:
    EDBEngineError(const std::string& message, std::vector<DBErrorEntry> entries,
                   std::string sqlState = {})
        : Exception(message), entries_(std::move(entries)), sqlState_(std::move(sqlState)) {}
    std::string ClassName() const override { return "EDBEngineError"; }
    const std::vector<DBErrorEntry>& Entries() const { return entries_; }
    // The five-character SQLSTATE the engine gave (empty: none given).
    const std::string& SqlState() const { return sqlState_; }

private:
    std::vector<DBErrorEntry> entries_;
    std::string sqlState_;
};

// A statement waited longer than the command timeout, for a lock another
// session holds or for its own work; the statement did nothing.
class EDBTimeout : public EDBEngineError {
public:
    using EDBEngineError::EDBEngineError;
    std::string ClassName() const override { return "EDBTimeout"; }
};

// The session to the server is gone (the connection broke, or the server
// stopped answering within the wait bound): nothing more can be sent on it,
// and its open transaction, if any, is the server's to end.
class EDBConnectionLost : public EDBEngineError {
public:
    using EDBEngineError::EDBEngineError;
    std::string ClassName() const override { return "EDBEngineError"; }
};

// The session was lost after COMMIT was sent and before its answer was
// read: the server may or may not have committed.  Never a rollback; only
// something the transaction wrote, read again on a new session, can tell.
class EDBCommitUnknown : public EDBConnectionLost {
public:
    using EDBConnectionLost::EDBConnectionLost;
};

// A statement whose outcome was left to be learned later (sent on without
// waiting for its answer) failed.  Its transaction can only be rolled back;
// until then every use of the session raises this error again.  Sequence()
// is the number the session gave the statement when it was sent.
class EDBDeferredError : public EDBEngineError {
public:
    EDBDeferredError(const std::string& message, std::vector<DBErrorEntry> entries,
                     std::uint64_t sequence, std::string sqlState = {})
        : EDBEngineError(message, std::move(entries), std::move(sqlState)), sequence_(sequence) {}
    std::string ClassName() const override { return "EDBEngineError"; }
    std::uint64_t Sequence() const { return sequence_; }

private:
    std::uint64_t sequence_;
};

FailureKind FailureKindOf(const std::exception& error);
// The session to the database is gone (EDBConnectionLost, or an error that
// carries one).
bool IsLostConnection(const std::exception& error);
// The graver of two kinds: an unknown outcome over a passing fault over a
// permanent failure over none.
FailureKind GraverFailure(FailureKind a, FailureKind b);
// "transient", "permanent", "unknown" ("" for None), and back (None for
// any other text).
const char* FailureKindName(FailureKind kind);
FailureKind FailureKindFromName(const std::string& name);

// An operating-system call failed with an error code (errno here).
class EOSError : public Exception {
public:
    EOSError(const std::string& message, std::uint32_t code) : Exception(message), code_(code) {}
    std::string ClassName() const override { return "EOSError"; }
    std::uint32_t Code() const { return code_; }

private:
    std::uint32_t code_;
};

// A file could not be read or written.
class EInOutError : public Exception {
public:
    EInOutError(const std::string& message, int code) : Exception(message), code_(code) {}
    std::string ClassName() const override { return "EInOutError"; }
    int Code() const { return code_; }

private:
    int code_;
};

// The class name of any error, for reports: our own kinds name themselves,
// other exceptions are named by their demangled type.
std::string ErrorClassName(const std::exception& error);

// Runs a step whose failure has no consequence (a rollback after an error).
template <class F> void IgnoreErrors(F&& step) {
    try {
        step();
    } catch (const std::exception&) {
    }
}

// Builds an EOSError from the current errno, prefixed with what was tried.
EOSError LastOSError(const std::string& what);

} // namespace vantor
