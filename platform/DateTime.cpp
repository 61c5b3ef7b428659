/*
 * Converts between calendar fields and day-count doubles, reads the process clock and renders
 * values as text. Encoding and decoding both go through day numbers relative to 1970-01-01, which
 * kEpochOffset shifts to the 1899-12-30 base. Now answers with the shared clockMoment while
 * clockFixed is set, and with local system time otherwise. Text is made either by strftime in the
 * locale's own forms or by a pattern scanner that takes its separators from those same forms.
 */
#include "DateTime.h"

#include "Errors.h"
#include "Text.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <ctime>
#include <mutex>
#include <sys/time.h>

namespace vantor {

namespace {

// Days from 0001-01-01 style civil algorithm (Howard Hinnant), relative to
// 1970-01-01.
constexpr long long DaysFromCivil(int y, int m, int d) {
    // Years are counted from March, so the leap day comes last and one formula covers the month
    // lengths. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
    // 135080 - 719468 is 0.
    y -= m <= 2;
    // Division truncates toward zero; taking 399 off a negative year makes it round down, which
    // keeps yoe within 0..399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which
// is January 1 of the March-based year 1969, so the last line adds one and yields 1970.
void CivilFromDays(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out of doe first, so that dividing by 365 gives the year within the era.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// The value is -25569: subtracting it turns a day number since 1970 into a TDateTime, adding it
// goes back.
constexpr long long kEpochOffset = DaysFromCivil(1899, 12, 30);

// The fixed moment of a FixedClock.  Guarded by a mutex: tests may fix the
// clock while library code reads it.
std::mutex clockMutex;
bool clockFixed = false;
TDateTime clockMoment = 0;

std::tm ToTm(TDateTime value) {
    DateTimeParts p = DecodeDateTime(value);
    std::tm t{};
    t.tm_year = p.year - 1900;
    t.tm_mon = p.month - 1;
    t.tm_mday = p.day;
    t.tm_hour = p.hour;
    t.tm_min = p.minute;
    t.tm_sec = p.second;
    t.tm_isdst = -1;
    long long days = DaysFromCivil(p.year, p.month, p.day);
    // The remainder is negative before 1970, down to -6; 11 is Thursday's 4 plus 7 to keep the sum
    // positive. Day -1 gives 10 % 7 = 3, a Wednesday.
    t.tm_wday = static_cast<int>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    t.tm_yday = static_cast<int>(days - DaysFromCivil(p.year, 1, 1));
    return t;
}

std::string Strftime(const char* format, TDateTime value) {
    std::tm t = ToTm(value);
    char buffer[256];
    // A text that does not fit the buffer makes strftime return 0, and the result is then empty.
    std::size_t n = std::strftime(buffer, sizeof buffer, format, &t);
    // strftime writes the locale's charset (GBK, BIG5, ...); text inside the
    // system is UTF-8.
    const std::string text(buffer, n);
    if (IsValidUtf8(text))
        return text;
    // A failed conversion falls back to replacing the invalid bytes, so formatting a date does not
    // raise over its charset.
    try {
        return ConvertCharset(text, LocaleCharset().c_str(), "UTF-8");
    } catch (const std::exception&) {
        return ReplaceInvalidUtf8(text);
    }
}

// The first character after the leading digits, when it is a one-byte
// separator; locales that write "2001年02月03日" have none and get the
// fallback, as Chinese installations of the original system use "/" and ":".
char FirstSeparator(const std::string& text, char fallback) {
    // The first non-digit decides: "02/03/01" gives "/", while a letter, a blank or the lead byte
    // of a longer character gives the fallback, as does a text of digits only.
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)))
            continue;
        const unsigned char u = static_cast<unsigned char>(c);
        return u < 0x80 && std::ispunct(u) ? c : fallback;
    }
    return fallback;
}

// Widens but never cuts: 7 at width 2 gives "07", 2001 at width 2 stays "2001".
std::string Pad(int value, int width) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < width)
        s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
    return s;
}

// The word must be given in lower case, since only the text is folded before comparing.
bool StartsWithNoCase(std::string_view text, std::size_t pos, std::string_view word) {
    if (pos + word.size() > text.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[pos + i])) != word[i])
            return false;
    return true;
}

} // namespace

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool IsValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

// Leaves result untouched when it returns false.
bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (!IsValidDate(year, month, day))
        return false;
    result = static_cast<double>(DaysFromCivil(year, month, day) - kEpochOffset);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime result = 0;
    if (!TryEncodeDate(year, month, day, result))
        throw EConvertError("Invalid argument to date encode");
    return result;
}

// Does no range check: 18:00 gives 0.75 and hour 24 gives 1.0, a whole day.
TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / 86400000.0;
}

DateTimeParts DecodeDateTime(TDateTime value) {
    DateTimeParts p;
    // The whole part is the day even before day 0; the fraction's magnitude
    // is the time of day.
    double whole = std::trunc(value);
    // For -1.25 the whole part is -1 and the magnitude 0.25, so the value reads as 06:00 on
    // 1899-12-29.
    long long ms = std::llround(std::fabs(value - whole) * 86400000.0);
    long long days = static_cast<long long>(whole);
    // Rounding to milliseconds can reach a full day: 0.9999999999 rounds to 86400000 ms, which
    // would show as hour 24. The carry moves the day away from zero, in the direction of the
    // value's sign.
    if (ms >= 86400000) {
        ms -= 86400000;
        days += value < 0 ? -1 : 1;
    }
    CivilFromDays(days + kEpochOffset, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.millisecond = static_cast<int>(ms % 1000);
    return p;
}

TDateTime Now() {
    {
        std::lock_guard<std::mutex> lock(clockMutex);
        if (clockFixed)
            return clockMoment;
    }
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::time_t seconds = tv.tv_sec;
    std::tm local{};
    localtime_r(&seconds, &local);
    // The tm fields count years from 1900 and months from 0. Adding the time is right from day 0
    // on, where the fraction is positive.
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, local.tm_sec,
                      static_cast<int>(tv.tv_usec / 1000));
}

TDateTime Today() {
    // Truncates toward zero, as DecodeDateTime does, so a clock fixed before day 0 keeps its day.
    return std::trunc(Now());
}

FixedClock::FixedClock(TDateTime moment) {
    std::lock_guard<std::mutex> lock(clockMutex);
    // The guard itself stores the state it replaces, so nested guards must end in reverse order of
    // creation.
    hadPrevious_ = clockFixed;
    previous_ = clockMoment;
    clockFixed = true;
    clockMoment = moment;
}

FixedClock::~FixedClock() {
    std::lock_guard<std::mutex> lock(clockMutex);
    clockFixed = hadPrevious_;
    clockMoment = previous_;
}

// Scans from left to right and advances in every branch. Longer codes are tried before their
// prefixes, or "yyyy" would be read as "yy" twice. Month is "mm" and minute "nn"; a single "m" is
// copied as it stands.
std::string FormatDateTime(std::string_view pattern, TDateTime value) {
    DateTimeParts p = DecodeDateTime(value);
    std::string out;
    std::size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '\'' || c == '"') {
            std::size_t end = pattern.find(c, i + 1);
            // An unclosed quote runs to the end of the pattern; i then passes the size and the
            // loop ends.
            if (end == std::string_view::npos)
                end = pattern.size();
            out.append(pattern.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (StartsWithNoCase(pattern, i, "yyyy")) {
            out += Pad(p.year, 4);
            i += 4;
        } else if (StartsWithNoCase(pattern, i, "yy")) {
            out += Pad(p.year % 100, 2);
            i += 2;
        } else if (StartsWithNoCase(pattern, i, "mm")) {
            out += Pad(p.month, 2);
            i += 2;
        } else if (StartsWithNoCase(pattern, i, "dd")) {
            out += Pad(p.day, 2);
            i += 2;
        } else if (StartsWithNoCase(pattern, i, "hh")) {
            out += Pad(p.hour, 2);
            i += 2;
        } else if (StartsWithNoCase(pattern, i, "nn")) {
            out += Pad(p.minute, 2);
            i += 2;
        } else if (StartsWithNoCase(pattern, i, "ss")) {
            out += Pad(p.second, 2);
            i += 2;
        } else if (StartsWithNoCase(pattern, i, "zzz")) {
            out += Pad(p.millisecond, 3);
            i += 3;
        } else if (c == '/') {
            out += DateSeparator();
            ++i;
        } else if (c == ':') {
            out += TimeSeparator();
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::string ShortDateText(TDateTime value) {
    return Strftime("%x", value);
}

std::string LongTimeText(TDateTime value) {
    return Strftime("%X", value);
}

std::string DateTimeText(TDateTime value) {
    DateTimeParts p = DecodeDateTime(value);
    std::string text = ShortDateText(value);
    // Tests the decoded fields, not the raw fraction, so a remainder that rounds to 0 ms adds no
    // time.
    if (p.hour || p.minute || p.second || p.millisecond)
        text += " " + LongTimeText(value);
    return text;
}

char DateSeparator() {
    // Read from a sample date on each call, so it follows the locale in force at that moment.
    return FirstSeparator(Strftime("%x", EncodeDate(2001, 2, 3)), '/');
}

char TimeSeparator() {
    return FirstSeparator(Strftime("%X", EncodeTime(10, 11, 12, 0)), ':');
}

} // namespace vantor
