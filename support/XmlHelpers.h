// XML helpers: create a document, load one from text, and select the child
// elements found under a path.
#pragma once

#include "platform/Xml.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantor {

// A new, empty document (validation on parse is never done).
std::shared_ptr<XmlDocument> NewXmlDocument();
// A new document loaded from text.  Text that does not parse gives a
// document without a root element; nothing is raised for it.
std::shared_ptr<XmlDocument> LoadXmlText(std::string_view text);
// The element children of the nodes Path selects ("//" alone: every element
// of the document), in document order.  Nothing (not an empty list) on any
// failure: no root element, an invalid path.  Never raises.
std::optional<XmlNodeList> SelectChildNodes(std::string_view text, const std::string& path);

} // namespace vantor
