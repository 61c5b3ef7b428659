#include "platform/Decimal.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantor {
namespace {

// What a decimal column holds: the fifteen-digit decimal of the double,
// rounded half away from zero at the column's scale.
TEST(Decimal, ColumnDecimalRoundsTheFifteenDigitDecimal) {
    struct Case {
        double value;
        int scale;
        double stored;
    };
    const Case cases[] = {
        {0.1 + 0.2, 2, 0.3},
        {2.675, 2, 2.68},               // 2.67499999... in binary
        {-2.675, 2, -2.68},             // away from zero
        {1.0049999999999997, 2, 1.01},  // 1.00500000000000 at fifteen digits
        {1.00499999999999, 2, 1.0},     // below the half at fifteen digits
        {64250.000000020336, 2, 64250}, // a sum's binary noise
        {344249.9999999998, 2, 344250},
        {0.00005, 4, 0.0001},
        {-0.00004, 4, 0},
        {4.285714285714286, 6, 4.285714},
        {123456789012.345678, 6, 123456789012.346},
        {1407.015, 2, 1407.02},
        {8276.6 * 0.17, 2, 1407.02},
        {1e-7, 4, 0},
        {7, 0, 7},
        {6.5, 0, 7},
        {-6.5, 0, -7},
    };
    for (const Case& c : cases) {
        const double stored = ColumnDecimal(c.value, c.scale);
        EXPECT_EQ(stored, c.stored) << c.value << " at " << c.scale;
        EXPECT_FALSE(std::signbit(stored) && stored == 0) << c.value;
    }
    // What no column of 18 digits holds stays as it is.
    EXPECT_EQ(ColumnDecimal(1e20, 4), 1e20);
    EXPECT_TRUE(std::isnan(ColumnDecimal(std::numeric_limits<double>::quiet_NaN(), 2)));
}

// Every amount of cents reads back as itself, however it was reached; and
// summed in units the total is the exact decimal sum, where adding doubles
// drifts.
TEST(Decimal, CentsAddUpInUnits) {
    double binary = 0;
    std::int64_t units = 0;
    for (int i = 0; i < 4000; ++i) {
        const double amount = (i % 3 == 0 ? 0.1 : i % 3 == 1 ? 12.01 : 7.07) * (1 + i % 5);
        std::int64_t u = 0;
        ASSERT_TRUE(ScaledDecimal(amount, 2, u));
        EXPECT_EQ(DecimalValue(u, 2), ColumnDecimal(amount, 2));
        binary += ColumnDecimal(amount, 2);
        units += u;
    }
    EXPECT_NE(binary, DecimalValue(units, 2)); // the noise this is about
    EXPECT_EQ(DecimalValue(units, 2), 76706.06);
    EXPECT_EQ(ColumnDecimal(binary, 2), 76706.06);
    std::int64_t big = 0;
    EXPECT_TRUE(ScaledDecimal(123456789012345.0, 4, big));
    EXPECT_EQ(big, 1234567890123450000);
    EXPECT_FALSE(ScaledDecimal(1e15, 4, big));
    EXPECT_EQ(DecimalValue(1234567890123450001, 4), 123456789012345.0001);
}

// The text a server's decimal input reads: fifteen digits, fixed notation.
TEST(Decimal, TextForAServer) {
    const std::pair<double, const char*> cases[] = {
        {0.3, "0.3"},
        {0.1 + 0.2, "0.3"},
        {64250.000000020336, "64250.0000000203"},
        {64250, "64250"},
        {-0.0, "0"},
        {-1.005, "-1.005"},
        {1e-7, "0.0000001"},
        {2.5e-17, "0.000000000000000025"},
        {123456789.12345678, "123456789.123457"},
        {1e21, "1000000000000000000000"},
        {1234567890123456768.0, "1234567890123456768"},
        {0.5, "0.5"},
        {8.2766, "8.2766"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(DecimalText(value), text) << value;
    EXPECT_THROW(DecimalText(std::numeric_limits<double>::infinity()), EConvertError);
}

TEST(Decimal, FixedPlacesForPeople) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {64250, 2, "64250.00"},
        {64250.000000020336, 2, "64250.00"},
        {1407.015, 2, "1407.02"},
        {-0.001, 2, "0.00"},
        {536, 0, "536"},
        {-2.5, 0, "-3"},
        {12.3456, 3, "12.346"},
        {0.05, 4, "0.0500"},
        {1e20, 2, "100000000000000000000.00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FixedDecimalText(c.value, c.decimals), c.text) << c.value;
}

} // namespace
} // namespace vantor
