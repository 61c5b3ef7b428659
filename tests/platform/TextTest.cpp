/*
 * Checks the text helpers against outputs written out byte for byte: trimming, UTF-8 and UTF-16,
 * named charsets, code pages, text-file decoding and HTML escaping. Strict conversions throw
 * EConvertError on input they cannot convert, while those that prepare text for output put a
 * substitute in its place. Cases that depend on the current locale set it through
 * test::ScopedLocale and assert Ok() before they compare anything.
 */
#include "platform/Text.h"
#include "platform/Errors.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
    // GB2312 has no euro sign, and this conversion throws where ToLocaleCharset would write "?".
    EXPECT_THROW(ConvertCharset("€", "UTF-8", "GB2312"), EConvertError);
    EXPECT_THROW(ConvertCharset("x", "UTF-8", "NO-SUCH-CHARSET"), EConvertError);
}

TEST(Text, CodePageFromLocale) {
    // For Chinese locales the region decides, even under UTF-8: zh_CN.UTF-8 gives 936 and
    // zh_TW.UTF-8 gives 950. The other rows follow the charset, so en_US.UTF-8 gives 65001, and
    // KOI8-R, which has no page here, gives 0.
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
    // Under C the code page is 20127 (ASCII), yet 中 is kept as UTF-8 and not turned into "?".
    const struct {
        const char* locale;
        int codePage;
        const char* written;
    } locales[] = {
        {"C", 20127, "中"},
        {"zh_CN.GBK", 936, "\xD6\xD0"},
        {"zh_TW.BIG5", 950, "\xA4\xA4"},
        {"zh_CN.UTF-8", 936, "中"},
    };
    for (const auto& c : locales) {
        test::ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.Ok()) << c.locale;
        EXPECT_EQ(SystemCodePage(), c.codePage) << c.locale;
        EXPECT_EQ(ToLocaleCharset("中"), c.written) << c.locale;
    }
    // What a code page cannot hold becomes "?": one file, one charset.
    test::ScopedLocale big5("zh_TW.BIG5");
    // 汉 is a simplified form missing from BIG5: its three UTF-8 bytes become a single "?", and 中
    // follows as A4 A4.
    EXPECT_EQ(ToLocaleCharset("汉中"), "?\xA4\xA4");
}

TEST(Text, BrokenBytesAndMarkup) {
    // E4 B8 is 中 (E4 B8 AD) cut short, and each of the two bytes gets its own U+FFFD. The input
    // literal is split after \xFF because "b" is a hex digit and would join the escape.
    EXPECT_EQ(ReplaceInvalidUtf8("a\xFF"
                                 "b中\xE4\xB8"),
              "a\uFFFD"
              "b中\uFFFD\uFFFD");
    EXPECT_EQ(ReplaceInvalidUtf8("\xC0\xAF"), "\uFFFD\uFFFD"); // overlong
    // The apostrophe stays as it is, so the result fits double-quoted attributes but not
    // single-quoted ones.
    EXPECT_EQ(EscapeHtml("</PRE><img onerror=\"x\"> & 'it'"),
              "&lt;/PRE&gt;&lt;img onerror=&quot;x&quot;&gt; &amp; 'it'");
    // Text files: UTF-16 either way round, with a mark, and UTF-8 with one.
    EXPECT_EQ(DecodeTextFile(std::string("\xFF\xFEk\0=\0\x2D\x4E", 8)), "k=中");
    // The length is passed because the bytes contain NULs, at which a plain literal would end.
    // Here the high byte comes first: U+4E2D is 4E 2D.
    EXPECT_EQ(DecodeTextFile(std::string("\xFE\xFF\0k\0=\x4E\x2D", 8)), "k=中");
    EXPECT_EQ(DecodeTextFile("\xEF\xBB\xBFk=v"), "k=v");
    EXPECT_EQ(DecodeTextFile("k=v"), "k=v");
    EXPECT_THROW(DecodeTextFile(std::string("\xFF\xFE\x00\xD8", 4)), EConvertError);
}

TEST(Text, EscapingAndCharsetsSeeEveryPositionOfALongText) {
    // The scans pass over eight plain bytes at a time: one markup character
    // or one non-ASCII byte at any position of a longer text must still be
    // found, and the bytes around it kept.
    const std::string plain = "SELECT 'x', y FROM T1 WHERE";
    // The plain text has 27 bytes, three words of eight and three left over; the position runs up
    // to 27 so that the insertion also falls after the last byte.
    for (std::size_t at = 0; at <= plain.size(); ++at) {
        for (const auto& [inserted, escaped] : std::vector<std::pair<std::string, std::string>>{
                 {"<", "&lt;"}, {">", "&gt;"}, {"&", "&amp;"}, {"\"", "&quot;"}, {"'", "'"}}) {
            std::string text = plain, expected = plain;
            text.insert(at, inserted);
            expected.insert(at, escaped);
            EXPECT_EQ(EscapeHtml(text), expected) << at << inserted;
        }
        std::string broken = plain, replaced = plain, chinese = plain;
        broken.insert(at, "\xFF");
        replaced.insert(at, "\uFFFD");
        chinese.insert(at, "中");
        EXPECT_EQ(ReplaceInvalidUtf8(broken), replaced) << at;
        EXPECT_EQ(ToHtmlCharset(broken, "UTF-8"), replaced) << at;
        EXPECT_EQ(ToHtmlCharset(chinese, "UTF-8"), chinese) << at;
        std::string appended = "kept:";
        AppendHtmlCharset(appended, broken, "UTF-8");
        EXPECT_EQ(appended, "kept:" + replaced) << at;
    }
    // Texts shorter than a word, and the short ends of longer ones.
    const std::string markup = "a<b>c&d\"e f<";
    // Takes every substring of the 12 characters, empty ones included; from may equal the size,
    // where substr still gives an empty string.
    for (std::size_t from = 0; from <= markup.size(); ++from) {
        for (std::size_t length = 0; from + length <= markup.size(); ++length) {
            std::string expected;
            for (const char c : markup.substr(from, length))
                expected += c == '<'   ? "&lt;"
                            : c == '>' ? "&gt;"
                            : c == '&' ? "&amp;"
                            : c == '"' ? "&quot;"
                                       : std::string(1, c);
            std::string out = "x";
            // The view has no NUL at its end: for "a" the next byte in memory is "<", which must
            // not be read.
            AppendEscapedHtml(out, std::string_view(markup).substr(from, length));
            EXPECT_EQ(out, "x" + expected) << from << " " << length;
        }
    }
}

TEST(Text, HtmlTextIsWholeInTheCharsetItDeclares) {
    // Simplified and traditional characters, the euro sign, a broken byte.
    const std::string text = "汉漢€\xFF";
    const struct {
        const char* locale;
        const char* charset;
        std::string written;
    } cases[] = {
        {"C", "UTF-8", "汉漢€\uFFFD"},
        {"zh_CN.UTF-8", "UTF-8", "汉漢€\uFFFD"},
        // GBK holds both hanzi and the euro sign, not U+FFFD.
        {"zh_CN.GBK", "GBK", "\xBA\xBA\x9D\x68\x80&#65533;"},
        // BIG5 holds only the traditional form.
        {"zh_TW.BIG5", "BIG5", "&#27721;\xBA\x7E\xA3\xE1&#65533;"},
    };
    for (const auto& c : cases) {
        test::ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.Ok()) << c.locale;
        EXPECT_EQ(HtmlCharsetName(), c.charset) << c.locale;
        // The broken byte counts as U+FFFD, and a character the charset lacks becomes a decimal
        // reference instead of "?": 汉 is U+6C49, hence 27721 under BIG5.
        EXPECT_EQ(ToHtmlCharset(text), c.written) << c.locale;
    }
}

} // namespace
} // namespace vantor
