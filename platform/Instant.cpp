#include "Instant.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace vantor {

namespace {

struct TBrokenDown {
    std::tm Tm{};
    int Milliseconds = 0;
    // Seconds east of UTC, and the zone's name.
    long Offset = 0;
    std::string Zone;
};

// The instant in this machine's zone, or in UTC.
TBrokenDown BrokenDown(long long milliseconds, bool utc) {
    long long seconds = milliseconds / 1000;
    int ms = static_cast<int>(milliseconds % 1000);
    if (ms < 0) {
        ms += 1000;
        --seconds;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    TBrokenDown b;
    b.Milliseconds = ms;
    if (utc || !::localtime_r(&t, &b.Tm)) {
        ::gmtime_r(&t, &b.Tm);
        b.Zone = "UTC";
        return b;
    }
    b.Offset = b.Tm.tm_gmtoff;
    b.Zone = b.Tm.tm_zone ? b.Tm.tm_zone : "";
    // A zone without a name of its own (POSIX "<+08>-8" gives "+08").
    if (b.Zone.empty())
        b.Zone =
            "UTC" + std::string(b.Offset < 0 ? "-" : "+") + std::to_string(labs(b.Offset) / 3600);
    return b;
}

std::string Digits(const char* format, const TBrokenDown& b) {
    char text[64];
    std::snprintf(text, sizeof text, format, b.Tm.tm_year + 1900, b.Tm.tm_mon + 1, b.Tm.tm_mday,
                  b.Tm.tm_hour, b.Tm.tm_min, b.Tm.tm_sec, b.Milliseconds);
    return text;
}

} // namespace

std::string UtcStampNow() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return Digits("%04d-%02d-%02d %02d:%02d:%02d.%03dZ",
                  BrokenDown(std::chrono::duration_cast<std::chrono::milliseconds>(now).count(),
                             /*utc=*/true));
}

std::optional<long long> StampMilliseconds(const std::string& stamp, TZoneless zoneless) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    char separator = 0;
    if (std::sscanf(stamp.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &year, &month, &day, &separator,
                    &hour, &minute, &second, &used) != 7 ||
        (separator != ' ' && separator != 'T') || month < 1 || month > 12 || day < 1 || day > 31 ||
        hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::string rest = stamp.substr(static_cast<std::size_t>(used));
    int ms = 0;
    if (!rest.empty() && rest[0] == '.') {
        std::size_t digits = 1;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        if (digits == 1)
            return std::nullopt;
        // Milliseconds of however many digits there are.
        const std::string fraction = (rest.substr(1, digits - 1) + "00").substr(0, 3);
        ms = std::stoi(fraction);
        rest = rest.substr(digits);
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    long long seconds = 0;
    if (rest.empty() && zoneless == TZoneless::Local) {
        tm.tm_isdst = -1;
        seconds = static_cast<long long>(std::mktime(&tm));
    } else {
        long offset = 0;
        if (rest == "Z" || (rest.empty() && zoneless == TZoneless::Utc)) {
            offset = 0;
        } else {
            int oh = 0, om = 0, end = 0;
            char sign = 0;
            if (std::sscanf(rest.c_str(), "%c%2d:%2d%n", &sign, &oh, &om, &end) != 3 ||
                static_cast<std::size_t>(end) != rest.size() || (sign != '+' && sign != '-') ||
                oh > 23 || om > 59)
                return std::nullopt;
            offset = (sign == '-' ? -1 : 1) * (oh * 3600L + om * 60L);
        }
        seconds = static_cast<long long>(::timegm(&tm)) - offset;
    }
    return seconds * 1000 + ms;
}

std::string StampText(const std::string& stamp, TZoneless zoneless, bool utc, bool seconds) {
    const std::optional<long long> ms = StampMilliseconds(stamp, zoneless);
    if (!ms)
        return stamp;
    const TBrokenDown b = BrokenDown(*ms, utc);
    return Digits(seconds ? "%04d-%02d-%02d %02d:%02d:%02d" : "%04d-%02d-%02d %02d:%02d", b) + " " +
           b.Zone;
}

std::string StampIso(const std::string& stamp, TZoneless zoneless, bool utc) {
    const std::optional<long long> ms = StampMilliseconds(stamp, zoneless);
    if (!ms)
        return stamp;
    const TBrokenDown b = BrokenDown(*ms, utc);
    std::string text = Digits("%04d-%02d-%02dT%02d:%02d:%02d.%03d", b);
    if (utc || b.Offset == 0)
        return text + (utc ? "Z" : "+00:00");
    char offset[32];
    const long minutes = labs(b.Offset) / 60;
    std::snprintf(offset, sizeof offset, "%c%02ld:%02ld", b.Offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    return text + offset;
}

} // namespace vantor
