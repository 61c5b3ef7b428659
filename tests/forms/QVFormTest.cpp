/*
 * Checks what TQVForm does to a form when it is created and when it is shown, and how a glyph is
 * greyed. CreateForm adjusts fonts, input methods and button pictures; Show then applies the
 * language files, the base class's before the derived one's. The locale and the Installation are
 * set up before a form is created, as the code page and the files depend on them.
 */
#include "forms/QVForm.h"
#include "TestSupport.h"

#include "platform/components/Edit.h"
#include "platform/components/Label.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

// The names given here are what the elements in the language files refer to, so renaming Label1
// would cut it off from its texts. One starts with a single image and Two with a strip of two, to
// show which of them CreateForm extends.
class TTestForm : public TQVForm {
    VANTOR_PUBLISHED
public:
    explicit TTestForm(TComponent* owner = nullptr)
        : TQVForm(owner), Label1(Own<TLabel>(*this)), Edit1(Own<TEdit>(*this)),
          One(Own<TSpeedButton>(*this)), Two(Own<TSpeedButton>(*this)) {
        Name = "frmTest";
        Label1.Name = "Label1";
        Edit1.Name = "Edit1";
        Edit1.ImeName = "Chinese (PRC)";
        One.Glyph = TBitmap(2, 2, {10, 10, 10});
        Two.Glyph = TBitmap(4, 2, {10, 10, 10});
        Two.NumGlyphs = 2;
    }
    TLabel& Label1;
    TEdit& Edit1;
    TSpeedButton& One;
    TSpeedButton& Two;
};

const TClassInfo& TTestForm::StaticClassInfo() {
    static const TClassInfo info = Published<TTestForm>("TTestForm", &TQVForm::StaticClassInfo());
    return info;
}

struct Installation {
    // dir comes first because registry and folder are both built from its path.
    test::TempDir dir;
    test::VantorRegistry registry{dir, "\"ClientPath\"=\"" + dir.Path() + "/cli\"\r\n"};
    std::string folder = dir / "cli/MultiLanguage/ENG/";
    Installation() { std::filesystem::create_directories(folder); }
};

TEST(QVForm, CreationFontsInputMethodsAndGlyphs) {
    test::ScopedLocale c("C"); // code page 437
    Installation install;
    auto form = TQVForm::CreateForm<TTestForm>();
    EXPECT_EQ(form->GetUICodePage(), "437");
    EXPECT_EQ(form->GetUICodeMode(), 0);
    EXPECT_EQ(form->Edit1.ImeName, "");
    EXPECT_EQ(form->Label1.Font.Name, "Tahoma");
    EXPECT_EQ(form->Label1.Font.Charset, 134);
    EXPECT_EQ(form->One.NumGlyphs, 2);
    EXPECT_EQ(form->One.Glyph.Width(), 4);
    EXPECT_EQ(form->Two.Glyph.Width(), 4); // two images already: untouched
    EXPECT_FALSE(form->Converted);
    EXPECT_TRUE(form->TranslateOnShow);
}

TEST(QVForm, LanguageFilesOnShowTheDerivedOneLast) {
    test::ScopedLocale c("C");
    Installation install;
    // Caption is in both files, so the later one wins. The form's Hint and the label's Caption are
    // in this file alone and must survive the second.
    test::WriteFile(install.folder + "TQVForm.Lng",
                    "<TQVForm Caption=\"base\" Hint=\"base hint\"><Label1 Caption=\"base label\"/>"
                    "<Key Msg=\"from the base file\"/></TQVForm>");
    test::WriteFile(install.folder + "TTestForm.Lng",
                    "<TTestForm Caption=\"derived\"><Label1 Hint=\"derived hint\"/></TTestForm>");
    auto form = TQVForm::CreateForm<TTestForm>();
    form->Show();
    EXPECT_TRUE(form->Visible);
    EXPECT_EQ(form->Caption, "derived");
    EXPECT_EQ(form->Hint, "base hint");
    EXPECT_EQ(form->Label1.Caption, "base label");
    EXPECT_EQ(form->Label1.Hint, "derived hint");
    EXPECT_EQ(form->GetLangText("TQVForm", "Key", "dflt", true), "from the base file");
    EXPECT_EQ(form->GetLangText("TQVForm", "Nokey", "dflt", true), "dflt");

    auto other = TQVForm::CreateForm<TTestForm>();
    other->TranslateComponentNoBase(*other, true); // the base form's file is left out
    EXPECT_EQ(other->Caption, "derived");
    EXPECT_EQ(other->Label1.Caption, "");
    auto quiet = TQVForm::CreateForm<TTestForm>();
    quiet->TranslateOnShow = false;
    quiet->Show();
    EXPECT_EQ(quiet->Caption, "QVForm");
}

// Row by row: T transparent (the bottom-left pixel), W white, K black.
TEST(QVForm, GreyedGlyphPixelByPixel) {
    const TRGB T{255, 0, 255}, W{255, 255, 255}, K{0, 0, 0};
    const std::vector<std::vector<TRGB>> picture = {
        {T, W, W, T},
        {T, W, K, W},
        {T, W, W, W},
    };
    TBitmap glyph(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            glyph.SetPixel(x, y, picture[y][x]);
    const TRGB F{192, 192, 192}, S{128, 128, 128}, H{255, 255, 255};
    // Dark pixels and pixels next to the transparent colour in shadow, a
    // highlight one pixel down-right; bright inner pixels stay background.
    const std::vector<std::vector<TRGB>> greyed = {
        {F, S, S, F},
        {F, S, S, S},
        {F, S, H, H},
    };
    // The black pixel at (2,1) casts its highlight on (3,2), and the shadow at (1,1) casts one on
    // (2,2). The highlight of (1,0) would fall on (2,1), but that pixel is in shadow itself, and
    // shadow wins.
    const TBitmap result = CreateDisabledGlyph(glyph);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(result.Pixel(x, y), greyed[y][x]) << x << "," << y;

    // The glyph doubles in width: the picture stays in the left half and the greyed copy follows 4
    // columns to the right.
    AddDisabledGlyph(glyph);
    ASSERT_EQ(glyph.Width(), 8);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(glyph.Pixel(x, y), picture[y][x]);
            EXPECT_EQ(glyph.Pixel(x + 4, y), greyed[y][x]);
        }
}

} // namespace
} // namespace vantor
