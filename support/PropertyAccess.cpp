/*
 * Looks up published properties by name in an object's class information and reads or writes them
 * through the accessors found there. SetPropertyPath follows a dotted path by calling itself on
 * each held object until one name is left. The string functions take a single name, not a path,
 * and pass over object properties.
 */
#include "PropertyAccess.h"

#include "platform/Errors.h"
#include "platform/Text.h"

namespace vantor {

void SetPropertyPath(TPersistent* instance, const std::string& path, const Variant& value) {
    if (!instance)
        throw Exception("Cannot set " + path + ": no object");
    const std::size_t dot = path.find('.');
    // "Font.Name" is cut at the first dot: "Font" must hold an object, and "Name" is then set on
    // that object.
    if (dot != std::string::npos) {
        const std::string name = path.substr(0, dot);
        TPersistent* held = GetObjectProperty(instance, name);
        if (!held)
            throw Exception("Property " + name + " holds no object");
        SetPropertyPath(held, path.substr(dot + 1), value);
        return;
    }
    const TPropInfo* prop = instance->ClassInfo().Find(path);
    // A last name that is unknown or has no setter is skipped quietly, so TrySetPropertyPath
    // answers true for it as well.
    if (!prop || !prop->set)
        return;
    const bool integer = value.Type() == VarType::Integer || value.Type() == VarType::SmallInt ||
                         value.Type() == VarType::Byte;
    switch (prop->kind) {
    case TPropKind::Enumeration:
    case TPropKind::Set:
        // Integers go through unchanged; other values become trimmed text, so blanks around an
        // identifier do not matter.
        prop->set(*instance, integer ? value : Variant(Trim(value.ToText())));
        break;
    default:
        prop->set(*instance, value);
    }
}

bool TrySetPropertyPath(TPersistent* instance, const std::string& path, const Variant& value) {
    try {
        SetPropertyPath(instance, path, value);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TPersistent* GetObjectProperty(TPersistent* instance, const std::string& name) {
    if (!instance)
        return nullptr;
    const TPropInfo* prop = instance->ClassInfo().Find(name);
    if (!prop || prop->kind != TPropKind::Object || !prop->object)
        return nullptr;
    return prop->object(*instance);
}

std::string GetStrProperty(const TPersistent* instance, const std::string& name) {
    if (!instance || name.empty())
        return {};
    const TPropInfo* prop = instance->ClassInfo().Find(name);
    if (!prop || !prop->get || prop->kind == TPropKind::Object)
        return {};
    // A failing getter or conversion gives empty text, which the caller cannot tell from an empty
    // property.
    try {
        return prop->get(*instance).ToText();
    } catch (const std::exception&) {
        return {};
    }
}

void SetStrProperty(TPersistent* instance, const std::string& name, const std::string& text) {
    if (!instance || name.empty())
        return;
    const TPropInfo* prop = instance->ClassInfo().Find(name);
    // Unlike SetPropertyPath this does not trim text for enumerations and sets, and an error
    // raised by the setter reaches the caller.
    if (prop && prop->set && prop->kind != TPropKind::Object)
        prop->set(*instance, Variant(text));
}

std::string GetAttributeText(const XmlNode& node) {
    return node.IsAttribute() ? node.Text() : std::string();
}

} // namespace vantor
