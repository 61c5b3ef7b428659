/*
 * Checks how a Variant keeps the kind it was built with, converts to text and numbers and holds
 * arrays, and how FloatToText writes doubles. FloatToText is compared with a fixed table, then
 * with std::to_chars on 200000 generated values. The array cases fill elements through references,
 * then copy, resize or compare the whole, and expect EVariantError for a wrong index.
 */
#include "platform/Variant.h"
#include "platform/DateTime.h"
#include "platform/Errors.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace vantor {
namespace {

TEST(FloatToText, FifteenSignificantDigitsGeneralForm) {
    // The fixed form covers magnitudes from 1e-4 to below 1e15, so 0.0001 stays fixed while
    // 0.00005 and 1e15 take an exponent. Fifteen digits also hide binary noise: 0.1 + 0.2 is
    // stored as about 0.30000000000000004.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.1 + 0.2, "0.3"},
        {1e21, "1e+21"},
        {1e-7, "1e-07"},
        {100.0, "100"},
        {2.5, "2.5"},
        {-0.0, "0"},
        {-12.125, "-12.125"},
        {123456789012345.0, "123456789012345"},
        {1.0 / 3.0, "0.333333333333333"},
        {1e15, "1e+15"},
        {-999999999999999.0, "-999999999999999"},
        // Decimals of a few places, at the edges of the fixed form.
        {0.0001, "0.0001"},
        {0.00005, "5e-05"},
        {-0.125, "-0.125"},
        {99999999999999.9, "99999999999999.9"},
        {12345678.123456, "12345678.123456"},
        {1234567.1234567, "1234567.1234567"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToText(c.value), c.text) << c.value;
    // Decimals of up to eight places and every size: the same text as the
    // general conversion to fifteen digits.
    std::mt19937_64 random(7);
    const double tens[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    for (int i = 0; i < 200000; ++i) {
        // Gives -1e15 to 1e15 - 1. The cast comes before the subtraction, which in unsigned
        // arithmetic would wrap for small remainders.
        const auto scaled =
            static_cast<long long>(random() % 2000000000000000ull) - 1000000000000000ll;
        // The shift spreads the sizes and the divisor places the decimal point: a scaled 1000
        // shifted by 3 at i = 2 gives 125 / 100 = 1.25.
        const double value = static_cast<double>(scaled >> (random() % 50)) / tens[i % 9];
        char expected[64];
        const auto end = std::to_chars(expected, expected + sizeof expected, value,
                                       std::chars_format::general, 15);
        const std::string text(expected, end.ptr);
        ASSERT_EQ(FloatToText(value), text == "-0" ? "0" : text) << value;
    }
    EXPECT_THROW(FloatToText(std::numeric_limits<double>::infinity()), EConvertError);
    EXPECT_THROW(FloatToText(std::nan("")), EConvertError);
}

TEST(Variant, KindsAreKept) {
    EXPECT_EQ(Variant().Type(), VarType::Empty);
    EXPECT_EQ(Variant::Null().Type(), VarType::Null);
    EXPECT_EQ(Variant(std::int16_t{5}).Type(), VarType::SmallInt);
    EXPECT_EQ(Variant(5).Type(), VarType::Integer);
    EXPECT_EQ(Variant(std::uint8_t{5}).Type(), VarType::Byte);
    EXPECT_EQ(Variant(5.0).Type(), VarType::Double);
    EXPECT_EQ(Variant::Currency(1.5).Type(), VarType::Currency);
    EXPECT_EQ(Variant::Date(1.0).Type(), VarType::Date);
    EXPECT_EQ(Variant(true).Type(), VarType::Boolean);
    // A string literal converts to bool more readily than to std::string, so this guards against
    // the text being taken for a Boolean.
    EXPECT_EQ(Variant("x").Type(), VarType::String);
    EXPECT_EQ(Variant(u"x").Type(), VarType::WideString);
    EXPECT_EQ(Variant::Array(0, 1).Type(), VarType::Array);
}

TEST(Variant, TextConversions) {
    EXPECT_EQ(Variant().ToText(), "");
    EXPECT_EQ(Variant::Null().ToText(), "");
    EXPECT_EQ(Variant(-42).ToText(), "-42");
    EXPECT_EQ(Variant(0.1 + 0.2).ToText(), "0.3");
    EXPECT_EQ(Variant::Currency(12.5).ToText(), "12.5");
    EXPECT_EQ(Variant::Currency(-0.0001).ToText(), "-0.0001");
    EXPECT_EQ(Variant(true).ToText(), "True");
    EXPECT_EQ(Variant(u"中文").ToText(), "中文");
    EXPECT_EQ(Variant("中文").ToWideText(), u"中文");
    EXPECT_THROW(Variant::Array(0, 1).ToText(), EVariantError);
}

TEST(Variant, NumberConversions) {
    EXPECT_DOUBLE_EQ(Variant(" 12.5 ").ToDouble(), 12.5);
    EXPECT_DOUBLE_EQ(Variant().ToDouble(), 0);
    EXPECT_EQ(Variant("17").ToInt(), 17);
    EXPECT_EQ(Variant(2.5).ToInt(), 2); // rounds half to even
    EXPECT_EQ(Variant(3.5).ToInt(), 4);
    EXPECT_EQ(Variant("-7").ToInt(), -7);
    EXPECT_TRUE(Variant("TRUE").ToBool());
    EXPECT_FALSE(Variant("0").ToBool());
    EXPECT_THROW(Variant("abc").ToDouble(), EVariantError);
    EXPECT_THROW(Variant::Null().ToDouble(), EVariantError);
    EXPECT_THROW(Variant(1e12).ToInt(), EVariantError);
}

TEST(Variant, DateConversionWritesLocaleForm) {
    // The C locale writes the short date as MM/DD/YY.
    test::ScopedLocale c("C");
    EXPECT_EQ(Variant::Date(EncodeDate(2024, 1, 31)).ToText(), "01/31/24");
    // The time is added to the date as one number; at midnight, as above, only the date is
    // written.
    EXPECT_EQ(Variant::Date(EncodeDate(2024, 1, 31) + EncodeTime(13, 5, 9, 0)).ToText(),
              "01/31/24 13:05:09");
}

TEST(VarArray, OneDimensionWithBounds) {
    // Both bounds are inclusive: the indexes are 2, 3 and 4.
    Variant a = Variant::Array(2, 4);
    EXPECT_EQ(a.AsArray().DimCount(), 1);
    EXPECT_EQ(a.AsArray().LowBound(), 2);
    EXPECT_EQ(a.AsArray().HighBound(), 4);
    a[2] = 1;
    a[4] = "x";
    EXPECT_TRUE(a[3].IsEmpty());
    EXPECT_THROW(a[1], EVariantError);
    EXPECT_THROW(a[5], EVariantError);
    EXPECT_THROW(a.At(2, 0), EVariantError);

    Variant copy = a; // copies are independent values
    copy[2] = 99;
    EXPECT_EQ(a[2].ToInt(), 1);
    EXPECT_FALSE(copy == a);
}

TEST(VarArray, TwoDimensionsAndRedimOfTheLast) {
    // Bounds come in pairs, low then high: 0..1 by 0..0, two elements.
    Variant a = Variant::Array(0, 1, 0, 0);
    a.At(0, 0) = "srv1";
    a.At(1, 0) = 211;
    // Raises the high bound of the last dimension to 2, so two elements become six. Values must
    // stay at their index pair: if the last index runs fastest in storage, (1, 0) has to move from
    // position 1 to 3.
    a.AsArray().Redim(2);
    a.At(0, 2) = "srv3";
    EXPECT_EQ(a.AsArray().HighBound(2), 2);
    EXPECT_EQ(a.At(0, 0).ToText(), "srv1");
    EXPECT_EQ(a.At(1, 0).ToInt(), 211);
    EXPECT_TRUE(a.At(0, 1).IsEmpty());
    EXPECT_EQ(a.At(0, 2).ToText(), "srv3");
    EXPECT_THROW(a.At(2, 0), EVariantError);
    // Dimensions count from 1, so 2 is the last one here.
    EXPECT_THROW(a.AsArray().HighBound(3), EVariantError);
    EXPECT_THROW(a[0], EVariantError);          // two dimensions need two indexes
    EXPECT_THROW(Variant(1)[0], EVariantError); // not an array
}

TEST(VarArray, NestedArraysAndEquality) {
    Variant inner = Variant::ArrayOf({1, "a"});
    Variant outer = Variant::ArrayOf({inner, Variant::Null()});
    EXPECT_EQ(outer[0][1].ToText(), "a");
    // The two sides are built apart, so they are equal by content through both levels; Null equals
    // Null here, unlike in SQL.
    EXPECT_TRUE(outer == Variant::ArrayOf({Variant::ArrayOf({1, "a"}), Variant::Null()}));
    EXPECT_FALSE(Variant(1) == Variant(1.0)); // different kinds
    // An empty list still makes an array, of length 0, and not an Empty value.
    EXPECT_EQ(Variant::ArrayOf({}).AsArray().Length(), 0);
}

} // namespace
} // namespace vantor
