// Alert files: plain text files recording problems that have no other place
// to go (a profile password that cannot be unscrambled, a failed file
// update).  Nothing here shows anything to a user or raises: writers answer
// false when the line could not be written.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace vantor {

// Appends "[short date long time] text" to
// GetWorkPath() + "/Log/Alert_HaldenGenerator_YYYYMMDD.log".
bool WriteAlert(std::string_view text);

// Appends "[YYYY/MM/DD hh:nn:ss:zzz] text" to AlertLogFolder(), file
// "Alert_" + name + "_" + date part (+ ".log" unless the name holds a dot).
// period "D" (or anything else) gives one file a day, "M" a month, "Y" a
// year.
bool WriteAlertLog(std::string_view name, std::string_view text, std::string_view period);

// The folder of the alert files: VANTOR_ALERT_DIR when set; for a program
// installed as PREFIX/bin (PREFIX/share/vantor beside it) /var/log/vantor
// under the prefix (/var/log/vantor itself for /usr); else the Log
// sub-folder of the host program's folder (a build tree).
std::string AlertLogFolder();

// Writes an alert block for error (may be null): a heading naming procName,
// the error's lines by kind, their count, and the programmer's note.
void LogException(const std::exception* error, std::string_view procName,
                  std::string_view programmerMessage);

// The client folder, else the server folder, else the temporary folder, else
// "/tmp": never empty.
std::string GetWorkPath();
// The temporary folder in canonical form with a trailing separator, or empty.
std::string GetLongTempPath();
// Trims blanks and appends the separator unless the rest is empty or ends
// with one.
std::string WithTrailingBackslash(std::string_view path);

} // namespace vantor
