/*
 * Trims, folds, splits, checks, escapes and converts text held as bytes, mostly UTF-8.
 * Utf8SequenceLength is the single judge of what is valid UTF-8: checking, repairing and
 * character-by-character conversion all step through the text by its result. Text for a log passes
 * through AppendHtmlCharset, which repairs it first and then converts it only for the Chinese
 * double-byte charsets. A conversion that cannot be done raises EConvertError, and the locale is
 * asked afresh on each call.
 */
#include "Text.h"

#include "Errors.h"

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <memory>

namespace vantor {

namespace {

// Control characters, the zero byte included, count as blank. Without the unsigned cast, UTF-8
// bytes from 0x80 up would be negative where char is signed and would be trimmed away.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// Eight bytes at a time: the log converts and escapes every statement it
// traces, and most of those bytes are plain ASCII.
constexpr std::uint64_t kEachByte = 0x0101010101010101ull;
// The top bit of each byte, which is set exactly in the bytes that are not ASCII.
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Copied with memcpy because the text may start at any alignment. The caller makes sure that eight
// bytes remain. Byte order does not matter, since the tests only ask whether some byte matches.
std::uint64_t Word(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Whether one of the word's bytes is `byte`.
bool HasByte(std::uint64_t word, unsigned char byte) {
    // The XOR turns a matching byte into 0. Subtracting 1 then gives 0xFF, whose top bit survives
    // the masks, while ~x drops bytes that had the top bit already. A borrow can mark the byte
    // above a match too, but it starts only at a real match, so the yes or no is exact.
    const std::uint64_t x = word ^ (kEachByte * byte);
    return ((x - kEachByte) & ~x & kHighBits) != 0;
}

// The length of the text's leading run of ASCII bytes.
std::size_t AsciiPrefix(std::string_view text) {
    std::size_t i = 0;
    while (i + 8 <= text.size() && (Word(text.data() + i) & kHighBits) == 0)
        i += 8;
    // Finds the exact end inside the word that stopped the loop above, or in the last few bytes.
    // If byte 9 of 12 is the first beyond ASCII, the words reach 8 and this loop stops at 9.
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80)
        ++i;
    return i;
}

// ASCII letters only, whatever the locale, so the bytes of a multi-byte UTF-8 character are never
// altered.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Owns one iconv conversion descriptor.
class IconvHandle {
public:
    // iconv_open takes the target charset first. When the constructor throws, the destructor does
    // not run, so iconv_close is not given the invalid descriptor.
    IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw EConvertError(std::string("No conversion from ") + from + " to " + to);
    }
    ~IconvHandle() { iconv_close(cd_); }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Decides for both the plain and the HTML output whether text is converted at all; under any other
// charset it stays UTF-8.
bool IsChineseDoubleByte(std::string_view charset) {
    std::string c = UpperCase(charset);
    return c == "GBK" || c == "GB2312" || c == "GB18030" || c == "BIG5" || c == "BIG5-HKSCS" ||
           c == "CP936" || c == "CP950" || c == "EUC-CN";
}

} // namespace

std::string Trim(std::string_view text) {
    // TrimLeft views the temporary made by TrimRight, which lives until the end of this statement.
    return TrimLeft(TrimRight(text));
}

std::string TrimLeft(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    return std::string(text.substr(i));
}

std::string TrimRight(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && IsBlank(text[n - 1]))
        --n;
    return std::string(text.substr(0, n));
}

std::string UpperCase(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        c = Upper(c);
    return s;
}

std::string LowerCase(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        c = Lower(c);
    return s;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

// Folds case as SameText does, so names that are equal there hash alike.
std::size_t CaseInsensitiveHash::operator()(std::string_view text) const {
    // FNV-1a over the upper-cased bytes.
    std::size_t hash = 14695981039346656037ull;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(Upper(c));
        hash *= 1099511628211ull;
    }
    return hash;
}

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        char x = Upper(a[i]), y = Upper(b[i]);
        // Compared as unsigned bytes, so that the order is the same whether char is signed or not,
        // with ASCII before everything else.
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    // When one text is the beginning of the other, the shorter sorts first: "ab" before "ABC".
    return a.size() < b.size();
}

bool IsPlainName(std::string_view name) {
    if (name.empty())
        return false;
    for (char c : name)
        if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') &&
            c != '_')
            return false;
    return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    // substr stops at the end of a short text, which then differs from the prefix in length.
    return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Gives the byte count of the character at i, or 0 when no valid one starts there. i must lie
// inside the text. Callers must handle 0 themselves, as adding it to an index would not move on.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t len;
    char32_t cp;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > text.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char d = static_cast<unsigned char>(text[i + k]);
        if ((d & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E4 BD A0 starts with 4, becomes 0x13D and ends as
        // U+4F60.
        cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses values written longer than needed (C0 80 for zero), surrogates, which belong to
    // UTF-16 only, and values above the Unicode range.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return len;
}

// CR LF, a lone CR and a lone LF each end a line. Empty lines inside the text are kept, but a
// break at the very end adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        // The last line gets its break too. SplitLines undoes this as long as no line contains a
        // break of its own.
        text += "\r\n";
    }
    return text;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = Utf8SequenceLength(text, i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

std::string ReplaceInvalidUtf8(std::string_view text) {
    // Most texts are ASCII: those are copied as they are, in one piece.
    const std::size_t ascii = AsciiPrefix(text);
    if (ascii == text.size())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    out.append(text.substr(0, ascii));
    for (std::size_t i = ascii; i < text.size();) {
        const std::size_t len = Utf8SequenceLength(text, i);
        if (len == 0) {
            // The UTF-8 form of U+FFFD. Only one byte is skipped, so a good character right after
            // a broken one is kept: E4 BD followed by "a" gives two marks and "a".
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string EscapeHtml(std::string_view text) {
    std::string out;
    AppendEscapedHtml(out, text);
    return out;
}

void AppendEscapedHtml(std::string& out, std::string_view text) {
    const std::size_t size = out.size();
    // Makes room for the worst case, then cuts back to the end that WriteEscapedHtml returns. The
    // growth factor has to cover the longest entity, &quot;, which is six bytes for one.
    out.resize(size + kEscapedHtmlGrowth * text.size());
    out.resize(static_cast<std::size_t>(WriteEscapedHtml(out.data() + size, text) - out.data()));
}

// Writes no terminating zero and returns the position after the last byte written. The caller
// provides the room, and text must not overlap it.
char* WriteEscapedHtml(char* out, std::string_view text) {
    // Copied a run of plain characters at a time, and words of eight plain
    // bytes passed over whole: a run log escapes every statement it traces.
    auto plain = [](std::uint64_t word) {
        return !HasByte(word, '<') && !HasByte(word, '>') && !HasByte(word, '&') &&
               !HasByte(word, '"');
    };
    auto copy = [&out](std::string_view part) {
        std::memcpy(out, part.data(), part.size());
        out += part.size();
    };
    std::size_t i = 0;
    if (text.size() >= 8) {
        while (i + 8 <= text.size() && plain(Word(text.data() + i)))
            i += 8;
        // The last bytes as the text's last word, read over bytes already
        // seen: one test instead of one per byte.
        if (i + 8 > text.size() &&
            (i == text.size() || plain(Word(text.data() + text.size() - 8)))) {
            // Nothing has been written until here. An 11-byte text arrives after two tests, on
            // bytes 0 to 7 and on bytes 3 to 10.
            copy(text);
            return out;
        }
    } else {
        // Most traced values are shorter than a word: copied byte by byte
        // as they are checked.
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '<' || c == '>' || c == '&' || c == '"')
                break;
            *out++ = c;
        }
        if (i == text.size())
            return out;
        // The plain beginning is already written, so it is taken off the text lest the loop below
        // write it again.
        text.remove_prefix(i);
        i = 0;
    }
    // The first byte not yet written; what lies between it and i is plain. For a long text i may
    // already be ahead while from is 0, because the pass above only tested.
    std::size_t from = 0;
    while (i < text.size()) {
        if (i + 8 <= text.size() && plain(Word(text.data() + i))) {
            i += 8;
            continue;
        }
        std::string_view entity;
        switch (text[i]) {
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        case '&':
            entity = "&amp;";
            break;
        case '"':
            entity = "&quot;";
            break;
        default:
            ++i;
            continue;
        }
        // Writes the pending plain run, then the entity. For "a<b" the short path has written "a",
        // the run here is empty, "&lt;" follows, and the copy after the loop adds "b".
        copy(text.substr(from, i - from));
        copy(entity);
        from = ++i;
    }
    copy(text.substr(from));
    return out;
}

// The byte-order mark alone picks the encoding. Bytes without a mark are returned as they are,
// unchecked, while an unpaired surrogate in UTF-16 raises EConvertError.
std::string DecodeTextFile(std::string_view bytes) {
    auto wide = [&](bool bigEndian) {
        std::u16string units;
        units.reserve(bytes.size() / 2);
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const unsigned char a = static_cast<unsigned char>(bytes[i]);
            const unsigned char b = static_cast<unsigned char>(bytes[i + 1]);
            // Behind the mark FF FE the bytes 60 4F make the unit 0x4F60; behind FE FF the same
            // character is stored as 4F 60.
            units += static_cast<char16_t>(bigEndian ? (a << 8) | b : a | (b << 8));
        }
        return Utf16ToUtf8(units);
    };
    if (StartsWith(bytes, "\xFF\xFE"))
        return wide(false);
    if (StartsWith(bytes, "\xFE\xFF"))
        return wide(true);
    if (StartsWith(bytes, "\xEF\xBB\xBF"))
        return std::string(bytes.substr(3));
    return std::string(bytes);
}

std::u16string Utf8ToUtf16(std::string_view text) {
    // Service arguments and answers are mostly ASCII: unit by unit.
    std::size_t i = AsciiPrefix(text);
    if (i == text.size())
        return std::u16string(text.begin(), text.end());
    // Checking the rest first lets the loop below read continuation bytes without bounds tests and
    // take any other lead byte as the start of four.
    if (!IsValidUtf8(text.substr(i)))
        throw EConvertError("Text is not valid UTF-8");
    std::u16string out(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(i));
    out.reserve(text.size());
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp;
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            // Beyond 16 bits a character becomes two units of ten bits each: U+1F600 leaves
            // 0xF600, which splits into 0x3D and 0x200 and gives D83D DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::size_t ascii = 0;
    while (ascii < text.size() && text[ascii] < 0x80)
        ++ascii;
    std::string out(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(ascii));
    out.reserve(text.size());
    for (std::size_t i = ascii; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate counts only with a low one right after it; the two are joined below
            // and the extra step of i passes the second.
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                throw EConvertError("Unpaired surrogate in UTF-16 text");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            throw EConvertError("Unpaired surrogate in UTF-16 text");
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // Two bytes hold five and six bits: U+00E9 becomes C3 A9. The longer forms below split
            // the value the same way.
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string ConvertCharset(std::string_view text, const char* from, const char* to) {
    IconvHandle cd(to, from);
    std::string out;
    out.resize(text.size() * 4 + 16);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0) {
        // iconv moves both pointers and lowers both counts as it goes, so after a full buffer the
        // next call resumes where this one stopped.
        std::size_t rc = iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft);
        if (rc != static_cast<std::size_t>(-1))
            continue;
        if (errno == E2BIG) {
            // resize may move the storage, so the write position is worked out again from the
            // bytes already used.
            std::size_t used = out.size() - outLeft;
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        // Input that is malformed, cut short or has no counterpart in the target ends the whole
        // conversion; ConvertEachCharacter relies on this to find out that it must go character by
        // character.
        throw EConvertError(std::string("Text cannot be converted from ") + from + " to " + to);
    }
    out.resize(out.size() - outLeft);
    return out;
}

std::string LocaleCharset() {
    // Follows the LC_CTYPE locale in force, which is "C" until the program calls setlocale.
    const char* codeset = nl_langinfo(CODESET);
    return codeset ? codeset : "";
}

// A Chinese locale name wins over the charset, so "zh_CN.UTF-8" gives 936 and not 65001. An
// unknown charset gives 0.
int CodePageForLocale(std::string_view localeName, std::string_view charset) {
    std::string lang = LowerCase(localeName.substr(0, localeName.find_first_of(".@")));
    if (lang == "zh_cn" || lang == "zh_sg")
        return 936;
    if (lang == "zh_tw" || lang == "zh_hk" || lang == "zh_mo")
        return 950;
    std::string c = UpperCase(charset);
    if (c == "UTF-8" || c == "UTF8")
        return 65001;
    if (c == "ISO-8859-1" || c == "ISO8859-1" || c == "CP1252" || c == "WINDOWS-1252")
        return 1252;
    if (c == "GBK" || c == "GB2312" || c == "GB18030" || c == "CP936" || c == "EUC-CN")
        return 936;
    if (c == "BIG5" || c == "BIG5-HKSCS" || c == "CP950")
        return 950;
    if (c == "ANSI_X3.4-1968" || c == "ASCII" || c == "US-ASCII")
        return 20127;
    if (c == "ISO-8859-15")
        return 28605;
    if (c == "SHIFT_JIS" || c == "CP932")
        return 932;
    if (c == "EUC-KR" || c == "CP949")
        return 949;
    return 0;
}

int SystemCodePage() {
    // A null locale only asks for the current name and changes nothing.
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    return CodePageForLocale(name ? name : "C", LocaleCharset());
}

namespace {

// utf8 converted to charset; a character the charset cannot hold is written
// as substitute(code point) instead, so the result is wholly in charset.
template <class Substitute>
std::string ConvertEachCharacter(const std::string& utf8, const std::string& charset,
                                 Substitute substitute) {
    // Converts the text in one go when it can; only a failure leads to the slower loop. A charset
    // iconv does not know fails again below, outside the try, and reaches the caller.
    try {
        return ConvertCharset(utf8, "UTF-8", charset.c_str());
    } catch (const EConvertError&) {
    }
    IconvHandle cd(charset.c_str(), "UTF-8");
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        // The text must be valid UTF-8: a length of 0 would keep the loop in place. Both callers
        // run ReplaceInvalidUtf8 first.
        const std::size_t len = Utf8SequenceLength(utf8, i);
        char* in = const_cast<char*>(utf8.data() + i);
        std::size_t inLeft = len;
        char buffer[16];
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        if (iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) {
            out.append(buffer, sizeof buffer - outLeft);
        } else {
            // Puts the descriptor back into its initial state, so the failed character does not
            // affect the next one.
            iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
            const std::u16string unit = Utf8ToUtf16(utf8.substr(i, len));
            char32_t cp = unit[0];
            // Two units are a surrogate pair, joined again so that substitute gets the full code
            // point.
            if (unit.size() == 2)
                cp = 0x10000 + ((cp - 0xD800) << 10) + (unit[1] - 0xDC00);
            out += substitute(cp);
        }
        i += len;
    }
    return out;
}

} // namespace

std::string ToLocaleCharset(std::string_view utf8) {
    const std::string charset = LocaleCharset();
    if (!IsChineseDoubleByte(charset))
        return std::string(utf8);
    // As the ANSI conversion of the original platform does: what the code
    // page cannot hold becomes "?", and the file stays in one charset.
    return ConvertEachCharacter(ReplaceInvalidUtf8(utf8), charset,
                                [](char32_t) { return std::string("?"); });
}

std::string HtmlCharsetName() {
    const std::string charset = LocaleCharset();
    // The same test as in AppendHtmlCharset, so the charset named in a page matches its bytes.
    // Change both together.
    return IsChineseDoubleByte(charset) ? charset : "UTF-8";
}

std::string ToHtmlCharset(std::string_view utf8) {
    return ToHtmlCharset(utf8, LocaleCharset());
}

std::string ToHtmlCharset(std::string_view utf8, std::string_view charsetName) {
    std::string out;
    AppendHtmlCharset(out, utf8, charsetName);
    return out;
}

// Markup has to be escaped before this call: escaping afterwards would turn the "&" of a character
// reference into "&amp;".
void AppendHtmlCharset(std::string& out, std::string_view utf8, std::string_view charsetName) {
    // ASCII is the same in every charset a log is written in.
    if (AsciiPrefix(utf8) == utf8.size()) {
        out.append(utf8);
        return;
    }
    const std::string text = ReplaceInvalidUtf8(utf8);
    if (!IsChineseDoubleByte(charsetName)) {
        out += text;
        return;
    }
    // A numeric character reference shows in a browser as the character.
    out += ConvertEachCharacter(text, std::string(charsetName), [](char32_t cp) {
        // GBK has no U+1F600, for example, so the log gets "&#128512;".
        return "&#" + std::to_string(static_cast<std::uint32_t>(cp)) + ";";
    });
}

} // namespace vantor
