/*
 * Names exceptions for reports and turns errno into an EOSError.
 */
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

EOSError LastOSError(const std::string& what) {
    // Copied first, because building the message may itself change errno.
    int code = errno;
    return EOSError(what + ": " + std::strerror(code), static_cast<std::uint32_t>(code));
}

} // namespace vantor
