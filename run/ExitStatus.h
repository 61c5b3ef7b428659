// The exit statuses the three programs share (their man pages' table).
#pragma once

namespace vantor {

// The exit statuses the three programs share (their man pages' table).
namespace exit_status {
// Done: a run completed recording only its closing summary, a command did
// what it was asked.
inline constexpr int kDone = 0;
// A run completed with other messages or rollbacks.
inline constexpr int kMessages = 1;
// The command line is wrong, or names what is not here.
inline constexpr int kUsage = 2;
// An error stopped the command (said on standard error).
inline constexpr int kFailed = 3;
// Refused, or nothing to act on (no such run, nothing to cancel).
inline constexpr int kRefused = 4;
} // namespace exit_status

} // namespace vantor
