/*
 * Converts passwords to and from hexadecimal text, rotating each byte by its position. EncodeSQLSa
 * rotates right and DecodeSQLSa rotates left by the same amount, so both must count positions from
 * one and reduce them modulo eight; a change to one side alone makes stored passwords unreadable.
 */
#include "Password.h"

#include "AlertLog.h"
#include "platform/Errors.h"

#include <cstdint>

namespace vantor {

namespace {

std::uint8_t RotateRight(std::uint8_t b, unsigned k) {
    k %= 8;
    return k == 0 ? b : static_cast<std::uint8_t>((b >> k) | (b << (8 - k)));
}

std::uint8_t RotateLeft(std::uint8_t b, unsigned k) {
    k %= 8;
    return k == 0 ? b : static_cast<std::uint8_t>((b << k) | (b >> (8 - k)));
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::string EncodeSQLSa(std::string_view plain) {
    if (plain.empty())
        plain = kEmptyPasswordMarker;
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(plain.size() * 2);
    // In first place "A" (0x41) is rotated right by one to 0xA0 and written "A0"; every eighth
    // byte keeps its value.
    for (std::size_t i = 1; i <= plain.size(); ++i) {
        std::uint8_t b =
            RotateRight(static_cast<std::uint8_t>(plain[i - 1]), static_cast<unsigned>(i % 8));
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::string DecodeSQLSa(std::string_view scrambled) {
    std::string result;
    // Only whole pairs are read, so an odd last digit is ignored and an empty input gives an empty
    // result.
    for (std::size_t a = 1; 2 * a <= scrambled.size(); ++a) {
        const char hi = scrambled[2 * a - 2], lo = scrambled[2 * a - 1];
        if (HexDigit(hi) < 0 || HexDigit(lo) < 0) {
            const EConvertError error("'" + std::string{hi, lo} +
                                      "' is not a valid hexadecimal number");
            // The procedure name is passed in scrambled form, so that is how it appears in the
            // alert heading. The bytes decoded so far are dropped.
            LogException(&error, EncodeSQLSa("DecodeSQLSa"), "解析 Sa 时发生错误!");
            return kPasswordErrorMarker;
        }
        const auto value = static_cast<std::uint8_t>(HexDigit(hi) * 16 + HexDigit(lo));
        result += static_cast<char>(RotateLeft(value, static_cast<unsigned>(a % 8)));
    }
    return result == kEmptyPasswordMarker ? std::string() : result;
}

} // namespace vantor
