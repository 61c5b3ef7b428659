// Dates and times as day counts (day 0 = 1899-12-30, the fraction is the time
// of day), the one clock every "current date" and "current time" reads, and
// locale-aware formatting.
#pragma once

#include <string>
#include <string_view>

namespace vantor {

using TDateTime = double;

struct DateTimeParts {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
bool IsValidDate(int year, int month, int day);
// Returns false for a date outside 1..9999 or not in the calendar.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
// Raises EConvertError for an invalid date.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
DateTimeParts DecodeDateTime(TDateTime value);

// The current local date and time, from the system clock unless a FixedClock
// is in force.
TDateTime Now();
// Today's date without the time of day.
TDateTime Today();

// Fixes the clock at one moment for as long as it lives (tests).  The clock
// is process-wide; guards nest and restore the previous state.
class FixedClock {
public:
    explicit FixedClock(TDateTime moment);
    ~FixedClock();
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;

private:
    bool hadPrevious_;
    TDateTime previous_;
};

// Formats with the letters yyyy, yy, mm, dd, hh, nn, ss, zzz (any case);
// "/" stands for the locale's date separator and ":" for its time
// separator; text in single or double quotes is copied; anything else is
// copied as it stands.
std::string FormatDateTime(std::string_view pattern, TDateTime value);

// The locale's short date (%x) and long time (%X) forms.
std::string ShortDateText(TDateTime value);
std::string LongTimeText(TDateTime value);
// Short date, followed by a blank and the long time when the time is not 0.
std::string DateTimeText(TDateTime value);

// The separators the locale's short date and long time forms use.
char DateSeparator();
char TimeSeparator();

} // namespace vantor
