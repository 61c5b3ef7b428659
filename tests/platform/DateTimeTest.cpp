/*
 * Exercises date values held as a count of days with the time of day as the fraction: encoding and
 * decoding them, reading them from a replaceable clock, and writing them by pattern or by locale.
 * The clock and the locale are process-wide settings changed through scoped guards, so each guard
 * must outlive the checks that rely on it.
 */
#include "platform/DateTime.h"
#include "platform/Errors.h"

#include "TestSupport.h"
#include "platform/Text.h"
#include "platform/Variant.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(DateTime, EncodeAndDecodeAroundTheEpoch) {
    // Day zero is 30 December 1899, which makes 1 January 1900 day 2.
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0);
    EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2);
    EXPECT_DOUBLE_EQ(EncodeDate(2024, 1, 31), 45322);
    // The last millisecond of a day must neither roll over to the next day nor lose a unit when
    // the fraction is taken apart.
    DateTimeParts p = DecodeDateTime(45322 + EncodeTime(23, 59, 59, 999));
    EXPECT_EQ(p.year, 2024);
    EXPECT_EQ(p.month, 1);
    EXPECT_EQ(p.day, 31);
    EXPECT_EQ(p.hour, 23);
    EXPECT_EQ(p.minute, 59);
    EXPECT_EQ(p.second, 59);
    EXPECT_EQ(p.millisecond, 999);
    // 2023 is no leap year. EncodeDate throws on an impossible date, while TryEncodeDate returns
    // false.
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    TDateTime d = 0;
    EXPECT_TRUE(TryEncodeDate(2024, 2, 29, d));
    EXPECT_FALSE(TryEncodeDate(2024, 13, 1, d));
}

TEST(DateTime, FixedClockIsWhatNowReads) {
    TDateTime moment = EncodeDate(2024, 1, 31) + EncodeTime(8, 9, 10, 11);
    {
        FixedClock clock(moment);
        EXPECT_DOUBLE_EQ(Now(), moment);
        EXPECT_DOUBLE_EQ(Today(), EncodeDate(2024, 1, 31));
        {
            // Clocks nest: the end of the inner one brings back the outer moment, not the system
            // time.
            FixedClock inner(moment + 1);
            EXPECT_DOUBLE_EQ(Now(), moment + 1);
        }
        EXPECT_DOUBLE_EQ(Now(), moment);
    }
    EXPECT_GT(Now(), EncodeDate(2020, 1, 1)); // the system clock again
}

TEST(DateTime, FormatPatterns) {
    test::ScopedLocale c("C");
    TDateTime t = EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 42);
    // Pattern letters work in either case, minutes are "nn" because "mm" is the month, and quoted
    // text is copied as it stands, so "'yyyy' yy" gives "yyyy 24".
    const struct {
        const char* pattern;
        const char* text;
    } cases[] = {
        {"yyyymmdd", "20240305"},
        {"YYYYMMDDHHNNSSZZZ", "20240305070809042"},
        {"yyyy/mm/dd hh:nn:ss:zzz", "2024/03/05 07:08:09:042"},
        {"yyyymm", "202403"},
        {"'yyyy' yy", "yyyy 24"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(c.pattern, t), c.text) << c.pattern;
    EXPECT_EQ(ShortDateText(t), "03/05/24");
    EXPECT_EQ(LongTimeText(t), "07:08:09");
    EXPECT_EQ(DateSeparator(), '/');
    EXPECT_EQ(TimeSeparator(), ':');
}

TEST(DateTime, LocaleFormsAreUtf8WithOneByteSeparators) {
    // Chinese locales write "2024年03月05日": no one-byte separator to take
    // apart, and text in GBK or BIG5 until it is converted.
    const TDateTime t = EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 42);
    const struct {
        const char* locale;
        const char* date;
        const char* time;
    } cases[] = {
        {"zh_CN.GBK", "2024年03月05日", "07时08分09秒"},
        {"zh_TW.BIG5", "2024年03月05日", "07時08分09秒"},
        {"zh_CN.UTF-8", "2024年03月05日", "07时08分09秒"},
    };
    for (const auto& c : cases) {
        test::ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.Ok()) << c.locale;
        EXPECT_EQ(ShortDateText(t), c.date) << c.locale;
        EXPECT_EQ(LongTimeText(t), c.time) << c.locale;
        // An explicit pattern keeps its slashes and colons whatever the locale.
        EXPECT_EQ(FormatDateTime("yyyy/mm/dd hh:nn:ss", t), "2024/03/05 07:08:09") << c.locale;
        EXPECT_EQ(Variant::Date(t).ToWideText(), Utf8ToUtf16(std::string(c.date) + " " + c.time));
    }
}

} // namespace
} // namespace vantor
