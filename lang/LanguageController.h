// Language files: one XML file per form class and language, in the language
// folder of the user-interface code page ("MultiLanguage/CHS/" and so on,
// under the client or server installation).  These free functions look up
// single message texts; a missing folder, file or entry gives the default.
#pragma once

#include <string>

namespace vantor {

enum class TDesignType { dtClient, dtServer };

// "936" -> "CHS", "950" -> "CHT", "437" -> "ENG" (any letter case); else "".
std::string CodePageToLangName(const std::string& codePage);
// The language folder of the client or server installation, ending in a
// separator; empty when the code page has no language or the folder is
// missing.
std::string GetClientLangFolder();
std::string GetServerLangFolder();
std::string GetLangFolder(TDesignType designType);
// The "Msg" attribute of the first element named key; defaultText when the
// file, the element or the attribute is missing or the file cannot be read.
std::string ReadLangMsg(const std::string& fileName, const std::string& key,
                        const std::string& defaultText);
// ReadLangMsg on GetLangFolder(designType) + formName + ".Lng".
std::string GetLangMsg(TDesignType designType, const std::string& formName, const std::string& key,
                       const std::string& defaultText);

} // namespace vantor
