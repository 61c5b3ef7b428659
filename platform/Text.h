// Text helpers.  Narrow text is UTF-8 inside the system; searching UTF-8
// bytes never matches inside a multi-byte character, so plain byte searches
// are the multi-byte aware searches the system needs.  UTF-16 appears only at
// the host boundary and in automation arguments; other charsets only in files
// written in the locale's charset.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantor {

// Blanks and control characters (everything up to and including ' ') are
// removed from the ends.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// ASCII letter case only; other bytes are kept.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);

struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

// For unordered containers keyed by names in any letter case, looked up
// without copying the name.
struct CaseInsensitiveHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const;
};
struct CaseInsensitiveEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return SameText(a, b); }
};

bool StartsWith(std::string_view text, std::string_view prefix);
// A name that may stand in a statement text unquoted: not empty, ASCII
// letters, digits and "_" only.
bool IsPlainName(std::string_view name);
bool EndsWith(std::string_view text, std::string_view suffix);

// The lines of a text as a string list reads them: broken at CR LF, CR or
// LF, a break at the very end adding no empty line.  JoinLines writes each
// line followed by CR LF.
std::vector<std::string> SplitLines(std::string_view text);
std::string JoinLines(const std::vector<std::string>& lines);

bool IsValidUtf8(std::string_view text);
// The length of the well-formed UTF-8 sequence starting at text[i], or 0 when
// the bytes there are not one (overlong forms, surrogates and values above
// U+10FFFF included).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);
// The text with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD; the well-formed parts are kept as they are.
std::string ReplaceInvalidUtf8(std::string_view text);
// "<", ">", "&" and the double quote as HTML character references, so that
// the text shows as written inside an HTML page (as element content; the
// single quote, frequent in statement traces, is inert there and kept).
std::string EscapeHtml(std::string_view text);
// EscapeHtml's text appended to `out`.
void AppendEscapedHtml(std::string& out, std::string_view text);
// EscapeHtml's text written at out, which has room for kEscapedHtmlGrowth
// bytes for each byte of text; returns the end.
constexpr std::size_t kEscapedHtmlGrowth = 6;
char* WriteEscapedHtml(char* out, std::string_view text);
// The text of a text file as UTF-8: a UTF-16 file (little- or big-endian,
// with its byte-order mark) is converted, a UTF-8 byte-order mark removed,
// anything else kept.  Raises EConvertError for malformed UTF-16.
std::string DecodeTextFile(std::string_view bytes);
// Raise EConvertError on malformed input.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Converts between charsets with iconv; raises EConvertError on a character
// the target cannot hold or on malformed input.
std::string ConvertCharset(std::string_view text, const char* from, const char* to);

// The charset of the process locale (LC_CTYPE), as nl_langinfo names it.
std::string LocaleCharset();

// The Windows code page that stands for a locale: zh_CN and zh_SG give 936,
// zh_TW, zh_HK and zh_MO give 950, any other locale the code page of its
// charset (65001 for UTF-8, 1252 for Latin-1, 936 for GBK, 950 for BIG5,
// 20127 for ASCII, 0 when unknown).
int CodePageForLocale(std::string_view localeName, std::string_view charset);
// The system ANSI code page of this process (from LC_CTYPE).
int SystemCodePage();

// Text written to files "in the ANSI code page": converted from UTF-8 to the
// locale's charset where that is a Chinese double-byte charset, else kept.
// Characters the charset cannot hold become "?", bytes that are not UTF-8
// U+FFFD (or "?"), so a file never mixes two charsets.
std::string ToLocaleCharset(std::string_view utf8);

// The charset ToHtmlCharset writes, as an HTML page declares it: the
// locale's when that is a Chinese double-byte charset, else "UTF-8".
std::string HtmlCharsetName();
// Text for an HTML file in HtmlCharsetName(): characters that charset cannot
// hold become numeric character references ("&#28450;"), bytes that are not
// UTF-8 become U+FFFD, so the whole file is in the charset it declares.
std::string ToHtmlCharset(std::string_view utf8);
// The same for a charset named by the caller: a log keeps the one it
// declared at its start.
std::string ToHtmlCharset(std::string_view utf8, std::string_view charset);
// ToHtmlCharset's text appended to `out`.
void AppendHtmlCharset(std::string& out, std::string_view utf8, std::string_view charset);

} // namespace vantor
