// The code converter of a form: converts the texts of its components from
// simplified to traditional Chinese (or back) and switches their fonts to
// one that shows the result, by the conversion mode of the profile:
//
//   0  nothing to do                       (the converter does nothing)
//   1  traditional texts shown simplified  fonts SimSun, charset 134
//   2  simplified texts shown traditional  fonts SimSun, charset 136
//   3  no text conversion                  fonts SimSun, charset 136
//   4  simplified UI on a traditional system: no text conversion, fonts
//      SimSun 134, owner-drawn lists and menus
//
// The profile gives 0, 2 and 4.  With a mode other than 0 the converter
// binds the translation library when it is made, and its creation fails
// when the library cannot be bound.
#pragma once

#include "LanguageController.h"
#include "TranslatorU.h"
#include "platform/Variant.h"
#include "platform/components/Component.h"
#include "platform/components/Graphics.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vantor {

class TCodeConverter;

// A control with texts of its own that the converter's class table reaches
// (the selection panel): it converts them itself, between the tab set's row
// and the combo box's, in mode 2.
class ICodeConvertible {
public:
    virtual ~ICodeConvertible() = default;
    virtual void ConvertTexts(const TCodeConverter& converter) = 0;
};

class TListView;

class TCodeConverter : public TComponent {
    VANTOR_PUBLISHED
public:
    // Reads the settings of the design type's profile; library: the
    // translation library to bind (tests give another).
    explicit TCodeConverter(TComponent* owner = nullptr,
                            TDesignType designType = TDesignType::dtClient,
                            const std::string& library = kTranslationLibrary);

    std::unique_ptr<TTranslator> Translator;
    std::string SystemCodePage = "936";
    std::string UICodePage = "936";
    std::uint8_t UICodeMode = 0;
    TDesignType DesignType = TDesignType::dtClient;

    void LoadSettings();
    // Mode 1 converts to simplified, 2 to traditional, others nothing; arrays
    // of one or two dimensions element by element, of more not at all.
    Variant ConvertValue(std::uint8_t mode, const Variant& value) const;
    Variant ConvertText(const Variant& value) const { return ConvertValue(UICodeMode, value); }
    std::string ConvertText(const std::string& text) const {
        return ConvertValue(UICodeMode, Variant(text)).ToText();
    }
    // The component's caption to traditional when the system code page is 950.
    void ConvertCaption(TComponent& component) const;
    // The root and every component it owns directly.
    void ConvertComponents(TComponent& root) const;
    // Empty text stays empty; otherwise through the translator.
    std::string TextToBig5(const std::string& text) const;
    std::string TextToGB(const std::string& text) const;
    static void ApplyFontRule(std::uint8_t mode, TFont& font);
    // The component has a published property of that name and type name.
    static bool HasPropertyOfType(const TPersistent& component, const std::string& name,
                                  const std::string& typeName);
    // A list view's row of the class table: every column caption once,
    // every item caption, the sub-items under the columns after the first.
    void ConvertListView(TListView& list) const;

private:
    void ConvertProperties(TComponent& component) const;
    void ConvertByClass(TComponent& component) const;
    void ConvertLines(TPersistent* lines) const;
};

} // namespace vantor
