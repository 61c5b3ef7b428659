// Objects with published properties, found and set by name at run time.
//
// Every class publishes its properties once, in its class information: a
// name, a kind and how to read and write it.  Lookup by name walks from the
// object's class to its parents, names compared without regard to case, so
// a derived class inherits its parents' properties and may hide one by
// publishing the same name again.  Writing a value that does not convert
// raises EConvertError and leaves the property as it was.
//
//   const TClassInfo& TLabel::StaticClassInfo() {
//       static const TClassInfo info =
//           Published<TLabel>("TLabel", &TControl::StaticClassInfo())
//               .Text("Caption", &TLabel::Caption);
//       return info;
//   }
#pragma once

#include "platform/Variant.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vantor {

class TPersistent;

enum class TPropKind { Integer, Enumeration, Set, Text, Float, Boolean, Object };

// Names and numbers: colour identifiers of an integer property, the values
// of an enumeration (by position), the elements of a set (bit by position).
using TIdentTable = std::vector<std::pair<std::string, std::int32_t>>;

struct TPropInfo {
    std::string name;
    TPropKind kind = TPropKind::Text;
    // The declared type: "string", "Integer", "Boolean", "Double", an
    // enumeration's or set's type name, an object property's class name.
    std::string typeName;
    // Integer: optional identifiers; Enumeration, Set: the names.
    const TIdentTable* idents = nullptr;
    std::function<Variant(const TPersistent&)> get;
    // Raises EConvertError when the value does not convert.
    std::function<void(TPersistent&, const Variant&)> set;
    // Object kind: the object held, or nullptr.
    std::function<TPersistent*(TPersistent&)> object;
};

class TClassInfo {
public:
    TClassInfo(std::string name, const TClassInfo* parent)
        : name_(std::move(name)), parent_(parent) {}
    const std::string& Name() const { return name_; }
    const TClassInfo* Parent() const { return parent_; }
    // The property of that name here or in a parent class, or nullptr.
    const TPropInfo* Find(const std::string& name) const;
    // This class or one of its parents has that name.
    bool InheritsFrom(const std::string& className) const;
    void Add(TPropInfo info) { props_.push_back(std::move(info)); }
    const std::vector<TPropInfo>& Properties() const { return props_; }

private:
    std::string name_;
    const TClassInfo* parent_;
    std::vector<TPropInfo> props_;
};

class TPersistent {
public:
    virtual ~TPersistent() = default;
    virtual const TClassInfo& ClassInfo() const = 0;
    const std::string& ClassName() const { return ClassInfo().Name(); }
    bool InheritsFrom(const std::string& className) const {
        return ClassInfo().InheritsFrom(className);
    }

    // The property's value, as its kind reads it; Empty when there is none.
    Variant GetPropValue(const std::string& name) const;
    // Raises EConvertError (value) or Exception (no such property).
    void SetPropValue(const std::string& name, const Variant& value);
};

// Declares the class information of a published class.
#define VANTOR_PUBLISHED                                                                           \
public:                                                                                            \
    static const ::vantor::TClassInfo& StaticClassInfo();                                          \
    const ::vantor::TClassInfo& ClassInfo() const override {                                       \
        return StaticClassInfo();                                                                  \
    }

// Value conversions of the property kinds; raise EConvertError.
std::int32_t PropInteger(const Variant& value, const TIdentTable* idents);
std::int32_t PropEnumeration(const Variant& value, const TIdentTable& names);
std::uint32_t PropSet(const Variant& value, const TIdentTable& names);
bool PropBoolean(const Variant& value);
std::string EnumerationText(std::int32_t value, const TIdentTable& names);
std::string SetText(std::uint32_t value, const TIdentTable& names);
// An integer's identifier when the table has one for it, else its number.
Variant IntegerValue(std::int32_t value, const TIdentTable* idents);

// The declared type name of a property of that kind (objects and
// enumerations name their own).
const char* DefaultTypeName(TPropKind kind);

// Builds the class information of T from member pointers.
template <class T> class Published {
public:
    Published(std::string name, const TClassInfo* parent) : info_(std::move(name), parent) {}
    operator TClassInfo() const { return info_; }

    Published& Text(const char* name, std::string T::*member) {
        return Add(
            name, TPropKind::Text, nullptr, [member](const T& o) { return Variant(o.*member); },
            [member](T& o, const Variant& v) { o.*member = v.ToText(); });
    }
    Published& Integer(const char* name, std::int32_t T::*member,
                       const TIdentTable* idents = nullptr) {
        return Add(
            name, TPropKind::Integer, idents,
            [member, idents](const T& o) { return IntegerValue(o.*member, idents); },
            [member, idents](T& o, const Variant& v) { o.*member = PropInteger(v, idents); });
    }
    Published& Float(const char* name, double T::*member) {
        return Add(
            name, TPropKind::Float, nullptr, [member](const T& o) { return Variant(o.*member); },
            [member](T& o, const Variant& v) { o.*member = v.ToDouble(); });
    }
    Published& Boolean(const char* name, bool T::*member) {
        return Add(
            name, TPropKind::Boolean, nullptr, [member](const T& o) { return Variant(o.*member); },
            [member](T& o, const Variant& v) { o.*member = PropBoolean(v); });
    }
    Published& Enumeration(const char* name, std::int32_t T::*member, const TIdentTable& names,
                           const char* typeName = nullptr) {
        return Add(
            name, TPropKind::Enumeration, &names,
            [member, &names](const T& o) { return Variant(EnumerationText(o.*member, names)); },
            [member, &names](T& o, const Variant& v) { o.*member = PropEnumeration(v, names); },
            typeName);
    }
    Published& Set(const char* name, std::uint32_t T::*member, const TIdentTable& names) {
        return Add(
            name, TPropKind::Set, &names,
            [member, &names](const T& o) { return Variant(SetText(o.*member, names)); },
            [member, &names](T& o, const Variant& v) { o.*member = PropSet(v, names); });
    }
    // An object held by the member (a font, a list, a bitmap...).
    template <class Sub>
    Published& Object(const char* name, Sub T::*member, const char* typeName = nullptr) {
        TPropInfo info{name,
                       TPropKind::Object,
                       typeName ? std::string(typeName) : Sub::StaticClassInfo().Name(),
                       nullptr,
                       {},
                       {},
                       {}};
        info.object = [member](TPersistent& o) -> TPersistent* {
            return &(static_cast<T&>(o).*member);
        };
        info.get = [](const TPersistent&) { return Variant(); };
        info_.Add(std::move(info));
        return *this;
    }
    // An object reached by a function (nullptr when there is none).
    Published& ObjectBy(const char* name, std::function<TPersistent*(T&)> held,
                        const char* typeName = "TPersistent") {
        TPropInfo info{name, TPropKind::Object, typeName, nullptr, {}, {}, {}};
        info.object = [held](TPersistent& o) { return held(static_cast<T&>(o)); };
        info.get = [](const TPersistent&) { return Variant(); };
        info_.Add(std::move(info));
        return *this;
    }
    // A property read and written through functions (side effects).
    Published& Property(const char* name, TPropKind kind, std::function<Variant(const T&)> get,
                        std::function<void(T&, const Variant&)> set,
                        const TIdentTable* idents = nullptr, const char* typeName = nullptr) {
        return Add(name, kind, idents, std::move(get), std::move(set), typeName);
    }

private:
    Published& Add(const char* name, TPropKind kind, const TIdentTable* idents,
                   std::function<Variant(const T&)> get,
                   std::function<void(T&, const Variant&)> set, const char* typeName = nullptr) {
        TPropInfo info{name, kind, typeName ? typeName : DefaultTypeName(kind), idents, {}, {}, {}};
        info.get = [get](const TPersistent& o) { return get(static_cast<const T&>(o)); };
        info.set = [set](TPersistent& o, const Variant& v) { set(static_cast<T&>(o), v); };
        info_.Add(std::move(info));
        return *this;
    }
    TClassInfo info_;
};

} // namespace vantor
