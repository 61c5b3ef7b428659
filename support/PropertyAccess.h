// Reading and writing published properties by name, and by a dotted path
// through object properties ("Font.Name"), with values given as variants or
// text.  Language files and the code converter change forms this way.
#pragma once

#include "platform/Variant.h"
#include "platform/Xml.h"
#include "platform/components/Persistent.h"

#include <string>

namespace vantor {

// Sets the property at path (names joined by "."; every name but the last
// designates an object property).  An integer property with identifiers
// (colours) takes an identifier's number; an enumeration or set takes its
// text form trimmed (or an integer).  A property that does not exist is left
// alone; an intermediate object property that holds nothing, or a value that
// does not convert, raises.
void SetPropertyPath(TPersistent* instance, const std::string& path, const Variant& value);
// SetPropertyPath; false instead of any error (the property keeps its value).
bool TrySetPropertyPath(TPersistent* instance, const std::string& path, const Variant& value);
// The object an object-kind property holds; nullptr for anything else.
TPersistent* GetObjectProperty(TPersistent* instance, const std::string& name);
// The property as text; empty when the instance or name is empty or there
// is no such property.
std::string GetStrProperty(const TPersistent* instance, const std::string& name);
// Sets the property from text when it exists; nothing otherwise.
void SetStrProperty(TPersistent* instance, const std::string& name, const std::string& text);
// The text of an attribute node; empty for any other node.
std::string GetAttributeText(const XmlNode& node);

} // namespace vantor
