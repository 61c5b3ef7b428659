#include "support/Utils.h"
#include "platform/Decimal.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantor {
namespace {

TEST(Utils, GetFieldCountFieldsCutToken) {
    const struct {
        const char* text;
        const char* sep;
        int index;
        const char* field;
    } fields[] = {
        {"x,y,z", ",", 1, "x"}, {"x,y,z", ",", 3, "z"}, {"x,y,z", ",", 4, ""},
        {"x,y,z", ",", 0, ""},  {"x,,z", ",", 2, ""},   {"x,", ",", 2, ""},
        {"a;;b", ";;", 2, "b"}, {"", ",", 1, ""},       {"中,文", ",", 2, "文"},
    };
    for (const auto& c : fields)
        EXPECT_EQ(GetField(c.text, c.sep, c.index), c.field) << c.text << " " << c.index;

    EXPECT_EQ(CountFields("", ","), 0);
    EXPECT_EQ(CountFields("xyz", ","), 1);
    EXPECT_EQ(CountFields("x#y#z", "#"), 3);
    EXPECT_EQ(CountFields("x,y,", ","), 3);
    // Separators of two characters starting with the masking character end.
    EXPECT_EQ(CountFields("a#|b#|c", "#|"), 3);
    EXPECT_EQ(CountFields("a**b", "**"), 2);
    EXPECT_EQ(CountFields("a::b", "::"), 2);

    std::string text = "SELECT A FROM T";
    EXPECT_EQ(CutToken(text, " "), "SELECT");
    EXPECT_EQ(text, "A FROM T");
    std::string last = "T";
    EXPECT_EQ(CutToken(last, " "), "T");
    EXPECT_EQ(last, "");
}

TEST(Utils, ReplaceText) {
    const struct {
        const char* text;
        const char* oldText;
        const char* newText;
        bool trim;
        const char* expected;
    } cases[] = {
        {"$$PURTG", "$$", "DB.dbo.", false, "DB.dbo.PURTG"},
        {"select * from $$A join $$B", "$$", "", false, "select * from A join B"},
        {" $$X ", "$$", "$$", true, "$$X"},  // equal: untouched, trimmed
        {" aXa ", "x", "X", false, " aXa "}, // equal ignoring case
        {"aaa", "a", "", false, ""},
        // Searching again from the start: "abb" -> "ab" -> "a".
        {"abb", "ab", "a", false, "a"},
        // A replacement holding the searched text replaces each original
        // occurrence once instead of looping for ever.
        {"a.b.c", ".", "..", false, "a..b..c"},
        {"$$T,$$U", "$$", "$$$", false, "$$$T,$$$U"},
        {"abc", "", "x", false, "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceText(c.text, c.oldText, c.newText, c.trim), c.expected) << c.text;
}

TEST(Utils, IfThenCopiesOneSide) {
    EXPECT_EQ(IfThen<std::string>(true, "a", "b"), "a");
    EXPECT_EQ(IfThen(false, Variant(1), Variant("b")).ToText(), "b");
}

TEST(Utils, TextToDateAndShiftDate) {
    EXPECT_DOUBLE_EQ(TextToDate("20240131"), EncodeDate(2024, 1, 31));
    for (const char* bad : {"2024013", "202401311", "20240231", "00000101", "2024ab01", ""})
        EXPECT_EQ(TextToDate(bad), 0) << bad;

    const struct {
        const char* date;
        const char* unit;
        int count;
        const char* expected;
    } cases[] = {
        {"20240131", "M", 1, "20240229"},
        {"20230131", "M", 1, "20230228"},
        {"20240331", "M", -1, "20240229"},
        {"20240229", "Y", 1, "20250228"},
        {"20240115", "M", -1, "20231215"},
        {"20240101", "D", -1, "20231231"},
        {"20241215", "m", 1, "20250115"},
        {"20241231", "d", 1, "20250101"},
        {"20240115", "M", -13, "20221215"},
        {"20240115", "W", 1, ""},
        {"2024011", "D", 1, ""},
        {"20240230", "D", 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShiftDate(Variant(c.date), c.unit, c.count), c.expected)
            << c.date << " " << c.count << c.unit;
    EXPECT_EQ(ShiftDate(Variant::Date(EncodeDate(2024, 1, 31) + 0.5), "D", 1), "20240201");
    EXPECT_EQ(ShiftDate(Variant(20240131), "D", 1), ""); // a number is neither text nor date
    EXPECT_EQ(ShiftDate(Variant::Date(0), "D", 1), "");
}

TEST(Utils, RoundDecimalsHalfAwayFromZero) {
    const struct {
        int digits;
        double value;
        double expected;
    } cases[] = {
        {2, 2.675, 2.68},
        {2, -2.675, -2.68},
        {0, 0.5, 1},
        {2, 0, 0},
        {2, -0.125, -0.13},
        {2, 1.005, 1.01},
        {0, 100000.5, 100001},
        {0, -2.5, -3},
        {3, 1.23449, 1.234},
        {4, 0.1 + 0.2, 0.3},
        {2, 1e15 + 0.5, 1e15}, // 15 significant digits
                               // drop the half
        // Clear of a half, small and large.
        {2, 1234.5678, 1234.57},
        {2, -19.994, -19.99},
        {2, 123456789.126, 123456789.13},
        {2, 98765432109.873, 98765432109.87},
        {6, -0.0000004999, -0},
        {4, 2.71828, 2.7183},
        // Just below a half beyond the fifteenth digit: the half in fifteen.
        {1, 123456789012.04999, 123456789012.1},
        {1, -123456789012.04999, -123456789012.1},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(RoundDecimals(c.digits, c.value), c.expected)
            << c.digits << " " << c.value;
    EXPECT_FALSE(std::signbit(RoundDecimals(2, -0.001)));
    EXPECT_THROW(RoundDecimals(2, std::numeric_limits<double>::infinity()), EConvertError);
}

// What a decimal column holds for an unrounded product (an amount of
// quantity times price) is what the job's rounding makes of it: the columns
// round as the job does.
TEST(Utils, DecimalColumnsRoundAsTheJobDoes) {
    int halves = 0;
    for (int q = 1; q <= 400; ++q)
        for (int p = 1; p <= 250; ++p) {
            const double amount = q * 0.25 * (p * 0.037 + 0.005);
            for (int digits : {0, 2, 4}) {
                ASSERT_EQ(ColumnDecimal(amount, digits), RoundDecimals(digits, amount))
                    << amount << " at " << digits;
                halves += FloatToText(amount * std::pow(10.0, digits + 1)).back() == '5';
            }
        }
    EXPECT_GT(halves, 1000); // many of them exact halves in decimal
}

TEST(Utils, CompareNumbersWithTolerance) {
    EXPECT_EQ(CompareNumbers(1.00000000001, 1), 0);
    EXPECT_EQ(CompareNumbers(1.001, 1), 1);
    EXPECT_EQ(CompareNumbers(1, 1.001), -1);
    EXPECT_EQ(CompareNumbers(0.1 + 0.2, 0.3), 0);
    EXPECT_THROW(CompareNumbers(std::nan(""), 1), EConvertError);
}

Variant Amounts(std::vector<Variant> v) {
    return CalcLineAmounts(Variant::ArrayOf(std::move(v)));
}

void ExpectAmounts(const Variant& result, double net, double tax, double localNet,
                   double localTax) {
    ASSERT_TRUE(result.IsArray());
    EXPECT_DOUBLE_EQ(result[0].ToDouble(), net);
    EXPECT_DOUBLE_EQ(result[1].ToDouble(), tax);
    EXPECT_DOUBLE_EQ(result[2].ToDouble(), localNet);
    EXPECT_DOUBLE_EQ(result[3].ToDouble(), localTax);
}

TEST(Utils, CalcLineAmounts) {
    // Same currency, tax type "1", amount 100 at 17%.
    ExpectAmounts(Amounts({"RMB", "RMB", 0.17, "1", 1.0, 2, 2, 100.0}), 83, 17, 83, 17);
    ExpectAmounts(Amounts({"RMB", "RMB", 0.17, "2", 1.0, 2, 2, 100.0}), 0, 0, 0, 0);
    // Quantity x price rounds to the amount within tolerance: amount kept.
    ExpectAmounts(Amounts({"RMB", "RMB", 0.17, "1", 1.0, 2, 2, 100.0, 3.0, 33.333}), 83, 17, 83,
                  17);
    // The rounded product replaces an amount that is equal within 1e-10.
    ExpectAmounts(Amounts({"RMB", "RMB", 0.1, "1", 1.0, 2, 2, 10.000000000001, 2.0, 5.0}), 9, 1, 9,
                  1);
    // Foreign currency: local tax from the converted amount, local net from
    // the converted amount as passed in, not rounded again.
    ExpectAmounts(Amounts({"USD", "RMB", 0.17, "1", 7.1234, 2, 2, 100.0}), 83, 17, 591.24, 121.1);
    ExpectAmounts(Amounts({"USD", "RMB", 0.17, "1", 6.5, 2, 0, 10.0}), 8.3, 1.7, 54, 11);
    // Too short, not an array, or unreadable: zeros.
    ExpectAmounts(Amounts({"RMB", "RMB", 0.17, "1", 1.0, 2, 2}), 0, 0, 0, 0);
    ExpectAmounts(CalcLineAmounts(Variant()), 0, 0, 0, 0);
    ExpectAmounts(Amounts({"RMB", "RMB", "x", "1", 1.0, 2, 2, 100.0}), 0, 0, 0, 0);
    // An error part-way keeps what was computed before it.
    ExpectAmounts(Amounts({"USD", "RMB", 0.17, "1", 1e308, 2, 2, 100.0}), 0, 0, 0, 0);
}

TEST(Utils, GetParamValue) {
    Variant params = Variant::ArrayOf({
        "plain",
        Variant::Null(),
        Variant::ArrayOf({"\x04", "a", "b"}),
        Variant::ArrayOf({"\x05", Variant::ArrayOf({"p", "q"}), Variant()}),
        Variant::ArrayOf({"m", Variant::ArrayOf({"r", "s"})}),
    });
    EXPECT_TRUE(GetParamValue(params, 9, -1, -1).IsEmpty());
    EXPECT_TRUE(GetParamValue(params, -1, -1, -1).IsEmpty());
    EXPECT_EQ(GetParamValue(params, 0, -1, -1).ToText(), "plain");
    EXPECT_TRUE(GetParamValue(params, 1, -1, -1).IsNull());
    EXPECT_TRUE(GetParamValue(params, 2, -1, -1).IsArray());
    EXPECT_EQ(GetParamValue(params, 0, 1, 0).ToText(), "plain");
    EXPECT_EQ(GetParamValue(params, 1, 1, 0).Type(), VarType::String); // null reads as ""
    // Marker 4: the element itself, Sub clamped.
    EXPECT_EQ(GetParamValue(params, 2, 0, 5).ToText(), "a");
    EXPECT_EQ(GetParamValue(params, 2, 9, 5).ToText(), "b");
    // Marker 5: an element of the element, SubSub clamped.
    EXPECT_EQ(GetParamValue(params, 3, 1, 7).ToText(), "q");
    EXPECT_EQ(GetParamValue(params, 3, 0, -5).ToText(), "p");
    EXPECT_EQ(GetParamValue(params, 3, 2, 0).ToText(), "");
    EXPECT_TRUE(GetParamValue(params, 3, 1, -1).IsArray());
    // No marker: no clamping of Sub; out of range raises.
    EXPECT_EQ(GetParamValue(params, 4, 1, 1).ToText(), "s");
    EXPECT_THROW(GetParamValue(params, 4, 5, 0), EVariantError);
    EXPECT_THROW(GetParamValue(params, 4, -2, 0), EVariantError);
}

} // namespace
} // namespace vantor
