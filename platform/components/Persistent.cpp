/*
 * Finds published properties by name and converts values between Variant and the stored member.
 * GetPropValue and SetPropValue look up the property through the class chain and call its
 * accessors, which use the Prop functions to read values in and EnumerationText, SetText and
 * IntegerValue to give them out. A conversion that fails throws before the member is assigned.
 */
#include "Persistent.h"

#include "platform/Errors.h"
#include "platform/Text.h"

#include <cstdint>

namespace vantor {

// The result points into the class's property vector, so adding to that class later may invalidate
// it.
const TPropInfo* TClassInfo::Find(const std::string& name) const {
    for (const TClassInfo* c = this; c; c = c->parent_)
        for (const TPropInfo& p : c->props_)
            if (SameText(p.name, name))
                return &p;
    return nullptr;
}

bool TClassInfo::InheritsFrom(const std::string& className) const {
    for (const TClassInfo* c = this; c; c = c->parent_)
        if (SameText(c->name_, className))
            return true;
    return false;
}

Variant TPersistent::GetPropValue(const std::string& name) const {
    const TPropInfo* p = ClassInfo().Find(name);
    return p && p->get ? p->get(*this) : Variant();
}

// A property published as an object has no setter, so it raises the same exception as an unknown
// name.
void TPersistent::SetPropValue(const std::string& name, const Variant& value) {
    const TPropInfo* p = ClassInfo().Find(name);
    if (!p || !p->set)
        throw Exception("Property " + name + " does not exist on " + ClassName());
    p->set(*this, value);
}

namespace {

bool IsIntegerKind(const Variant& v) {
    return v.Type() == VarType::Integer || v.Type() == VarType::SmallInt ||
           v.Type() == VarType::Byte;
}

std::int32_t ParseInteger(const std::string& text) {
    std::int64_t value = 0;
    const std::string t = Trim(text);
    // Delphi writes hexadecimal numbers with "$".
    if (StartsWith(t, "$") && t.size() > 1) {
        // Counts the characters read, so "$1G" fails because 1 of 2 was taken. A failed parse sets
        // it to 0, which cannot equal the length here.
        std::size_t used = 0;
        try {
            value = std::stoll(t.substr(1), &used, 16);
        } catch (const std::exception&) {
            used = 0;
        }
        // Hexadecimal may use all 32 bits: "$FFFFFFFF" is 4294967295 and wraps to -1. Decimal text
        // must fit the signed range.
        if (used == t.size() - 1 && value >= INT32_MIN && value <= 0xFFFFFFFFLL)
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    } else if (TextToInt(t, value) && value >= INT32_MIN && value <= INT32_MAX) {
        return static_cast<std::int32_t>(value);
    }
    throw EConvertError("'" + text + "' is not a valid integer value");
}

} // namespace

const char* DefaultTypeName(TPropKind kind) {
    switch (kind) {
    case TPropKind::Integer:
        return "Integer";
    case TPropKind::Enumeration:
        return "TEnumeration";
    case TPropKind::Set:
        return "TSet";
    case TPropKind::Text:
        return "string";
    case TPropKind::Float:
        return "Double";
    case TPropKind::Boolean:
        return "Boolean";
    case TPropKind::Object:
        return "TPersistent";
    }
    return "";
}

// Identifiers are tried before digits, so a name in the table wins. Without a table, text must be
// a number.
std::int32_t PropInteger(const Variant& value, const TIdentTable* idents) {
    if (IsIntegerKind(value))
        return value.ToInt();
    if (value.IsText() && idents)
        for (const auto& [name, number] : *idents)
            if (SameText(name, Trim(value.ToText())))
                return number;
    if (value.IsText())
        return ParseInteger(value.ToText());
    return value.ToInt();
}

// A number must be one of the table's values; text must be one of its names and is not parsed as a
// number.
std::int32_t PropEnumeration(const Variant& value, const TIdentTable& names) {
    if (IsIntegerKind(value)) {
        const std::int32_t v = value.ToInt();
        for (const auto& entry : names)
            if (entry.second == v)
                return v;
        throw EConvertError("Property value out of range: " + std::to_string(v));
    }
    const std::string text = Trim(value.ToText());
    for (const auto& [name, number] : names)
        if (SameText(name, text))
            return number;
    throw EConvertError("Invalid property value: " + text);
}

// A number is taken as the bits themselves, without a check against the names. Text is a bracketed
// list: with a at 0 and c at 2, "[a,c]" gives 1 + 4 = 5, and "[]" gives 0.
std::uint32_t PropSet(const Variant& value, const TIdentTable& names) {
    if (IsIntegerKind(value))
        return static_cast<std::uint32_t>(value.ToInt());
    std::string text = Trim(value.ToText());
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        throw EConvertError("Invalid property value: " + text);
    text = text.substr(1, text.size() - 2);
    std::uint32_t bits = 0;
    while (!Trim(text).empty()) {
        const std::size_t comma = text.find(',');
        const std::string element = Trim(text.substr(0, comma));
        text = comma == std::string::npos ? "" : text.substr(comma + 1);
        bool found = false;
        for (const auto& [name, bit] : names)
            if (SameText(name, element)) {
                bits |= 1u << bit;
                found = true;
            }
        if (!found)
            throw EConvertError("Invalid property value: " + element);
    }
    return bits;
}

// Text other than TRUE or FALSE falls through to the Variant's own conversion.
bool PropBoolean(const Variant& value) {
    if (value.IsText()) {
        const std::string t = UpperCase(Trim(value.ToText()));
        if (t == "TRUE")
            return true;
        if (t == "FALSE")
            return false;
    }
    return value.ToBool();
}

// A value without a name comes out as its number instead of raising.
std::string EnumerationText(std::int32_t value, const TIdentTable& names) {
    for (const auto& [name, number] : names)
        if (number == value)
            return name;
    return std::to_string(value);
}

// Elements follow the table's order, and bits without a name are left out.
std::string SetText(std::uint32_t value, const TIdentTable& names) {
    std::string text;
    for (const auto& [name, bit] : names)
        if (value & (1u << bit))
            text += (text.empty() ? "" : ",") + name;
    return "[" + text + "]";
}

Variant IntegerValue(std::int32_t value, const TIdentTable* idents) {
    if (idents)
        for (const auto& [name, number] : *idents)
            if (number == value)
                return Variant(name);
    return Variant(value);
}

} // namespace vantor
