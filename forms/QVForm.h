// The base form every window derives from.  It carries a code converter and
// a language controller: at creation it clears input-method names, sets
// fonts for an English user interface and adds greyed images to one-image
// button glyphs; whenever it is shown it applies the language files of its
// classes (the most basic first, so a derived form's file wins); and it looks
// up single texts of a form's language file.
//
// A form is made in two steps, as a form read from its resource is: the
// constructors set the design-time values while the form is loading, then
// CreateForm ends loading (Loaded of every component) and runs FormCreate.
#pragma once

#include "lang/CodeConverter.h"
#include "lang/LanguageController.h"
#include "platform/components/Buttons.h"
#include "platform/components/Form.h"
#include "platform/components/Graphics.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantor {

// A control that embeds picture buttons of its own (an edit with a picking
// button, a selection panel): FormCreate prepares their glyphs too.
class IEmbeddedButtons {
public:
    virtual ~IEmbeddedButtons() = default;
    virtual std::vector<TControl*> EmbeddedButtons() = 0;
};

class TQVForm : public TForm {
    VANTOR_PUBLISHED
public:
    explicit TQVForm(TComponent* owner = nullptr);

    // A new form of type F, loaded and created.
    template <class F, class... Args> static std::unique_ptr<F> CreateForm(Args&&... args) {
        auto form = std::make_unique<F>(std::forward<Args>(args)...);
        form->EndLoading();
        form->FormCreate();
        return form;
    }

    TCodeConverter& QvConverter;
    TQvLangController& LangController;
    bool Converted = false;
    bool TranslateOnShow = true;

    void FormCreate();
    void FormShow();
    void Translate(bool withAncestors);
    // Opens every language file the form reads when it first shows; raises
    // LanguageControllerError naming the file and the line when one cannot
    // be read.  For callers that must know before they start work that
    // cannot be undone.
    void CheckLanguageFiles();
    virtual void TranslateComponent(TComponent& component, bool withAncestors);
    virtual void TranslateComponentNoBase(TComponent& component, bool withAncestors);
    // Runs the converter over the form once.
    void ConvertForm();
    std::string GetUICodePage() const { return QvConverter.UICodePage; }
    std::uint8_t GetUICodeMode() const { return QvConverter.UICodeMode; }
    // The text of key in the language file of formName; the default (passed
    // through the converter first when convert is set) when the file, the
    // entry or its "Msg" is missing or the file cannot be read.
    std::string GetLangText(const std::string& formName, const std::string& key,
                            const std::string& defaultText, bool convert) const;

protected:
    void DoShow() override { FormShow(); }

private:
    void Translate(TComponent& component, bool withAncestors, const char* stopBefore);
    // The language packages (class names) a translation reads, in order.
    static std::vector<std::string> LanguagePackages(TComponent& component, bool withAncestors,
                                                     const char* stopBefore);
};

// The greyed image of a button picture (see the base form's creation).
TBitmap CreateDisabledGlyph(const TBitmap& bitmap);
// Makes a one-image glyph a strip of two: the image and its greyed form.
void AddDisabledGlyph(TBitmap& glyph);

} // namespace vantor
