#include "LanguageController.h"

#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Xml.h"
#include "support/VantorINI.h"

namespace vantor {

namespace {

std::string LangFolder(const std::string& base, const std::string& uiCodePage) {
    const std::string name = CodePageToLangName(uiCodePage);
    if (name.empty())
        return {};
    const std::string folder = base + "MultiLanguage/" + name + "/";
    return DirectoryExists(folder) ? folder : std::string();
}

} // namespace

std::string CodePageToLangName(const std::string& codePage) {
    static const char* const table[][2] = {{"936", "CHS"}, {"950", "CHT"}, {"437", "ENG"}};
    for (const auto& row : table)
        if (SameText(codePage, row[0]))
            return row[1];
    return {};
}

std::string GetClientLangFolder() {
    TVantorIniC profile;
    return LangFolder(profile.ClientPath, profile.UICodePage);
}

std::string GetServerLangFolder() {
    TVantorIniS profile;
    return LangFolder(profile.ServerPath, profile.UICodePage);
}

std::string GetLangFolder(TDesignType designType) {
    return designType == TDesignType::dtClient ? GetClientLangFolder() : GetServerLangFolder();
}

std::string ReadLangMsg(const std::string& fileName, const std::string& key,
                        const std::string& defaultText) {
    if (!FileExists(fileName))
        return defaultText;
    try {
        std::shared_ptr<XmlDocument> doc = XmlDocument::ParseFile(fileName);
        if (!doc->HasRoot())
            return defaultText;
        XmlNodeList nodes = doc->SelectNodes("//" + key + "/@Msg");
        return nodes.Count() > 0 ? nodes.Item(0).Text() : defaultText;
    } catch (const std::exception&) {
        return defaultText;
    }
}

std::string GetLangMsg(TDesignType designType, const std::string& formName, const std::string& key,
                       const std::string& defaultText) {
    return ReadLangMsg(GetLangFolder(designType) + formName + ".Lng", key, defaultText);
}

} // namespace vantor
