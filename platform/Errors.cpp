#include "Errors.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace vantor {

std::string ErrorClassName(const std::exception& error) {
    if (auto* own = dynamic_cast<const Exception*>(&error))
        return own->ClassName();
    const char* mangled = typeid(error).name();
    int status = 0;
    // The demangler returns malloc memory, hence std::free as deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

void Exception::Carry(const std::exception& cause) {
    carriedFailure_ = FailureKindOf(cause);
    carriedLost_ = IsLostConnection(cause);
}

bool IsLostConnection(const std::exception& error) {
    if (dynamic_cast<const EDBConnectionLost*>(&error))
        return true;
    const auto* own = dynamic_cast<const Exception*>(&error);
    return own && own->CarriesLostConnection();
}

FailureKind FailureKindOf(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Exception*>(&error);
        own && own->CarriedFailure() != FailureKind::None)
        return own->CarriedFailure();
    if (dynamic_cast<const EDBCommitUnknown*>(&error))
        return FailureKind::OutcomeUnknown;
    if (dynamic_cast<const EDBConnectionLost*>(&error) || dynamic_cast<const EDBTimeout*>(&error))
        return FailureKind::Transient;
    const auto* engine = dynamic_cast<const EDBEngineError*>(&error);
    if (!engine)
        return FailureKind::Permanent;
    const std::string& state = engine->SqlState();
    // 08: connection; 25006: a write refused by a server that takes none
    // (a standby, a primary being demoted: the set's primary is elsewhere
    // or about to be); 40001/40P01: serialisation failure, deadlock; 53:
    // insufficient resources (too many connections, a full disk); 55P03:
    // lock not available; 57014: cancelled; 57P0x: the server shutting
    // down, restarting or not yet accepting sessions; HYT0x: an ODBC
    // driver's timeouts.  SQLite's busy and locked results carry their
    // codes (5, 6) as the entries' native codes.
    const bool passing = state.rfind("08", 0) == 0 || state == "25006" || state == "40001" ||
                         state == "40P01" || state.rfind("53", 0) == 0 || state == "55P03" ||
                         state == "57014" || state.rfind("57P0", 0) == 0 ||
                         state.rfind("HYT0", 0) == 0;
    if (passing)
        return FailureKind::Transient;
    // SQLite gives no SQLSTATE: its busy, locked and full results (5, 6,
    // 13) are the embedded database's passing faults.
    if (state.empty())
        for (const DBErrorEntry& e : engine->Entries())
            if (e.code > 0 &&
                ((e.code & 0xFF) == 5 || (e.code & 0xFF) == 6 || (e.code & 0xFF) == 13))
                return FailureKind::Transient;
    return FailureKind::Permanent;
}

FailureKind GraverFailure(FailureKind a, FailureKind b) {
    return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

const char* FailureKindName(FailureKind kind) {
    switch (kind) {
    case FailureKind::Permanent:
        return "permanent";
    case FailureKind::Transient:
        return "transient";
    case FailureKind::OutcomeUnknown:
        return "unknown";
    case FailureKind::None:
        break;
    }
    return "";
}

FailureKind FailureKindFromName(const std::string& name) {
    for (FailureKind kind :
         {FailureKind::Permanent, FailureKind::Transient, FailureKind::OutcomeUnknown})
        if (name == FailureKindName(kind))
            return kind;
    return FailureKind::None;
}

EOSError LastOSError(const std::string& what) {
    // Copied first, because building the message may itself change errno.
    int code = errno;
    return EOSError(what + ": " + std::strerror(code), static_cast<std::uint32_t>(code));
}

} // namespace vantor
