#include "platform/Text.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(Text, TrimAndCase) {
    EXPECT_EQ(Trim("  a b \t\r\n"), "a b");
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a "), "  a");
    EXPECT_EQ(UpperCase("abc中"), "ABC中");
    EXPECT_TRUE(SameText("Software\\QVR", "SOFTWARE\\qvr"));
    EXPECT_FALSE(SameText("a", "ab"));
}

TEST(Text, Utf16RoundTripAndMalformedInput) {
    const std::string text = "a中𝄞z";
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
    EXPECT_EQ(Utf8ToUtf16(text).size(), 5u); // the clef takes a surrogate pair
    EXPECT_THROW(Utf8ToUtf16("\xC3"), EConvertError);
    EXPECT_THROW(Utf8ToUtf16("\xC0\xAF"), EConvertError); // overlong
    EXPECT_THROW(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), EConvertError);
}

TEST(Text, IconvConversions) {
    EXPECT_EQ(ConvertCharset("中文", "UTF-8", "GBK"), "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(ConvertCharset("\xD6\xD0\xCE\xC4", "GBK", "UTF-8"), "中文");
    EXPECT_EQ(ConvertCharset("中文", "UTF-8", "BIG5"), "\xA4\xA4\xA4\xE5");
    EXPECT_THROW(ConvertCharset("€", "UTF-8", "GB2312"), EConvertError);
    EXPECT_THROW(ConvertCharset("x", "UTF-8", "NO-SUCH-CHARSET"), EConvertError);
}

TEST(Text, CodePageFromLocale) {
    const struct {
        const char* locale;
        const char* charset;
        int codePage;
    } cases[] = {
        {"zh_CN.UTF-8", "UTF-8", 936}, {"zh_SG.GBK", "GBK", 936},
        {"zh_TW.UTF-8", "UTF-8", 950}, {"zh_HK.BIG5-HKSCS", "BIG5-HKSCS", 950},
        {"zh_MO", "UTF-8", 950},       {"en_US.UTF-8", "UTF-8", 65001},
        {"de_DE", "ISO-8859-1", 1252}, {"C", "ANSI_X3.4-1968", 20127},
        {"xx_YY.KOI8-R", "KOI8-R", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodePageForLocale(c.locale, c.charset), c.codePage) << c.locale;
    // Tests run in the C locale.
    EXPECT_EQ(SystemCodePage(), 20127);
    EXPECT_EQ(ToLocaleCharset("中"), "中");
}

} // namespace
} // namespace vantor
