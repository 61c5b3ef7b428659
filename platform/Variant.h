// The tagged value that crosses every boundary of the system: requests,
// option arrays, service arguments and answers, statement values and the
// profile's database settings.
//
// Kinds follow the automation variant: the integer width is kept because
// binding rules look at it, dates are day counts (day 0 = 1899-12-30) and
// arrays have one or two dimensions with a low and a high bound each.
// Variants are values: copying a Variant copies its array.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantor {

enum class VarType {
    Empty,
    Null,
    SmallInt, // 16-bit signed
    Integer,  // 32-bit signed
    Byte,     // 8-bit unsigned
    Double,
    Currency, // fixed point, four decimals
    Date,     // day count as a double
    Boolean,
    String,     // UTF-8 text
    WideString, // UTF-16 text
    Dispatch,   // automation object
    Array,
};

// An automation object held by a Variant.  The automation layer derives its
// late-bound objects from this; a Variant only keeps the reference.
class DispatchObject {
public:
    virtual ~DispatchObject() = default;
};
using DispatchRef = std::shared_ptr<DispatchObject>;

class VarArray;

class Variant {
public:
    struct EmptyTag {
        bool operator==(const EmptyTag&) const = default;
    };
    struct NullTag {
        bool operator==(const NullTag&) const = default;
    };
    struct DateValue {
        double days;
        bool operator==(const DateValue&) const = default;
    };
    struct CurrencyValue {
        std::int64_t scaled; // value x 10000
        bool operator==(const CurrencyValue&) const = default;
    };
    struct ArrayBox {
        std::unique_ptr<VarArray> array;
        ArrayBox() = default;
        explicit ArrayBox(std::unique_ptr<VarArray> a) : array(std::move(a)) {}
        ArrayBox(const ArrayBox& other);
        ArrayBox& operator=(const ArrayBox& other);
        ArrayBox(ArrayBox&&) noexcept = default;
        ArrayBox& operator=(ArrayBox&&) noexcept = default;
        ~ArrayBox();
        bool operator==(const ArrayBox& other) const;
    };

    Variant() = default;
    Variant(std::int16_t v) : value_(v) {}
    Variant(std::int32_t v) : value_(v) {}
    Variant(std::uint8_t v) : value_(v) {}
    Variant(double v) : value_(v) {}
    Variant(bool v) : value_(v) {}
    Variant(const char* v) : value_(std::string(v)) {}
    Variant(std::string v) : value_(std::move(v)) {}
    Variant(std::string_view v) : value_(std::string(v)) {}
    Variant(const char16_t* v) : value_(std::u16string(v)) {}
    Variant(std::u16string v) : value_(std::move(v)) {}
    // Any other pointer would silently become a Boolean.
    Variant(const void*) = delete;
    Variant(DispatchRef v) : value_(std::move(v)) {}
    Variant(VarArray array);

    static Variant Null() { return Variant(NullTag{}); }
    static Variant Date(double days) { return Variant(DateValue{days}); }
    static Variant Currency(double value);
    // One-dimensional array low..high of Empty elements.
    static Variant Array(int low, int high);
    // Two-dimensional array [low1..high1, low2..high2] of Empty elements.
    static Variant Array(int low1, int high1, int low2, int high2);
    // One-dimensional array 0..n-1 holding the given values.
    static Variant ArrayOf(std::vector<Variant> values);

    VarType Type() const { return static_cast<VarType>(value_.index()); }
    const char* TypeName() const;
    bool IsEmpty() const { return Type() == VarType::Empty; }
    bool IsNull() const { return Type() == VarType::Null; }
    bool IsEmptyOrNull() const { return IsEmpty() || IsNull(); }
    bool IsArray() const { return Type() == VarType::Array; }
    bool IsText() const { return Type() == VarType::String || Type() == VarType::WideString; }
    bool IsNumeric() const;

    // Conversions; each raises EVariantError when the kind cannot convert.
    // Empty and Null read as empty text; numbers read as numbers from text
    // written with "." as the decimal separator.
    std::string ToText() const;
    std::u16string ToWideText() const;
    double ToDouble() const;
    std::int32_t ToInt() const;
    bool ToBool() const;
    double ToDate() const;
    DispatchRef ToDispatch() const;
    // The text of a String variant without copying it; nullptr for others.
    const std::string* TextPointer() const { return std::get_if<std::string>(&value_); }
    std::string* TextPointer() { return std::get_if<std::string>(&value_); }

    // Array access; raises EVariantError when this is not an array.
    VarArray& AsArray();
    const VarArray& AsArray() const;
    // Element access shorthand for arrays; bounds are checked.
    Variant& operator[](int index);
    const Variant& operator[](int index) const;
    Variant& At(int index1, int index2);
    const Variant& At(int index1, int index2) const;

    friend bool operator==(const Variant& a, const Variant& b);

private:
    [[noreturn]] static void RaiseNotAnArray();
    explicit Variant(NullTag) : value_(NullTag{}) {}
    explicit Variant(DateValue v) : value_(v) {}
    explicit Variant(CurrencyValue v) : value_(v) {}

    std::variant<EmptyTag, NullTag, std::int16_t, std::int32_t, std::uint8_t, double, CurrencyValue,
                 DateValue, bool, std::string, std::u16string, DispatchRef, ArrayBox>
        value_;
};

// An array of one or two dimensions with a low and high bound per dimension.
// Elements are stored with the last index running fastest.
class VarArray {
public:
    VarArray(int low, int high);
    VarArray(int low1, int high1, int low2, int high2);

    int DimCount() const { return dims_; }
    // Bounds of dimension 1 or 2; raises on another dimension.
    int LowBound(int dim = 1) const;
    int HighBound(int dim = 1) const;
    // Number of elements in dimension dim (0 when high < low).
    int Length(int dim = 1) const;

    Variant& operator[](int index);
    const Variant& operator[](int index) const;
    Variant& At(int index1, int index2);
    const Variant& At(int index1, int index2) const;

    // Changes the high bound of the last dimension, keeping every element that
    // stays inside the bounds.
    void Redim(int newHigh);

    friend bool operator==(const VarArray& a, const VarArray& b);

private:
    std::size_t Offset(int index1, int index2) const;
    // The offset of index in one dimension; raises as operator[] does.
    std::size_t CheckedOffset(int index) const;
    int dims_;
    int low_[2];
    int high_[2];
    std::vector<Variant> items_;
};

// Element access is defined here so that it inlines: jobs index arrays of
// values for every column of every row.
inline Variant& VarArray::operator[](int index) {
    return items_[dims_ == 1 && index >= low_[0] && index <= high_[0]
                      ? static_cast<std::size_t>(index - low_[0])
                      : CheckedOffset(index)];
}

inline const Variant& VarArray::operator[](int index) const {
    return items_[dims_ == 1 && index >= low_[0] && index <= high_[0]
                      ? static_cast<std::size_t>(index - low_[0])
                      : CheckedOffset(index)];
}

inline VarArray& Variant::AsArray() {
    if (ArrayBox* box = std::get_if<ArrayBox>(&value_))
        return *box->array;
    RaiseNotAnArray();
}

inline const VarArray& Variant::AsArray() const {
    if (const ArrayBox* box = std::get_if<ArrayBox>(&value_))
        return *box->array;
    RaiseNotAnArray();
}

inline Variant& Variant::operator[](int index) {
    return AsArray()[index];
}

inline const Variant& Variant::operator[](int index) const {
    return AsArray()[index];
}

// The text form of a double: at most 15 significant digits, trailing zeros
// dropped, "." as decimal separator, exponents as the C general format writes
// them (1e+21, 1e-07).  Raises EConvertError for infinities and not-a-number.
std::string FloatToText(double value);
// FloatToText's form written at buffer, which has room for kFloatTextRoom
// bytes; returns the end.  Raises as FloatToText does.
constexpr std::size_t kFloatTextRoom = 64;
char* WriteFloatText(char* buffer, double value);

// Reads a number written with "." as decimal separator, blanks around it
// allowed.  Returns false when the text is not a number.
bool TextToFloat(std::string_view text, double& value);

// Reads a decimal integer (optional sign), blanks around it allowed.
bool TextToInt(std::string_view text, std::int64_t& value);

} // namespace vantor
