/*
 * Wraps XmlDocument so that callers get an empty optional instead of an exception from a
 * selection.
 */
#include "XmlHelpers.h"

namespace vantor {

std::shared_ptr<XmlDocument> NewXmlDocument() {
    return XmlDocument::Create();
}

std::shared_ptr<XmlDocument> LoadXmlText(std::string_view text) {
    return XmlDocument::Parse(text);
}

std::optional<XmlNodeList> SelectChildNodes(std::string_view text, const std::string& path) {
    try {
        std::shared_ptr<XmlDocument> doc = LoadXmlText(text);
        if (!doc || !doc->HasRoot())
            return std::nullopt;
        const std::string pattern = path == "//" ? path + "*" : path + "/*";
        return doc->SelectNodes(pattern);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace vantor
