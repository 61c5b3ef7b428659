#include "platform/DateTime.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(DateTime, EncodeAndDecodeAroundTheEpoch) {
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0);
    EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2);
    EXPECT_DOUBLE_EQ(EncodeDate(2024, 1, 31), 45322);
    DateTimeParts p = DecodeDateTime(45322 + EncodeTime(23, 59, 59, 999));
    EXPECT_EQ(p.year, 2024);
    EXPECT_EQ(p.month, 1);
    EXPECT_EQ(p.day, 31);
    EXPECT_EQ(p.hour, 23);
    EXPECT_EQ(p.minute, 59);
    EXPECT_EQ(p.second, 59);
    EXPECT_EQ(p.millisecond, 999);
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
            FixedClock inner(moment + 1);
            EXPECT_DOUBLE_EQ(Now(), moment + 1);
        }
        EXPECT_DOUBLE_EQ(Now(), moment);
    }
    EXPECT_GT(Now(), EncodeDate(2020, 1, 1)); // the system clock again
}

TEST(DateTime, FormatPatterns) {
    TDateTime t = EncodeDate(2024, 3, 5) + EncodeTime(7, 8, 9, 42);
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

} // namespace
} // namespace vantor
