#include "JobParams.h"

#include "platform/Errors.h"
#include "platform/Text.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace vantor {

namespace {

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    Variant Document() {
        Skip();
        if (Peek() != '[')
            Fail("the job parameters must be a JSON array");
        Variant value = Value(0);
        Skip();
        if (pos_ != text_.size())
            Fail("unexpected text after the array");
        return value;
    }

private:
    [[noreturn]] void Fail(const std::string& why) const {
        throw EConvertError("Job parameters: " + why + " (at character " +
                            std::to_string(pos_ + 1) + ")");
    }
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void Skip() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }
    bool Literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }

    Variant Value(int depth) {
        if (depth > 64)
            Fail("arrays nested too deeply");
        Skip();
        const char c = Peek();
        if (c == '[')
            return Array(depth);
        if (c == '"')
            return Variant(String());
        if (c == '{')
            Fail("objects are not job parameters");
        if (Literal("true"))
            return Variant(true);
        if (Literal("false"))
            return Variant(false);
        if (Literal("null"))
            return Variant::Null();
        if (c == '-' || (c >= '0' && c <= '9'))
            return Number();
        Fail("unexpected character");
    }

    Variant Array(int depth) {
        ++pos_; // [
        std::vector<Variant> items;
        Skip();
        if (Peek() == ']') {
            ++pos_;
            return Variant::ArrayOf(std::move(items));
        }
        for (;;) {
            items.push_back(Value(depth + 1));
            Skip();
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() == ']') {
                ++pos_;
                return Variant::ArrayOf(std::move(items));
            }
            Fail("expected \",\" or \"]\"");
        }
    }

    Variant Number() {
        const std::size_t start = pos_;
        bool whole = true;
        if (Peek() == '-')
            ++pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c >= '0' && c <= '9') {
                ++pos_;
            } else if (c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') {
                whole = false;
                ++pos_;
            } else {
                break;
            }
        }
        const std::string_view number = text_.substr(start, pos_ - start);
        std::int64_t i = 0;
        if (whole && TextToInt(number, i) && i >= std::numeric_limits<std::int32_t>::min() &&
            i <= std::numeric_limits<std::int32_t>::max())
            return Variant(static_cast<std::int32_t>(i));
        double d = 0;
        if (!TextToFloat(number, d) || !std::isfinite(d))
            Fail("malformed number");
        return Variant(d);
    }

    void AppendUtf8(std::string& out, char32_t cp) {
        std::u16string one;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            one += static_cast<char16_t>(0xD800 + (cp >> 10));
            one += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            one += static_cast<char16_t>(cp);
        }
        out += Utf16ToUtf8(one);
    }

    unsigned Hex4() {
        if (pos_ + 4 > text_.size())
            Fail("short \\u escape");
        unsigned value = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = text_[pos_++];
            value <<= 4;
            if (h >= '0' && h <= '9')
                value |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f')
                value |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                value |= static_cast<unsigned>(h - 'A' + 10);
            else
                Fail("bad \\u escape");
        }
        return value;
    }

    std::string String() {
        ++pos_; // "
        std::string out;
        for (;;) {
            if (pos_ >= text_.size())
                Fail("unterminated string");
            const char c = text_[pos_++];
            if (c == '"')
                break;
            if (static_cast<unsigned char>(c) < 0x20)
                Fail("control character in string");
            if (c != '\\') {
                out += c;
                continue;
            }
            const char e = pos_ < text_.size() ? text_[pos_++] : '\0';
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                char32_t cp = Hex4();
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (!Literal("\\u"))
                        Fail("unpaired surrogate");
                    const unsigned low = Hex4();
                    if (low < 0xDC00 || low > 0xDFFF)
                        Fail("unpaired surrogate");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    Fail("unpaired surrogate");
                }
                AppendUtf8(out, cp);
                break;
            }
            default:
                Fail("bad escape");
            }
        }
        if (!IsValidUtf8(out))
            Fail("string is not valid UTF-8");
        return out;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

Variant ParseJobParams(std::string_view json) {
    return Parser(json).Document();
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

} // namespace vantor
