/*
 * Finds language files by code page, reads single messages from them and manages the opening and
 * closing of one language document. A TLanguageController counts as active while its document has
 * a root; SetActive creates the document and its reader together, and Close drops both. A new file
 * name or a change in XmlLines leads back to SetActive(false), except that during loading the wish
 * to open is only stored and Loaded acts on it. TQvLangController builds the file name from a
 * package name and publishes the properties.
 */
#include "LanguageController.h"

#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Xml.h"
#include "support/VantorINI.h"

namespace vantor {

namespace {

// The parts are simply joined, so base must end in a separator: "/opt/app/" with code page 936
// gives "/opt/app/MultiLanguage/CHS/".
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
    // Any value other than dtClient selects the server folder.
    return designType == TDesignType::dtClient ? GetClientLangFolder() : GetServerLangFolder();
}

// The file is parsed anew on every call and nothing is kept between calls, so a loop over many
// keys pays for one parse per key.
std::string ReadLangMsg(const std::string& fileName, const std::string& key,
                        const std::string& defaultText) {
    if (!FileExists(fileName))
        return defaultText;
    try {
        std::shared_ptr<XmlDocument> doc = XmlDocument::ParseFile(fileName);
        // Text that does not parse leaves a document without a root instead of raising, so this
        // case is tested apart from the catch below.
        if (!doc->HasRoot())
            return defaultText;
        XmlNodeList nodes = doc->SelectNodes("//" + key + "/@Msg");
        // An attribute that is present but empty yields the empty text, not the default.
        return nodes.Count() > 0 ? nodes.Item(0).Text() : defaultText;
    } catch (const std::exception&) {
        return defaultText;
    }
}

std::string GetLangMsg(TDesignType designType, const std::string& formName, const std::string& key,
                       const std::string& defaultText) {
    // If no folder is found the path is just the form name with ".Lng", which is then looked up
    // from the current directory.
    return ReadLangMsg(GetLangFolder(designType) + formName + ".Lng", key, defaultText);
}

std::shared_ptr<XmlDocument> OpenXmlText(const std::string& text) {
    return XmlDocument::Parse(text);
}

std::shared_ptr<XmlDocument> OpenXmlFile(const std::string& fileName) {
    return XmlDocument::ParseFile(fileName);
}

// ---- TLanguageController ------------------------------------------------------

const TClassInfo& TLanguageController::StaticClassInfo() {
    static const TClassInfo info =
        Published<TLanguageController>("TLanguageController", &TComponent::StaticClassInfo());
    return info;
}

TLanguageController::TLanguageController(TComponent* owner) : TComponent(owner) {
    XmlLines.OnChange = [this] {
        // Lines arriving from a form resource must neither drop the file name nor change the
        // state; Loaded opens the document later.
        if (Loading())
            return;
        // Only real text replaces the file as the source. Cleared lines leave fileName_ alone,
        // which SetFileName relies on when it sets the name and then clears the lines.
        if (!Trim(XmlLines.Text()).empty())
            fileName_.clear();
        SetActive(false);
    };
    ExcludeControls.OnChange = [this] {
        // Passes later edits on to an open reader; while closed there is none, and SetActive hands
        // over the list at the next opening.
        if (reader_)
            reader_->SetExcludeList(&ExcludeControls);
    };
}

TLanguageController::~TLanguageController() {
    // Released directly and not through SetActive, so destruction fires no close events.
    reader_.reset();
    document_.reset();
}

bool TLanguageController::GetActive() const {
    return document_ && document_->HasRoot();
}

void TLanguageController::Close() {
    document_.reset();
    reader_.reset();
}

void TLanguageController::SetActive(bool value) {
    if (Loading()) {
        StreamedActive = value;
        return;
    }
    // Setting the current state again does nothing and fires no events.
    if (value == GetActive())
        return;
    if (!value) {
        // BeforeClose handlers still see the open document and reader; AfterClose handlers find
        // both gone.
        DoBeforeClose();
        Close();
        DoAfterClose();
        return;
    }
    DoBeforeOpen();
    // The controller is inactive here but may still hold a document without a root and its reader,
    // which must go before a new attempt.
    Close();
    if (!Trim(XmlLines.Text()).empty()) {
        document_ = OpenXmlText(XmlLines.Text());
    } else {
        // Tested after DoBeforeOpen, so a BeforeOpen handler can still supply the file name or the
        // text.
        if (fileName_.empty())
            throw LanguageControllerError("Cannot Find File " + fileName_ + "!");
        document_ = OpenXmlFile(fileName_);
    }
    // Which file, and where in it, for whoever has to mend it.
    const std::string source =
        Trim(XmlLines.Text()).empty() ? "The language file " + fileName_ : "The language text";
    std::string problem;
    // A parse error takes precedence, and the list line check runs only on a document that parsed.
    // The line prefix is left out when the parser gives no positive line number.
    if (document_->ErrorCode() != 0)
        problem =
            (document_->ErrorLine() > 0 ? "line " + std::to_string(document_->ErrorLine()) + ": "
                                        : std::string()) +
            document_->ErrorReason();
    else
        problem = LanguageDocumentProblem(*document_);
    if (!problem.empty()) {
        // Dropping the document before the throw keeps the controller closed; the reader is
        // already gone through Close.
        document_.reset();
        throw LanguageControllerError(source + " cannot be read: " + problem);
    }
    reader_ = std::make_unique<TLangReader>(document_);
    reader_->SetExcludeList(&ExcludeControls);
    // The handlers are copied at this moment, so assigning new ones to the controller reaches the
    // reader only at the next opening, unlike changes to ExcludeControls.
    reader_->BeforeLoadComponent = BeforeLoadComponent;
    reader_->AfterLoadComponent = AfterLoadComponent;
    DoAfterOpen();
}

void TLanguageController::SetFileName(const std::string& value) {
    if (value == fileName_)
        return;
    fileName_ = value;
    XmlLines.Clear(); // closes the controller through its notification
    // Does nothing if the notification has already closed the controller.
    SetActive(false);
}

void TLanguageController::CheckActive() const {
    if (!GetActive())
        throw LanguageControllerError("No active LanguageController!");
}

TLangReader& TLanguageController::GetReader() {
    // SetActive creates the reader together with the document, so an active controller has one to
    // return. The reference is valid until the controller closes.
    CheckActive();
    return *reader_;
}

void TLanguageController::Loaded() {
    // The base call has to come first: while Loading() is true, SetActive would only store the
    // value again.
    TComponent::Loaded();
    if (StreamedActive)
        SetActive(true);
}

void TLanguageController::DoAfterClose() {
    // The four event methods test for an unset handler because calling an empty std::function
    // throws.
    if (AfterClose)
        AfterClose(*this);
}

void TLanguageController::DoAfterOpen() {
    if (AfterOpen)
        AfterOpen(*this);
}

void TLanguageController::DoBeforeClose() {
    if (BeforeClose)
        BeforeClose(*this);
}

void TLanguageController::DoBeforeOpen() {
    if (BeforeOpen)
        BeforeOpen(*this);
}

// ---- TQvLangController --------------------------------------------------------

const TIdentTable& TQvLangController::DesignTypeNames() {
    // The numbers must match the order of TDesignType, since the DesignType property casts between
    // the two in both directions.
    static const TIdentTable names = {{"dtClient", 0}, {"dtServer", 1}};
    return names;
}

const TClassInfo& TQvLangController::StaticClassInfo() {
    static const TClassInfo info =
        Published<TQvLangController>("TQvLangController", &TLanguageController::StaticClassInfo())
            .Property(
                "Active", TPropKind::Boolean,
                [](const TQvLangController& c) { return Variant(c.GetActive()); },
                [](TQvLangController& c, const Variant& v) { c.SetActive(PropBoolean(v)); })
            .ObjectBy("ExcludeControls",
                      [](TQvLangController& c) -> TPersistent* { return &c.ExcludeControls; })
            .Property(
                "LangPackageName", TPropKind::Text,
                [](const TQvLangController& c) { return Variant(c.LangPackageName()); },
                [](TQvLangController& c, const Variant& v) { c.SetLangPackageName(v.ToText()); })
            .Property(
                "DesignType", TPropKind::Enumeration,
                [](const TQvLangController& c) {
                    return Variant(EnumerationText(static_cast<std::int32_t>(c.DesignType),
                                                   DesignTypeNames()));
                },
                [](TQvLangController& c, const Variant& v) {
                    c.DesignType = static_cast<TDesignType>(PropEnumeration(v, DesignTypeNames()));
                },
                &DesignTypeNames());
    return info;
}

TQvLangController::TQvLangController(TComponent* owner) : TLanguageController(owner) {
    DesignType = TDesignType::dtClient;
}

void TQvLangController::SetLangPackageName(const std::string& value) {
    if (value == langPackageName_)
        return;
    langPackageName_ = value;
    // For the client and "MainForm" this may give ".../MultiLanguage/CHS/MainForm.Lng". A changed
    // path also clears XmlLines and closes an open document.
    SetFileName(GetLangFolder(DesignType) + value + ".Lng");
}

} // namespace vantor
