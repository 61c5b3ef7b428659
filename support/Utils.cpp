#include "Utils.h"

#include "platform/Errors.h"
#include "platform/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace vantor {

namespace {

std::string ToFixed(double value, int digits) {
    char buffer[1600];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    if (r.ec != std::errc())
        throw EConvertError("Floating-point value cannot be written as text");
    return std::string(buffer, r.ptr);
}

// Adds one unit in the last digit of a fixed-notation text, away from zero.
std::string IncrementMagnitude(std::string text) {
    int i = static_cast<int>(text.size()) - 1;
    for (; i >= 0; --i) {
        char& c = text[static_cast<std::size_t>(i)];
        if (c == '.')
            continue;
        if (c == '-')
            break;
        if (c == '9') {
            c = '0';
            continue;
        }
        ++c;
        return text;
    }
    text.insert(static_cast<std::size_t>(i + 1), "1");
    return text;
}

// "%.*f" with decimal rounding half away from zero.  The C library rounds an
// exact tie to even, so a tie is found in the exact expansion and settled by
// hand.
std::string FormatFixedHalfAway(double value, int digits) {
    std::string longer = ToFixed(value, digits + 1);
    if (longer.back() == '5') {
        std::string exact = ToFixed(value, digits + 1 + 1100);
        bool tie = std::all_of(exact.begin() + static_cast<std::ptrdiff_t>(longer.size()),
                               exact.end(), [](char c) { return c == '0'; });
        if (tie) {
            longer.pop_back();
            if (longer.back() == '.')
                longer.pop_back();
            return IncrementMagnitude(longer);
        }
    }
    return ToFixed(value, digits);
}

// The powers of ten that doubles hold exactly.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// value rounded half away from zero at digits decimals, as the decimal text
// of FormatFixedHalfAway reads back, where that can be told without the
// text: |value| * 10^digits below 2^40 lies within 2^-13 of the exact
// product, so unless its fraction is near one half the rounding direction
// is certain, and the rounded whole number divided by the exact power of ten
// is the double nearest to the decimal result.
std::optional<double> RoundHalfAwayQuickly(double value, int digits) {
    const double scale = kPowersOfTen[digits];
    const double scaled = std::fabs(value) * scale;
    if (!(scaled < 1099511627776.0))
        return std::nullopt;
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    if (std::fabs(fraction - 0.5) <= 1e-3)
        return std::nullopt;
    return std::copysign(fraction > 0.5 ? whole + 1 : whole, value) / scale;
}

// value rounded to fifteen significant digits, as its text reads back.
double Normalise(double value) {
    const double magnitude = std::fabs(value);
    // A whole number below 1e15 reads back as itself.
    if (magnitude < 1e15 && value == std::trunc(value))
        return value;
    // Scaled to fifteen whole digits, the product lies within 0.12 of the
    // exact one: unless its fraction is near one half, the nearest whole
    // number is certain, and divided by the exact power of ten it gives the
    // double nearest to the fifteen-digit decimal, which is what the text
    // reads back as.
    if (magnitude >= 1e-7 && magnitude < 1e14) {
        int shift = 14 - static_cast<int>(std::floor(std::log10(magnitude)));
        double scaled = magnitude * kPowersOfTen[std::clamp(shift, 0, 22)];
        if (scaled < 1e14 && shift < 22)
            scaled = magnitude * kPowersOfTen[++shift];
        else if (scaled >= 1e15 && shift > 0)
            scaled = magnitude * kPowersOfTen[--shift];
        const double whole = std::floor(scaled);
        const double fraction = scaled - whole;
        if (shift >= 0 && shift <= 22 && scaled >= 1e14 && scaled < 1e15 - 1 &&
            std::fabs(fraction - 0.5) >= 0.25)
            return std::copysign((fraction > 0.5 ? whole + 1 : whole) / kPowersOfTen[shift], value);
    }
    double result = 0;
    TextToFloat(FloatToText(value), result);
    return result;
}

double ReadFloat(const std::string& text) {
    double value = 0;
    TextToFloat(text, value);
    return value;
}

int ReadDatePart(std::string_view text) {
    std::int64_t value = 0;
    return TextToInt(text, value) ? static_cast<int>(value) : 0;
}

} // namespace

std::string GetField(std::string_view text, std::string_view separator, int index) {
    if (index < 1)
        return {};
    std::string_view rest = text;
    bool remains = !rest.empty();
    std::string_view field;
    for (int taken = 0; taken < index; ++taken) {
        if (!remains)
            return {};
        std::size_t pos = separator.empty() ? std::string_view::npos : rest.find(separator);
        if (pos == std::string_view::npos) {
            field = rest;
            rest = {};
            remains = false;
        } else {
            field = rest.substr(0, pos);
            rest = rest.substr(pos + separator.size());
            // A trailing separator leaves one empty field behind it.
            remains = true;
        }
    }
    return std::string(field);
}

int CountFields(std::string_view text, std::string_view separator) {
    if (text.empty())
        return 0;
    if (separator.empty())
        return 1;
    std::string copy(text);
    // The mask must differ from the separator's first character, or the same
    // occurrence would be found again for ever.
    const char mask = separator[0] == '#' ? '*' : '#';
    int count = 1;
    for (std::size_t pos = copy.find(separator); pos != std::string::npos;
         pos = copy.find(separator)) {
        ++count;
        copy[pos] = mask;
    }
    return count;
}

std::string CutToken(std::string& text, std::string_view separator) {
    std::size_t pos = separator.empty() ? std::string::npos : text.find(separator);
    std::string head;
    if (pos == std::string::npos) {
        head = std::move(text);
        text.clear();
    } else {
        head = text.substr(0, pos);
        text.erase(0, pos + separator.size());
    }
    return head;
}

std::string ReplaceText(std::string text, std::string_view oldText, std::string_view newText,
                        bool trim) {
    if (!oldText.empty() && !SameText(oldText, newText)) {
        if (newText.find(oldText) != std::string_view::npos) {
            // Searching again from the start would find the replacement
            // itself for ever; replace each original occurrence once instead.
            std::string out;
            std::size_t from = 0;
            for (std::size_t pos = text.find(oldText); pos != std::string::npos;
                 pos = text.find(oldText, from)) {
                out.append(text, from, pos - from);
                out.append(newText);
                from = pos + oldText.size();
            }
            out.append(text, from, std::string::npos);
            text = std::move(out);
        } else {
            for (std::size_t pos = text.find(oldText); pos != std::string::npos;
                 pos = text.find(oldText))
                text.replace(pos, oldText.size(), newText);
        }
    }
    return trim ? Trim(text) : text;
}

TDateTime TextToDate(std::string_view text) {
    if (text.size() != 8)
        return 0;
    int year = ReadDatePart(text.substr(0, 4));
    int month = ReadDatePart(text.substr(4, 2));
    int day = ReadDatePart(text.substr(6, 2));
    TDateTime result = 0;
    if (year == 0 || month == 0 || day == 0 || !TryEncodeDate(year, month, day, result))
        return 0;
    return result;
}

std::string ShiftDate(const Variant& value, std::string_view unit, int count) {
    TDateTime date = 0;
    if (value.IsText())
        date = TextToDate(value.ToText());
    else if (value.Type() == VarType::Date)
        date = value.ToDate();
    else
        return {};
    if (date == 0)
        return {};
    DateTimeParts p = DecodeDateTime(date);
    int year = p.year, month = p.month, day = p.day;
    std::string u = UpperCase(unit);
    TDateTime shifted = 0;
    if (u == "Y" || u == "M") {
        if (u == "Y") {
            year += count;
        } else {
            long long t = static_cast<long long>(year) * 12 + month + count;
            month = static_cast<int>(t % 12);
            year = static_cast<int>(t / 12);
            if (month == 0) {
                month = 12;
                --year;
            }
        }
        while (day > 1 && !IsValidDate(year, month, day))
            --day;
        if (!TryEncodeDate(year, month, day, shifted))
            return {};
    } else if (u == "D") {
        shifted = std::trunc(date) + count;
        DateTimeParts q = DecodeDateTime(shifted);
        if (!IsValidDate(q.year, q.month, q.day))
            return {};
    } else {
        return {};
    }
    return FormatDateTime("yyyymmdd", shifted);
}

double RoundDecimals(int digits, double value) {
    double v = Normalise(value);
    v += v > 0 ? 1e-12 : -1e-12;
    const int places = std::clamp(digits, 0, 20);
    const std::optional<double> quick = RoundHalfAwayQuickly(v, places);
    const double result = quick ? *quick : ReadFloat(FormatFixedHalfAway(v, places));
    return result + 0.0; // no negative zero
}

int CompareNumbers(double a, double b) {
    double x = Normalise(a);
    double y = Normalise(b);
    if (std::fabs(x - y) < 1e-10)
        return 0;
    return x > y ? 1 : -1;
}

Variant CalcLineAmounts(const Variant& values) {
    double results[4] = {0, 0, 0, 0};
    auto answer = [&results] {
        return Variant::ArrayOf({results[0], results[1], results[2], results[3]});
    };
    if (!values.IsArray())
        return answer();
    try {
        const VarArray& v = values.AsArray();
        if (v.DimCount() != 1 || v.HighBound() < 7)
            return answer();
        const std::string currency = v[0].ToText();
        const std::string localCurrency = v[1].ToText();
        const double taxRate = v[2].ToDouble();
        const std::string taxType = v[3].ToText();
        const double exchangeRate = v[4].ToDouble();
        const int decimals = v[5].ToInt();
        const int localDecimals = v[6].ToInt();
        double amount = v[7].ToDouble();
        double quantity = 0, price = 0;
        if (v.HighBound() >= 9) {
            quantity = v[8].ToDouble();
            price = v[9].ToDouble();
        }
        const double localGross = RoundDecimals(localDecimals, amount * exchangeRate);
        const double product = RoundDecimals(decimals, quantity * price);
        if (CompareNumbers(product, amount) == 0)
            amount = product;
        if (taxType != "1")
            return answer();
        results[1] = RoundDecimals(decimals, amount * taxRate);
        results[0] = RoundDecimals(decimals, amount - results[1]);
        if (currency == localCurrency) {
            results[2] = results[0];
            results[3] = results[1];
        } else {
            const double local = RoundDecimals(localDecimals, amount * exchangeRate);
            results[3] = RoundDecimals(localDecimals, local * taxRate);
            results[2] = localGross - results[3];
        }
    } catch (const std::exception&) {
        // An unreadable value or an impossible number keeps what was computed.
    }
    return answer();
}

Variant GetParamValue(const Variant& params, int index, int sub, int subSub) {
    const VarArray& top = params.AsArray();
    if (index < top.LowBound() || index > top.HighBound())
        return Variant();
    const Variant& element = top[index];
    if (sub == -1)
        return element;
    if (!element.IsArray())
        return element.IsEmptyOrNull() ? Variant(std::string()) : element;
    const VarArray& e = element.AsArray();
    std::string marker;
    if (e.LowBound() <= 0 && e.HighBound() >= 0 && !e[0].IsArray())
        marker = e[0].ToText();
    const bool byElement = marker == "\x04";
    if (marker == "\x04" || marker == "\x05") {
        if (sub == 0)
            sub = 1;
        if (sub > e.HighBound())
            sub = e.HighBound();
    }
    if (byElement)
        return e[sub];
    const Variant& f = e[sub];
    if (subSub == -1)
        return f;
    if (f.IsArray()) {
        const VarArray& fa = f.AsArray();
        return fa[std::clamp(subSub, 0, fa.HighBound())];
    }
    if (f.IsEmptyOrNull())
        return Variant(std::string());
    return f;
}

} // namespace vantor
