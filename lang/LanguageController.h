// Language files: one XML file per form class and language, in the language
// folder of the user-interface code page ("MultiLanguage/CHS/" and so on,
// under the client or server installation).  The free functions look up
// single message texts; a missing folder, file or entry gives the default.
// The language controller, a component every form carries, opens a form's
// file and applies it to the form's components through its reader.
#pragma once

#include "LangReader.h"
#include "platform/Errors.h"
#include "platform/Xml.h"
#include "platform/components/Component.h"
#include "platform/components/StringList.h"

#include <functional>
#include <memory>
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

// A document given as text, or a file, parsed into a fresh document (a text
// or file that does not parse gives a document without root and an error).
std::shared_ptr<XmlDocument> OpenXmlText(const std::string& text);
std::shared_ptr<XmlDocument> OpenXmlFile(const std::string& fileName);

class LanguageControllerError : public Exception {
public:
    using Exception::Exception;
    std::string ClassName() const override { return "LanguageControllerError"; }
};

// Opens a language document (XmlLines, or else FileName) and hands out the
// reader that applies it.  Any change of FileName or XmlLines closes it.
class TLanguageController : public TComponent {
    VANTOR_PUBLISHED
public:
    using TNotifyEvent = std::function<void(TLanguageController& sender)>;

    explicit TLanguageController(TComponent* owner = nullptr);
    ~TLanguageController() override;

    bool GetActive() const;
    // Opening raises LanguageControllerError: no text and no file name, or
    // the document does not parse (its reason).  While the component is read
    // from a form resource the value only waits for Loaded.
    void SetActive(bool value);
    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& value);
    // Raises LanguageControllerError "No active LanguageController!".
    void CheckActive() const;
    TLangReader& GetReader();
    std::shared_ptr<XmlDocument> Document() const { return document_; }

    TStringList XmlLines;
    TStringList ExcludeControls;
    bool StreamedActive = false;
    TLoadComponentEvent BeforeLoadComponent;
    TLoadComponentEvent AfterLoadComponent;
    TNotifyEvent BeforeClose, BeforeOpen, AfterOpen, AfterClose;

protected:
    void Loaded() override;
    virtual void DoAfterClose();
    virtual void DoAfterOpen();
    virtual void DoBeforeClose();
    virtual void DoBeforeOpen();

private:
    void Close();
    std::string fileName_;
    std::shared_ptr<XmlDocument> document_;
    std::unique_ptr<TLangReader> reader_;
};

// The controller placed on forms: the language file of a package (a form
// class name) in the language folder of the client or server installation.
class TQvLangController : public TLanguageController {
    VANTOR_PUBLISHED
public:
    static const TIdentTable& DesignTypeNames();
    explicit TQvLangController(TComponent* owner = nullptr);

    TDesignType DesignType = TDesignType::dtClient;
    const std::string& LangPackageName() const { return langPackageName_; }
    // Points FileName at the package's file in the language folder of this
    // moment's DesignType; the same name again changes nothing.
    void SetLangPackageName(const std::string& value);

private:
    std::string langPackageName_;
};

} // namespace vantor
