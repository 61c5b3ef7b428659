#include "Decimal.h"

#include "Errors.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vantor {

namespace {

// The powers of ten that doubles hold exactly, and those that 64 bits do.
constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::int64_t kWholeTens[] = {1,
                                       10,
                                       100,
                                       1000,
                                       10000,
                                       100000,
                                       1000000,
                                       10000000,
                                       100000000,
                                       1000000000,
                                       10000000000,
                                       100000000000,
                                       1000000000000,
                                       10000000000000,
                                       100000000000000,
                                       1000000000000000,
                                       10000000000000000,
                                       100000000000000000,
                                       1000000000000000000};

// The fifteen significant digits of a finite magnitude above zero, as a
// whole number, and the power of ten of the first of them: the magnitude's
// decimal is digits * 10^(exponent - 14).
void FifteenDigits(double magnitude, std::int64_t& digits, int& exponent) {
    char text[48];
    const char* const end =
        std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, 14).ptr;
    digits = 0;
    const char* p = text;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.')
            digits = digits * 10 + (*p - '0');
    exponent = 0;
    if (p < end) {
        ++p;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+')
            ++p;
        std::from_chars(p, end, exponent);
        if (negative)
            exponent = -exponent;
    }
}

// The digits of a magnitude with a point before the last `scale` of them
// ("140702" at 2: "1407.02"; "5" at 3: "0.005").
std::string PointedDigits(std::uint64_t magnitude, int scale, bool negative) {
    char digits[24];
    std::string text(digits, std::to_chars(digits, digits + sizeof digits, magnitude).ptr);
    if (scale > 0) {
        if (text.size() <= static_cast<std::size_t>(scale))
            text.insert(0, static_cast<std::size_t>(scale) + 1 - text.size(), '0');
        text.insert(text.size() - static_cast<std::size_t>(scale), 1, '.');
    }
    if (negative)
        text.insert(0, 1, '-');
    return text;
}

std::uint64_t Magnitude(std::int64_t units) {
    return units < 0 ? 0ull - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
}

} // namespace

bool ScaledDecimal(double value, int scale, std::int64_t& units) {
    if (!std::isfinite(value) || scale < 0 || scale > kMaxDecimalScale)
        return false;
    if (value == 0) {
        units = 0;
        return true;
    }
    const double magnitude = std::fabs(value);
    // Below 2^40 units the product lies within 2^-13 of the exact one, and
    // the fifteen-digit decimal within 6e-4 of the double: unless the
    // fraction is near one half, both round to the same whole number.
    const double scaled = magnitude * kTens[scale];
    if (scaled < 1099511627776.0) {
        const double whole = std::floor(scaled);
        const double fraction = scaled - whole;
        if (std::fabs(fraction - 0.5) > 1e-3) {
            const std::int64_t n = static_cast<std::int64_t>(whole) + (fraction > 0.5 ? 1 : 0);
            units = value < 0 ? -n : n;
            return true;
        }
    }
    // Otherwise from the fifteen digits themselves, as a decimal input
    // reads their text.
    std::int64_t digits = 0;
    int exponent = 0;
    FifteenDigits(magnitude, digits, exponent);
    const int shift = exponent - 14 + scale;
    std::int64_t n = 0;
    if (shift >= 0) {
        if (shift > 18 || digits > std::numeric_limits<std::int64_t>::max() / kWholeTens[shift])
            return false;
        n = digits * kWholeTens[shift];
    } else if (shift >= -18) {
        const std::int64_t unit = kWholeTens[-shift];
        n = digits / unit + (digits % unit * 2 >= unit ? 1 : 0);
    }
    units = value < 0 ? -n : n;
    return true;
}

double DecimalValue(std::int64_t units, int scale) {
    if (units == 0 || scale < 0 || scale > kMaxDecimalScale)
        return 0;
    const std::uint64_t magnitude = Magnitude(units);
    // Both exact, so the quotient is the double nearest to the decimal.
    if (magnitude < (1ull << 53))
        return static_cast<double>(units) / kTens[scale];
    const std::string text = PointedDigits(magnitude, scale, units < 0);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

double ColumnDecimal(double value, int scale) {
    std::int64_t units = 0;
    if (!ScaledDecimal(value, scale, units))
        return value;
    return DecimalValue(units, scale);
}

std::string DecimalText(double value) {
    if (!std::isfinite(value))
        throw EConvertError("Floating-point value cannot be written as a decimal");
    char text[400];
    if (value == std::trunc(value)) {
        if (std::fabs(value) < 9e18)
            return std::string(
                text, std::to_chars(text, text + sizeof text, static_cast<long long>(value)).ptr);
        return std::string(
            text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 0).ptr);
    }
    std::int64_t digits = 0;
    int exponent = 0;
    FifteenDigits(std::fabs(value), digits, exponent);
    char significant[24];
    std::string figures(significant,
                        std::to_chars(significant, significant + sizeof significant, digits).ptr);
    while (figures.size() > 1 && figures.back() == '0')
        figures.pop_back();
    std::string out = value < 0 ? "-" : "";
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += figures;
    } else {
        const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
        if (figures.size() <= whole) {
            out += figures;
            out.append(whole - figures.size(), '0');
        } else {
            out += figures.substr(0, whole) + "." + figures.substr(whole);
        }
    }
    return out;
}

std::string FixedDecimalText(double value, int decimals) {
    if (!std::isfinite(value))
        throw EConvertError("Floating-point value cannot be written as a decimal");
    const int places = decimals < 0 ? 0 : decimals > kMaxDecimalScale ? kMaxDecimalScale : decimals;
    std::int64_t units = 0;
    if (ScaledDecimal(value, places, units))
        return PointedDigits(Magnitude(units), places, units < 0);
    // Beyond 63 bits of units: as many digits as the double has.
    char text[400];
    return std::string(
        text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, places).ptr);
}

} // namespace vantor
