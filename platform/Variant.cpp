/*
 * Implements the tagged value's conversions, its deep-copied arrays and the number-to-text
 * routines they share. The conversions switch on the stored kind; text kinds pass through ToText
 * and are then parsed, while kinds that a conversion rejects end in CannotConvert, which raises
 * EVariantError naming source and target. Array access goes from Variant through AsArray to
 * VarArray, which checks bounds and maps one or two indexes onto a flat vector. The kind is
 * nothing but the position in value_, so VarType, the alternatives of value_ and the name table
 * must keep the same order.
 */
#include "Variant.h"

#include "DateTime.h"
#include "Errors.h"
#include "Text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vantor {

namespace {

// Indexed by value_.index(): a kind added or moved in the header needs the same change here, or
// error messages name the wrong kind.
const char* const kTypeNames[] = {"Empty",  "Null",     "SmallInt", "Integer", "Byte",
                                  "Double", "Currency", "Date",     "Boolean", "String",
                                  "OleStr", "Dispatch", "Array"};

[[noreturn]] void CannotConvert(const Variant& v, const char* target) {
    throw EVariantError(std::string("Could not convert variant of type (") + v.TypeName() +
                        ") into type (" + target + ")");
}

// The range test comes after rounding, so 2147483647.4 still fits while 2147483647.5 raises.
// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Infinities and not-a-number are
// refused first, because casting them to an integer is undefined.
std::int32_t RoundToInt32(double value, const Variant& source) {
    if (!std::isfinite(value))
        CannotConvert(source, "Integer");
    double r = std::nearbyint(value); // banker's rounding in the default mode
    if (r < std::numeric_limits<std::int32_t>::min() ||
        r > std::numeric_limits<std::int32_t>::max())
        throw EVariantError("Variant value out of range for Integer");
    return static_cast<std::int32_t>(r);
}

// Works on the scaled integer alone, so no floating-point error enters: -12500 splits into 1 and
// 2500 and becomes "-1.25".
std::string CurrencyText(std::int64_t scaled) {
    bool negative = scaled < 0;
    // Adding 1 before negating keeps the lowest 64-bit value from overflowing; the 1 is put back
    // in unsigned arithmetic.
    std::uint64_t magnitude = negative ? static_cast<std::uint64_t>(-(scaled + 1)) + 1
                                       : static_cast<std::uint64_t>(scaled);
    std::string whole = std::to_string(magnitude / 10000);
    std::string frac = std::to_string(magnitude % 10000);
    // Restores the leading zeros that to_string drops: 10500 leaves 500, which must read "0500" to
    // give "1.05" and not "1.5".
    frac.insert(0, 4 - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0')
        frac.pop_back();
    return (negative ? "-" : "") + whole + (frac.empty() ? "" : "." + frac);
}

double TextToDouble(const std::string& text, const Variant& source) {
    double d = 0;
    if (!TextToFloat(text, d))
        CannotConvert(source, "Double");
    return d;
}

} // namespace

// Copies the elements, not the pointer, so two variants never share an array. A box emptied by a
// move copies as empty.
Variant::ArrayBox::ArrayBox(const ArrayBox& other)
    : array(other.array ? std::make_unique<VarArray>(*other.array) : nullptr) {}

Variant::ArrayBox& Variant::ArrayBox::operator=(const ArrayBox& other) {
    if (this != &other)
        array = other.array ? std::make_unique<VarArray>(*other.array) : nullptr;
    return *this;
}

// Defined here because the header only forward-declares VarArray at that point, and unique_ptr
// needs the complete type to delete it.
Variant::ArrayBox::~ArrayBox() = default;

Variant::Variant(VarArray array) : value_(ArrayBox(std::make_unique<VarArray>(std::move(array)))) {}

// llround takes halves away from zero, unlike the half-to-even rounding in RoundToInt32. The value
// 1.25 is stored as 12500.
Variant Variant::Currency(double value) {
    return Variant(CurrencyValue{static_cast<std::int64_t>(std::llround(value * 10000.0))});
}

Variant Variant::Array(int low, int high) {
    return Variant(VarArray(low, high));
}

Variant Variant::Array(int low1, int high1, int low2, int high2) {
    return Variant(VarArray(low1, high1, low2, high2));
}

// An empty list gives the bounds 0..-1, an array of length 0.
Variant Variant::ArrayOf(std::vector<Variant> values) {
    VarArray a(0, static_cast<int>(values.size()) - 1);
    for (std::size_t i = 0; i < values.size(); ++i)
        a[static_cast<int>(i)] = std::move(values[i]);
    return Variant(std::move(a));
}

const char* Variant::TypeName() const {
    return kTypeNames[value_.index()];
}

bool Variant::IsNumeric() const {
    switch (Type()) {
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::Byte:
    case VarType::Double:
    case VarType::Currency:
        return true;
    default:
        return false;
    }
}

std::string Variant::ToText() const {
    switch (Type()) {
    case VarType::Empty:
    case VarType::Null:
        return {};
    case VarType::SmallInt:
        return std::to_string(std::get<std::int16_t>(value_));
    case VarType::Integer:
        return std::to_string(std::get<std::int32_t>(value_));
    case VarType::Byte:
        return std::to_string(std::get<std::uint8_t>(value_));
    case VarType::Double:
        return FloatToText(std::get<double>(value_));
    case VarType::Currency:
        return CurrencyText(std::get<CurrencyValue>(value_).scaled);
    case VarType::Date:
        return DateTimeText(std::get<DateValue>(value_).days);
    case VarType::Boolean:
        return std::get<bool>(value_) ? "True" : "False";
    case VarType::String:
        return std::get<std::string>(value_);
    case VarType::WideString:
        return Utf16ToUtf8(std::get<std::u16string>(value_));
    default:
        CannotConvert(*this, "String");
    }
}

// UTF-16 text is returned directly; going through ToText would convert it twice and raise on
// malformed UTF-16.
std::u16string Variant::ToWideText() const {
    if (Type() == VarType::WideString)
        return std::get<std::u16string>(value_);
    return Utf8ToUtf16(ToText());
}

// Empty reads as 0, but Null falls to the default and raises, unlike in ToText. True is -1, the
// automation convention, and ToInt agrees.
double Variant::ToDouble() const {
    switch (Type()) {
    case VarType::Empty:
        return 0;
    case VarType::SmallInt:
        return std::get<std::int16_t>(value_);
    case VarType::Integer:
        return std::get<std::int32_t>(value_);
    case VarType::Byte:
        return std::get<std::uint8_t>(value_);
    case VarType::Double:
        return std::get<double>(value_);
    case VarType::Currency:
        return static_cast<double>(std::get<CurrencyValue>(value_).scaled) / 10000.0;
    case VarType::Date:
        return std::get<DateValue>(value_).days;
    case VarType::Boolean:
        return std::get<bool>(value_) ? -1 : 0;
    case VarType::String:
    case VarType::WideString:
        return TextToDouble(ToText(), *this);
    default:
        CannotConvert(*this, "Double");
    }
}

std::int32_t Variant::ToInt() const {
    switch (Type()) {
    case VarType::Empty:
        return 0;
    case VarType::SmallInt:
        return std::get<std::int16_t>(value_);
    case VarType::Integer:
        return std::get<std::int32_t>(value_);
    case VarType::Byte:
        return std::get<std::uint8_t>(value_);
    case VarType::Boolean:
        return std::get<bool>(value_) ? -1 : 0;
    case VarType::String:
    case VarType::WideString: {
        std::string text = ToText();
        std::int64_t i = 0;
        // Whole numbers are parsed as 64-bit first, so "3000000000" is reported as out of range.
        // Text such as "2.5" or "1e3" fails this parse and goes through the double, giving 2 and
        // 1000.
        if (TextToInt(text, i)) {
            if (i < std::numeric_limits<std::int32_t>::min() ||
                i > std::numeric_limits<std::int32_t>::max())
                throw EVariantError("Variant value out of range for Integer");
            return static_cast<std::int32_t>(i);
        }
        return RoundToInt32(TextToDouble(text, *this), *this);
    }
    case VarType::Double:
    case VarType::Currency:
    case VarType::Date:
        return RoundToInt32(ToDouble(), *this);
    default:
        CannotConvert(*this, "Integer");
    }
}

// Text is accepted as true or false in any letter case, or as a number where nonzero means true;
// empty text raises.
bool Variant::ToBool() const {
    switch (Type()) {
    case VarType::Empty:
        return false;
    case VarType::Boolean:
        return std::get<bool>(value_);
    case VarType::String:
    case VarType::WideString: {
        std::string text = Trim(ToText());
        if (SameText(text, "true"))
            return true;
        if (SameText(text, "false"))
            return false;
        double d = 0;
        if (TextToFloat(text, d))
            return d != 0;
        CannotConvert(*this, "Boolean");
    }
    case VarType::Null:
    case VarType::Dispatch:
    case VarType::Array:
        CannotConvert(*this, "Boolean");
    default:
        return ToDouble() != 0;
    }
}

// Text must hold the day count as a number, such as "2.5"; written calendar dates are not parsed.
double Variant::ToDate() const {
    switch (Type()) {
    case VarType::Null:
    case VarType::Dispatch:
    case VarType::Array:
        CannotConvert(*this, "Date");
    default:
        return ToDouble();
    }
}

DispatchRef Variant::ToDispatch() const {
    if (Type() != VarType::Dispatch)
        CannotConvert(*this, "Dispatch");
    return std::get<DispatchRef>(value_);
}

void Variant::RaiseNotAnArray() {
    throw EVariantError("Variant is not an array");
}

Variant& Variant::At(int index1, int index2) {
    return AsArray().At(index1, index2);
}
const Variant& Variant::At(int index1, int index2) const {
    return AsArray().At(index1, index2);
}

// Kinds must match before values are compared: a SmallInt 1 differs from an Integer 1, and a
// String from a WideString with the same characters. Dispatch values are equal when they hold the
// same object.
bool operator==(const Variant& a, const Variant& b) {
    return a.value_ == b.value_;
}

// With a null pointer on either side, the boxes are equal only if both are null; otherwise the
// arrays are compared by content.
bool Variant::ArrayBox::operator==(const ArrayBox& other) const {
    if (!array || !other.array)
        return array == other.array;
    return *array == *other.array;
}

// The unused second dimension gets the bounds 0..-1. Length reads dims_ and both bounds, so the
// items are sized in the body, after those members are set.
VarArray::VarArray(int low, int high) : dims_(1), low_{low, 0}, high_{high, -1} {
    items_.resize(static_cast<std::size_t>(Length(1)));
}

VarArray::VarArray(int low1, int high1, int low2, int high2)
    : dims_(2), low_{low1, low2}, high_{high1, high2} {
    items_.resize(static_cast<std::size_t>(Length(1)) * static_cast<std::size_t>(Length(2)));
}

int VarArray::LowBound(int dim) const {
    if (dim < 1 || dim > dims_)
        throw EVariantError("Variant array dimension out of range");
    return low_[dim - 1];
}

int VarArray::HighBound(int dim) const {
    if (dim < 1 || dim > dims_)
        throw EVariantError("Variant array dimension out of range");
    return high_[dim - 1];
}

// Reversed bounds count as no elements, which keeps the constructors and Redim from resizing to a
// negative size.
int VarArray::Length(int dim) const {
    int n = HighBound(dim) - LowBound(dim) + 1;
    return n > 0 ? n : 0;
}

// Rows lie one after another. With bounds [0..2, 1..4], the element (2, 3) is at 2 * 4 + (3 - 1) =
// 10. The second index is ignored for one dimension.
std::size_t VarArray::Offset(int index1, int index2) const {
    if (index1 < low_[0] || index1 > high_[0] ||
        (dims_ == 2 && (index2 < low_[1] || index2 > high_[1])))
        throw EVariantError("Variant array index out of bounds");
    std::size_t row = static_cast<std::size_t>(index1 - low_[0]);
    if (dims_ == 1)
        return row;
    return row * static_cast<std::size_t>(Length(2)) + static_cast<std::size_t>(index2 - low_[1]);
}

// operator[] comes here when its inline test fails, to raise the error that fits: wrong number of
// dimensions or index out of bounds.
std::size_t VarArray::CheckedOffset(int index) const {
    if (dims_ != 1)
        throw EVariantError("Variant array needs two indexes");
    return Offset(index, 0);
}

Variant& VarArray::At(int index1, int index2) {
    if (dims_ != 2)
        throw EVariantError("Variant array has one dimension");
    return items_[Offset(index1, index2)];
}

const Variant& VarArray::At(int index1, int index2) const {
    if (dims_ != 2)
        throw EVariantError("Variant array has one dimension");
    return items_[Offset(index1, index2)];
}

void VarArray::Redim(int newHigh) {
    // With one dimension the offsets do not depend on the high bound, so resizing in place keeps
    // the leading elements and adds Empty ones.
    if (dims_ == 1) {
        high_[0] = newHigh;
        items_.resize(static_cast<std::size_t>(Length(1)));
        return;
    }
    // A new last bound changes the row length and so shifts the offsets of later rows; the
    // elements are moved by index into a fresh array.
    VarArray wider(low_[0], high_[0], low_[1], newHigh);
    // The smaller bound keeps both At calls in range, whether the array grows or shrinks.
    int lastHigh = std::min(high_[1], newHigh);
    for (int i = low_[0]; i <= high_[0]; ++i)
        for (int j = low_[1]; j <= lastHigh; ++j)
            wider.At(i, j) = std::move(At(i, j));
    *this = std::move(wider);
}

// Bounds are part of the value: 0..2 and 1..3 differ even with equal elements.
bool operator==(const VarArray& a, const VarArray& b) {
    if (a.dims_ != b.dims_ || a.low_[0] != b.low_[0] || a.high_[0] != b.high_[0])
        return false;
    if (a.dims_ == 2 && (a.low_[1] != b.low_[1] || a.high_[1] != b.high_[1]))
        return false;
    return a.items_ == b.items_;
}

// Tries whole numbers, then short decimals, then the general conversion. No terminating zero is
// written, so callers must use the returned end.
char* WriteFloatText(char* buffer, double value) {
    if (!std::isfinite(value))
        throw EConvertError("Floating-point value cannot be written as text");
    char* const limit = buffer + kFloatTextRoom;
    // Whole numbers of up to 15 digits read the same in the general format;
    // written as integers they skip the costlier floating-point conversion.
    if (std::fabs(value) < 1e15 && value == std::trunc(value))
        return std::to_chars(buffer, limit, static_cast<long long>(value)).ptr;
    // The double nearest to a decimal of up to six places and fifteen digits
    // reads as that decimal in the general format (the format rounds to
    // fifteen digits, far coarser than the double's own error): amounts and
    // prices are written from the scaled whole number.
    const double magnitude = std::fabs(value);
    // Below 1e-4 the general format switches to exponents, which this branch cannot write.
    if (magnitude >= 1e-4 && magnitude < 1e14) {
        static constexpr double kTens[] = {1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
        static constexpr unsigned long long kWholeTens[] = {10, 100, 1000, 10000, 100000, 1000000};
        for (int places = 1; places <= 6; ++places) {
            const double scaled = value * kTens[places - 1];
            if (std::fabs(scaled) >= 1e15)
                break;
            // The value must be whole after scaling and come back exactly when divided; otherwise
            // more places are tried. 12.05 fails with one place (120.5) and passes with two
            // (1205).
            if (scaled != std::trunc(scaled) || scaled / kTens[places - 1] != value)
                continue;
            const long long whole = static_cast<long long>(scaled);
            const unsigned long long digits = whole < 0
                                                  ? 0ull - static_cast<unsigned long long>(whole)
                                                  : static_cast<unsigned long long>(whole);
            char* out = buffer;
            if (whole < 0)
                *out++ = '-';
            out = std::to_chars(out, limit, digits / kWholeTens[places - 1]).ptr;
            *out++ = '.';
            unsigned long long fraction = digits % kWholeTens[places - 1];
            // Filled from the right so that inner zeros survive: for 1205 the fraction 5 is
            // written as "05", giving "12.05".
            for (int p = places - 1; p >= 0; --p) {
                out[p] = static_cast<char>('0' + fraction % 10);
                fraction /= 10;
            }
            out += places;
            // Whole values returned earlier, so the fraction has a nonzero digit and this loop
            // stops before the point.
            while (out[-1] == '0')
                --out;
            return out;
        }
    }
    char* end = std::to_chars(buffer, limit, value, std::chars_format::general, 15).ptr;
    if (end - buffer == 2 && buffer[0] == '-' && buffer[1] == '0') {
        buffer[0] = '0';
        end = buffer + 1;
    }
    return end;
}

std::string FloatToText(double value) {
    char buffer[kFloatTextRoom];
    return std::string(buffer, WriteFloatText(buffer, value));
}

// from_chars rejects a leading "+", so it is removed first. The whole text must be consumed:
// "12abc" returns false, yet value may already hold 12, so read it only after true.
bool TextToFloat(std::string_view text, double& value) {
    std::string t = Trim(text);
    std::string_view s = t;
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    auto result = std::from_chars(s.data(), s.data() + s.size(), value);
    return result.ec == std::errc() && result.ptr == s.data() + s.size();
}

// Fails on "12.5" and on numbers beyond 64 bits; ToInt relies on that to fall back to the
// floating-point reading.
bool TextToInt(std::string_view text, std::int64_t& value) {
    std::string t = Trim(text);
    std::string_view s = t;
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    if (s.empty())
        return false;
    auto result = std::from_chars(s.data(), s.data() + s.size(), value);
    return result.ec == std::errc() && result.ptr == s.data() + s.size();
}

} // namespace vantor
