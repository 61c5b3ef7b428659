// What every command of vantor-batch does before its work: the registry file
// it is told of, and the files it is given to read.
#pragma once

#include <string>

namespace vantor {

// Uses the registry file (empty: VANTOR_REGISTRY's, or the default), and
// warns when the server profile it names keeps a password in its Data
// Source, where every reader of the profile sees it (never showing it).
void UseRegistry(const std::string& registry);

// The bytes of a file named on the command line; raises UsageError when it
// cannot be read.
std::string ReadWholeFile(const std::string& path);

} // namespace vantor
