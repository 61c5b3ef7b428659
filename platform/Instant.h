// Instants as the run history and the run queue keep them, and as people and
// programs are shown them.
//
// A stamp is the text "yyyy-mm-dd hh:nn:ss.zzz" of a UTC instant, followed
// by "Z" where the text says its zone itself (the history's stamps): stamps
// of machines in different zones then compare and sort as the instants do.
// A stamp without a zone is read as its store says: the queue's have always
// been UTC, the history's from before it wrote zones are the local time of
// the machine that reads them (their writer's zone is not known).
#pragma once

#include <optional>
#include <string>

namespace vantor {

enum class TZoneless { Local, Utc };

// Now, as a stamp with its zone: "2026-01-14 09:30:12.345Z".
std::string UtcStampNow();

// Milliseconds since 1970-01-01 UTC of a stamp ("yyyy-mm-dd hh:nn:ss",
// optionally ".zzz", a "T" in place of the blank, then "Z", "+hh:mm" or
// "-hh:mm", or no zone: read as zoneless says); none for other text.
std::optional<long long> StampMilliseconds(const std::string& stamp, TZoneless zoneless);

// For a person: "2026-01-14 17:30:12 CST" in this machine's zone (TZ), or
// "2026-01-14 09:30:12 UTC" with utc; without the seconds when seconds is
// false.  Text that is no stamp is given back as it is.
std::string StampText(const std::string& stamp, TZoneless zoneless, bool utc, bool seconds = true);

// For a program: ISO 8601 with the offset, "2026-01-14T17:30:12.345+08:00",
// or "2026-01-14T09:30:12.345Z" with utc.  Text that is no stamp is given
// back as it is.
std::string StampIso(const std::string& stamp, TZoneless zoneless, bool utc);

} // namespace vantor
