// A password typed for a command: one line when standard input is piped (as
// scripts give it), or asked twice at a terminal with nothing shown.
#pragma once

#include <string>

namespace vantor {

// Raises UsageError when none is given or the two typed differ (what says
// what it was for: "nothing was scrambled").
std::string AskPassword(const std::string& nothingDone);

} // namespace vantor
