#include "QVForm.h"

#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/PropertyAccess.h"

#include <algorithm>

namespace vantor {

const TClassInfo& TQVForm::StaticClassInfo() {
    static const TClassInfo info =
        Published<TQVForm>("TQVForm", &TForm::StaticClassInfo())
            .ObjectBy("QvConverter", [](TQVForm& f) -> TPersistent* { return &f.QvConverter; })
            .ObjectBy("LangController",
                      [](TQVForm& f) -> TPersistent* { return &f.LangController; });
    return info;
}

// BeginLoading sits in the comma expression so that it runs before the converter is created as a
// child. The controller starts inactive and is switched on only once a package file is found.
TQVForm::TQVForm(TComponent* owner)
    : TForm(owner), QvConverter((BeginLoading(), Own<TCodeConverter>(*this))),
      LangController(Own<TQvLangController>(*this)) {
    // The design-time values of the base form's resource.
    Name = "QVForm";
    Caption = "QVForm";
    Left = 323;
    Top = 219;
    Width = 400;
    Height = 191;
    Color = clBtnFace;
    Font.Charset = 1;
    Font.Color = clWindowText;
    Font.Height = -13;
    Font.Name = "宋体";
    Font.StyleBits = 0;
    KeyPreview = true;
    Position = 4; // poScreenCenter
    Scaled = false;
    ShowHint = true;
    PixelsPerInch = 96;
    TextHeight = 13;
    QvConverter.Name = "QvConverter";
    LangController.Name = "LangController";
    LangController.SetActive(false);
}

void TQVForm::FormCreate() {
    Converted = false;
    TranslateOnShow = true;
    const bool english = GetUICodePage() == "437";
    for (int i = 0; i < ComponentCount(); ++i) {
        TComponent& component = Components(i);
        // No input-method editor is forced on any control.
        if (component.ClassInfo().Find("ImeName"))
            SetStrProperty(&component, "ImeName", "");
        // Fonts are replaced only under code page 437; otherwise each component keeps its own.
        if (english && component.ClassInfo().Find("Font")) {
            TrySetPropertyPath(&component, "Font.Charset", Variant(std::int32_t{134}));
            TrySetPropertyPath(&component, "Font.Name", Variant("Tahoma"));
        }
        // Button images: a one-image glyph gets its greyed image beside it.
        std::vector<TControl*> buttons;
        // A component that embeds buttons hands over its list and is not itself tested as a
        // button.
        if (auto* holder = dynamic_cast<IEmbeddedButtons*>(&component))
            buttons = holder->EmbeddedButtons();
        else if (auto* control = dynamic_cast<TControl*>(&component))
            buttons.push_back(control);
        for (TControl* button : buttons) {
            // The count of 1 is the guard against widening twice: once it is set to 2, another
            // pass leaves the glyph alone.
            if (auto* speed = dynamic_cast<TSpeedButton*>(button); speed && speed->NumGlyphs == 1) {
                AddDisabledGlyph(speed->Glyph);
                speed->NumGlyphs = 2;
            } else if (auto* bit = dynamic_cast<TBitBtn*>(button); bit && bit->NumGlyphs == 1) {
                AddDisabledGlyph(bit->Glyph);
                bit->NumGlyphs = 2;
            }
        }
    }
}

void TQVForm::FormShow() {
    if (TranslateOnShow)
        Translate(/*withAncestors=*/true);
}

void TQVForm::Translate(bool withAncestors) {
    TranslateComponent(*this, withAncestors);
}

void TQVForm::TranslateComponent(TComponent& component, bool withAncestors) {
    Translate(component, withAncestors, "TForm");
}

void TQVForm::TranslateComponentNoBase(TComponent& component, bool withAncestors) {
    Translate(component, withAncestors, "TQVForm");
}

// Names come out base class first, because each step up the chain inserts at the front. For a
// class TDemo derived directly from TQVForm, stopping at TForm gives TQVForm, TDemo; stopping at
// TQVForm gives TDemo alone. Without ancestors the result is just the component's own class name
// and stopBefore is ignored.
std::vector<std::string> TQVForm::LanguagePackages(TComponent& component, bool withAncestors,
                                                   const char* stopBefore) {
    std::vector<std::string> names;
    if (withAncestors) {
        for (const TClassInfo* c = &component.ClassInfo(); c; c = c->Parent()) {
            if (SameText(c->Name(), "TForm") || SameText(c->Name(), stopBefore))
                break;
            names.insert(names.begin(), c->Name());
        }
    } else {
        names.push_back(component.ClassName());
    }
    return names;
}

void TQVForm::CheckLanguageFiles() {
    if (!TranslateOnShow)
        return;
    for (const std::string& name : LanguagePackages(*this, /*withAncestors=*/true, "TForm")) {
        LangController.SetLangPackageName(name);
        if (FileExists(LangController.FileName()))
            LangController.SetActive(true);
    }
}

// Packages load from base to derived, so a text set by a derived class's package lands after the
// base one. The package name must be set before FileName is asked, and a missing file just skips
// that class.
void TQVForm::Translate(TComponent& component, bool withAncestors, const char* stopBefore) {
    for (const std::string& name : LanguagePackages(component, withAncestors, stopBefore)) {
        LangController.SetLangPackageName(name);
        if (!FileExists(LangController.FileName()))
            continue;
        LangController.SetActive(true);
        LangController.GetReader().LoadComponent(component);
    }
}

void TQVForm::ConvertForm() {
    if (!Converted)
        QvConverter.ConvertComponents(*this);
    Converted = true;
}

// The fallback is converted before the lookup; a text found by the lookup is returned without
// conversion here.
std::string TQVForm::GetLangText(const std::string& formName, const std::string& key,
                                 const std::string& defaultText, bool convert) const {
    const std::string fallback = convert ? QvConverter.ConvertText(defaultText) : defaultText;
    return GetLangMsg(LangController.DesignType, formName, key, fallback);
}

// ---- greyed glyphs -------------------------------------------------------------

TBitmap CreateDisabledGlyph(const TBitmap& bitmap) {
    const TRGB t = bitmap.TransparentRGB();
    const int w = bitmap.Width(), h = bitmap.Height();
    // 1 to 3: the mask of the pixels the greyed image draws: the dark ones
    // and those next to the transparent colour.
    auto pixel = [&](int x, int y) {
        // Clamping makes a neighbour outside the bitmap read as the border pixel itself, so the
        // bitmap's border alone never counts as an edge.
        return bitmap.Pixel(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1));
    };
    std::vector<bool> mask(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const TRGB p = bitmap.Pixel(x, y);
            if (p == t)
                continue;
            // The channel sum splits at 384: 127, 128, 128 gives 383 and is dark, while 128, 128,
            // 128 gives 384 and is drawn only if it is an edge.
            const bool dark = p.r + p.g + p.b < 384;
            const bool edge = pixel(x, y - 1) == t || pixel(x, y + 1) == t ||
                              pixel(x - 1, y) == t || pixel(x + 1, y) == t;
            if (dark || edge)
                mask[static_cast<std::size_t>(y) * w + x] = true;
        }
    // 4: button face, the highlight one pixel down-right, the shadow on top.
    TBitmap result(w, h, ColorToRGB(clBtnFace));
    const TRGB highlight = ColorToRGB(clBtnHighlight), shadow = ColorToRGB(clBtnShadow);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (mask[static_cast<std::size_t>(y) * w + x] && x + 1 < w && y + 1 < h)
                result.SetPixel(x + 1, y + 1, highlight);
    // This pass must follow the highlight pass, so that shadow wins wherever a shifted highlight
    // falls on a masked pixel.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (mask[static_cast<std::size_t>(y) * w + x])
                result.SetPixel(x, y, shadow);
    return result;
}

void AddDisabledGlyph(TBitmap& glyph) {
    if (glyph.Empty())
        return;
    // The greyed image, the copy and the transparent colour are all taken before the glyph is
    // resized and filled. A 16 by 16 glyph becomes 32 by 16, with the original at x 0 and the
    // greyed image at x 16.
    const TBitmap disabled = CreateDisabledGlyph(glyph);
    const TBitmap copy = glyph;
    const TRGB transparent = glyph.TransparentRGB();
    glyph.SetSize(copy.Width() * 2, copy.Height());
    glyph.Fill(transparent);
    glyph.Draw(0, 0, copy);
    glyph.Draw(copy.Width(), 0, disabled);
}

} // namespace vantor
