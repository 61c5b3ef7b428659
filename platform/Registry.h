// Read-only registry, kept in a file in the registry-export text format:
//
//   Windows Registry Editor Version 5.00
//   [HKEY_LOCAL_MACHINE\Software\QVR\Vantor]
//   "ServerPath"="/srv/vantor/server"
//
// The file is named by the environment variable VANTOR_REGISTRY (default
// /etc/vantor/registry.reg) and read anew on every open, so a changed file is
// seen at once.  Key and value names compare without regard to case; only
// string values are kept.  A missing file or key is a key that cannot be
// opened.
#pragma once

#include "Text.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantor {

inline constexpr const char* kHKeyLocalMachine = "HKEY_LOCAL_MACHINE";
inline constexpr const char* kHKeyClassesRoot = "HKEY_CLASSES_ROOT";

class RegistryKey {
public:
    // The value's text, or empty when the value is missing.
    std::string ReadString(std::string_view name) const;
    bool ValueExists(std::string_view name) const;
    void SetValue(std::string name, std::string value) {
        values_[std::move(name)] = std::move(value);
    }

private:
    std::map<std::string, std::string, CaseInsensitiveLess> values_;
};

// The registry file in force for this process.
std::string RegistryFilePath();

// Opens root\subKey read-only.  Returns nothing when the file or the key is
// missing or the file cannot be read.  subKey is written with backslashes.
std::optional<RegistryKey> OpenRegistryKey(std::string_view root, std::string_view subKey);

// Why root\subKey cannot be opened ("registry file F cannot be read: ...",
// "registry file F has no key [...]"), or empty text when it can.
std::string RegistryKeyProblem(std::string_view root, std::string_view subKey);

// Parses registry-export text; exposed for tests.  Returns nothing when the
// key is absent from the text.
std::optional<RegistryKey> FindRegistryKey(std::string_view fileText, std::string_view root,
                                           std::string_view subKey);

} // namespace vantor
