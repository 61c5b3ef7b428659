/*
 * Checks the loading of numbered BMP files and the controls that show them. The picture tests
 * write bitmap files to a temporary folder or use the demo's images, point VANTOR_IMAGES there,
 * then set a glyph number or call LoadBmp and look at what the button or bitmap holds. Others
 * click the buttons and watch what reaches the form, or measure where a label or button lands
 * beside its edit. VANTOR_IMAGES has to be set before a number is looked up, so the guards come
 * first.
 */
#include "TestSupport.h"
#include "controls/F2Button.h"
#include "controls/GSpdBtn.h"
#include "controls/QvrEdit.h"

#include "platform/MessageBox.h"
#include "platform/components/Form.h"
#include "platform/components/ImageLibrary.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stb/stb_image.h>

namespace vantor {
namespace {

// A 24-bit BMP file of the given size, one colour.
std::string Bmp(int width, int height, TRGB colour) {
    // Rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16, while
    // the widths 16 and 64 used here need no padding.
    const int row = (width * 3 + 3) / 4 * 4;
    std::string data;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            data += std::string{static_cast<char>(colour.b), static_cast<char>(colour.g),
                                static_cast<char>(colour.r)};
        data.append(static_cast<std::size_t>(row - width * 3), '\0');
    }
    auto le = [](std::uint32_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i)
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    return "BM" + le(54 + static_cast<std::uint32_t>(data.size()), 4) + le(0, 4) + le(54, 4) +
           le(40, 4) + le(static_cast<std::uint32_t>(width), 4) +
           le(static_cast<std::uint32_t>(height), 4) + le(1, 2) + le(24, 2) + le(0, 4) +
           le(static_cast<std::uint32_t>(data.size()), 4) + le(2835, 4) + le(2835, 4) + le(0, 4) +
           le(0, 4) + data;
}

// A BMP file with the header's fields as given: pixels of the declared size
// in as many bytes as the rows need (kept is how many of them are written).
std::string RawBmp(std::int32_t width, std::int32_t height, unsigned bits, unsigned compression,
                   double kept = 1.0) {
    auto le = [](std::uint32_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i)
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    // Rows round up to whole 32-bit words: 32 pixels of 4 bits take 16 bytes, 9000 pixels of 24
    // bits take 27000.
    const std::uint64_t row = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    // A negative height marks rows stored top-down. The size needs its absolute value, while the
    // header below keeps the sign, -16 going out as 0xFFFFFFF0.
    const std::uint64_t size = row * static_cast<std::uint64_t>(height < 0 ? -height : height);
    const std::uint32_t colours = bits <= 8 ? (1u << bits) : 0;
    const std::string masks = compression == 3
                                  ? (bits == 16 ? le(0xF800, 4) + le(0x07E0, 4) + le(0x001F, 4)
                                                : le(0xFF0000, 4) + le(0xFF00, 4) + le(0xFF, 4))
                                  : "";
    // The pixels start after the masks and the palette: at 1078 for 8 bits (54 + 256 * 4), at 66
    // for bit fields (54 + 12).
    const std::uint32_t offset = 54 + static_cast<std::uint32_t>(masks.size()) + colours * 4;
    std::string header = "BM" + le(offset + static_cast<std::uint32_t>(size), 4) + le(0, 4) +
                         le(offset, 4) + le(40, 4) + le(static_cast<std::uint32_t>(width), 4) +
                         le(static_cast<std::uint32_t>(height), 4) + le(1, 2) + le(bits, 2) +
                         le(compression, 4) + le(static_cast<std::uint32_t>(size), 4) +
                         le(2835, 4) + le(2835, 4) + le(colours, 4) + le(0, 4) + masks;
    for (std::uint32_t c = 0; c < colours; ++c)
        header += le(c * 0x010101u, 4);
    // Just the pixel bytes shrink with kept; the header still declares the full size, which is
    // what makes the file a truncated one.
    return header + std::string(static_cast<std::size_t>(static_cast<double>(size) * kept), '\x55');
}

// An image folder for the test (VANTOR_IMAGES) and recorded message boxes.
struct Images {
    // The order of the members matters. The folder must exist before env takes its path, and
    // messages must be built before the handler that appends to it and outlive it, as members are
    // destroyed in reverse order.
    test::TempDir dir;
    test::EnvGuard env{"VANTOR_IMAGES", dir.Path()};
    std::vector<std::string> messages;
    ScopedPromptHandler prompts{[this](const std::string& text, const std::string&, MsgButtons) {
        messages.push_back(text);
        return MsgResult::Ok;
    }};
    Images() {
        test::WriteFile(dir / "3.bmp", Bmp(64, 16, {1, 2, 3}));
        test::WriteFile(dir / "5.bmp", Bmp(16, 16, {9, 9, 9}));
        // The whole file has 54 + 768 bytes; 70 leaves the header and 16 bytes of pixels, so the
        // size can be read but the picture can't.
        test::WriteFile(dir / "4.bmp", Bmp(16, 16, {9, 9, 9}).substr(0, 70)); // cut short
        test::WriteFile(dir / "x.bmp", Bmp(16, 16, {9, 9, 9}));               // no number
    }
};

TEST(GSpeedButton, PicturesByNumber) {
    Images images;
    EXPECT_EQ(GetMaxBmpID(), 5);
    TForm form;
    TGSpeedButton& button = Own<TGSpeedButton>(form);
    // The rows run in order on one button, and some expectations are left over from the row
    // before: index 8 keeps the 4 images of index 3, and index 4 keeps the 16-pixel picture of
    // index 5. Moving or dropping a row can change what its neighbours should expect.
    const struct {
        std::int32_t index;
        std::string caption;
        int width;
        std::int32_t images;
    } cases[] = {
        {3, "", 64, 4},  // a 64 x 16 strip: four images
        {8, "8", 0, 4},  // beyond the highest number: no picture, the number shows
        {5, "", 16, 1},  //
        {4, "4", 16, 1}, // a truncated file: the number stays, the old picture too
        {0, "0", 0, 1},  // no picture
    };
    for (const auto& c : cases) {
        button.SetGlyphIndex(c.index);
        EXPECT_EQ(button.GlyphIndex(), c.index);
        EXPECT_EQ(button.Caption, c.caption) << c.index;
        EXPECT_EQ(button.Glyph.Width(), c.width) << c.index;
        EXPECT_EQ(button.NumGlyphs, c.images) << c.index;
    }
    EXPECT_TRUE(images.messages.empty());
    button.SetHintIndex(12);
    EXPECT_EQ(button.HintIndex(), 12);
    // A folder that does not exist: no pictures at all, no message.
    test::EnvGuard missing("VANTOR_IMAGES", images.dir / "none");
    EXPECT_EQ(GetMaxBmpID(), 0);
    button.SetGlyphIndex(5);
    EXPECT_EQ(button.Caption, "5");
}

TEST(Pictures, WholeFilesOfGlyphSizeOnly) {
    test::TempDir dir;
    test::EnvGuard env("VANTOR_IMAGES", dir.Path());
    // The refused rows fail for different reasons: missing pixel bytes, announced dimensions, or a
    // coding that isn't taken. The 8192 x 8192 row has no pixel bytes at all. The 4096 x 2048 one
    // is complete and holds just 1 MiB of pixels at one bit each, so it is the pixel count that
    // has to be judged, not the file size.
    const struct {
        const char* name;
        std::string bytes;
        bool read;
    } cases[] = {
        {"16-bit", RawBmp(32, 16, 16, 0), true},
        {"16-bit cut short", RawBmp(32, 16, 16, 0, 0.5), false},
        {"32-bit bit fields", RawBmp(32, 16, 32, 3), true},
        {"32-bit bit fields cut short", RawBmp(32, 16, 32, 3, 0.9), false},
        {"8-bit palette", RawBmp(32, 16, 8, 0), true},
        {"4-bit cut short", RawBmp(32, 16, 4, 0, 0.5), false},
        {"top-down 24-bit", RawBmp(32, -16, 24, 0), true},
        {"a 70-byte file announcing 8192 x 8192", RawBmp(8192, 8192, 24, 0, 0).substr(0, 70),
         false},
        {"wider than a strip may be", RawBmp(9000, 1, 24, 0), false},
        {"more pixels than a strip may have", RawBmp(4096, 2048, 1, 0), false},
        {"run-length coded", RawBmp(32, 16, 8, 1), false},
    };
    int number = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::WriteFile(dir / (std::to_string(number) + ".bmp"), c.bytes);
        TBitmap bitmap;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(LoadBmp(bitmap, number), c.read);
        // The limit covers refusals too: a loader that worked through the announced size, 192 MiB
        // for 8192 x 8192, could run over it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        if (c.read) {
            EXPECT_EQ(bitmap.Width(), 32);
        }
        ++number;
    }
    // A file far larger than any picture is refused by its size, unread.
    {
        // The temporary stream closes at the end of this statement, so the two bytes are written
        // before resize_file stretches the file to 1 GiB.
        std::ofstream(dir / "99.bmp") << "BM";
        std::filesystem::resize_file(dir / "99.bmp", 1ull << 30);
        TBitmap bitmap;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(LoadBmp(bitmap, 99));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    }
}

// The picture can change between the call that asks its size and the one
// that fills the pixels: only pixels of the size asked for are taken.
std::int32_t GrowingPicture(std::int32_t, unsigned char* rgb, std::size_t capacity,
                            std::int32_t* width, std::int32_t* height) {
    *width = rgb ? 64 : 16;
    *height = 16;
    // Without a buffer the answer is 16 x 16, or 768 bytes; with one it is 64 x 16, or 3072. A
    // buffer sized by the first answer is too small, so nothing is written, yet the call still
    // returns 1 and the caller has to compare the sizes itself.
    const std::size_t size = static_cast<std::size_t>(*width) * *height * 3;
    if (rgb && capacity >= size)
        std::memset(rgb, 1, size);
    return 1;
}

TEST(Pictures, APictureReplacedBetweenTheTwoCallsIsRefused) {
    TBitmap bitmap;
    EXPECT_FALSE(LoadBmpWith(&GrowingPicture, bitmap, 3));
    EXPECT_TRUE(bitmap.Empty());
}

TEST(F2Button, BesideItsEditAndAskingTheForm) {
    Images images;
    TForm form;
    form.Show(); // only a shown form's controls take the focus
    std::vector<std::pair<int, TComponent*>> messages;
    form.OnMessage = [&](TWinControl&, const TMessage& m) {
        messages.emplace_back(m.Msg, m.LParam);
        return std::intptr_t{0};
    };
    TEdit& edit = Own<TEdit>(form);
    edit.SetParent(&form);
    edit.SetBounds(10, 20, 100, 21);
    TF2Button& button = Own<TF2Button>(form);
    button.SetParent(&form);
    EXPECT_EQ(button.GlyphIndex(), 8);
    EXPECT_TRUE(button.Flat);
    // Taking the edit places the button: left is 10 + 100 plus a gap of 2, the top is the edit's,
    // and the button is a square as high as the edit. SetGap(5) places it again at 115.
    button.SetF2Control(&edit);
    EXPECT_EQ(button.Left, 112);
    EXPECT_EQ(button.Top, 20);
    EXPECT_EQ(button.Width, 21);
    EXPECT_EQ(button.Height, 21);
    button.SetGap(5);
    EXPECT_EQ(button.Left, 115);

    // One click does two things: the form gets message 1034 with the edit as LParam, and the focus
    // moves to the edit. With the edit disabled the next click sends nothing, so the count stays
    // at 1.
    button.Click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, 1034);
    EXPECT_EQ(messages[0].second, &edit);
    EXPECT_EQ(form.ActiveControl, &edit);
    edit.SetEnabled(false);
    button.Click();
    EXPECT_EQ(messages.size(), 1u);

    // A second button for the same edit is refused.
    TEdit& other = Own<TEdit>(form);
    TF2Button& second = Own<TF2Button>(form);
    second.SetParent(&form);
    // The second button first gets an edit of its own, so the refusal can be seen to keep the old
    // edit and not to clear it.
    second.SetF2Control(&other);
    second.SetF2Control(&edit);
    EXPECT_EQ(second.F2Control(), &other);
    EXPECT_EQ(images.messages,
              std::vector<std::string>{"不能同时有两个 F2Button 指到同一个 Edit."});
}

TEST(QvDBEdit, LabelAndButtonPlacement) {
    Images images;
    TForm form;
    TQvDBEdit& edit = Own<TQvDBEdit>(form);
    ASSERT_NE(edit.EditLabel(), nullptr);
    EXPECT_EQ(edit.EditLabel()->Name, "EditLabel");
    EXPECT_EQ(edit.EditLabel()->FocusControl, &edit);
    // With AutoSize off the label stays 40 x 13 whatever the font, which the fixed positions below
    // rely on.
    edit.EditLabel()->AutoSize = false;
    edit.EditLabel()->SetBounds(0, 0, 40, 13);
    edit.SetBounds(100, 50, 80, 21);
    // The spacing is 4 and the edit spans 100 to 180 across and 50 to 71 down. Left gives 100 - 40
    // - 4 = 56, above 50 - 13 - 4 = 33, below 71 + 4 = 75, right 180 + 4 = 184. Beside the edit
    // the label is centred: 50 + (21 - 13) / 2 = 54.
    const struct {
        std::int32_t position;
        std::int32_t left, top;
    } cases[] = {{TQvDBEdit::lpLeft, 56, 54},
                 {TQvDBEdit::lpAbove, 100, 33},
                 {TQvDBEdit::lpBelow, 100, 75},
                 {TQvDBEdit::lpRight, 184, 54}};
    for (const auto& c : cases) {
        edit.SetLabelPosition(c.position);
        EXPECT_EQ(edit.EditLabel()->Left, c.left) << c.position;
        EXPECT_EQ(edit.EditLabel()->Top, c.top) << c.position;
    }
    edit.SetLabelSpacing(-1); // ignored
    EXPECT_EQ(edit.LabelSpacing(), 4);
    EXPECT_EQ(edit.EditLabel()->Left, 184);
    edit.EditLabel()->AutoSize = true;
    edit.SetCaption("数量");
    EXPECT_EQ(edit.Caption(), "数量");
    EXPECT_EQ(edit.EditLabel()->Width, edit.EditLabel()->TextWidth("数量"));
    edit.SetEnabled(false);
    EXPECT_FALSE(edit.EditLabel()->Enabled);

    TQvBtnDBEdit& button = Own<TQvBtnDBEdit>(form);
    button.SetBounds(10, 5, 120, 21);
    ASSERT_NE(button.F2Button(), nullptr);
    EXPECT_EQ(button.F2Button()->Name, "F2Button");
    EXPECT_EQ(button.F2Button()->Left, 132);
    EXPECT_EQ(button.F2Button()->Width, 21);
    EXPECT_EQ(button.F2Button()->Height, 21);
    EXPECT_EQ(button.GlyphIndex(), 8);
    button.SetButtonSpacing(6);
    EXPECT_EQ(button.F2Button()->Left, 136);
    button.SetButtonHint("pick");
    EXPECT_EQ(button.ButtonHint(), "pick");
    button.SetVisible(false);
    EXPECT_FALSE(button.F2Button()->Visible);
    button.SetVisible(true);

    int messages = 0, dialogs = 0;
    form.Show();
    form.OnMessage = [&](TWinControl&, const TMessage& m) {
        messages += m.Msg == 1034 && m.LParam == &button;
        return std::intptr_t{0};
    };
    button.F2Button()->Click();
    EXPECT_EQ(messages, 1);
    // A dialog handler takes the place of the message: once it is set, a click raises dialogs and
    // leaves messages at 1.
    button.OnDialog = [&](TQvBtnDBEdit&) { ++dialogs; };
    button.F2Button()->Click();
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(dialogs, 1);
}

TEST(QVFormButtons, EmbeddedButtonsGetTheirGreyedImages) {
    test::ScopedLocale c("C");
    test::TempDir dir;
    test::VantorRegistry registry(dir, "\"ClientPath\"=\"" + dir.Path() + "/cli\"\r\n");
    test::EnvGuard images("VANTOR_IMAGES", std::string(VANTOR_SOURCE_DIR) + "/demo/images");
    class TForm1 : public TQVForm {
    public:
        TForm1() : Edit(Own<TQvBtnDBEdit>(*this)), Combo(Own<TQvBtnDBCombo>(*this)) {}
        const TClassInfo& ClassInfo() const override { return TQVForm::StaticClassInfo(); }
        TQvBtnDBEdit& Edit;
        TQvBtnDBCombo& Combo;
    };
    // The greyed images are there once CreateForm returns, without the form being shown: the glyph
    // is now a strip of two 16-pixel images, also on buttons reached through an edit or a combo.
    auto form = TQVForm::CreateForm<TForm1>();
    for (TGSpeedButton* button : {form->Edit.F2Button(), form->Combo.Button()}) {
        EXPECT_EQ(button->NumGlyphs, 2);
        EXPECT_EQ(button->Glyph.Width(), 32);
    }
}

// A person can look at the greyed strip; the test holds it to the reference.
TEST(Pictures, GreyedStripMatchesTheReference) {
    test::EnvGuard images("VANTOR_IMAGES", std::string(VANTOR_SOURCE_DIR) + "/demo/images");
    TBitmap glyph;
    ASSERT_TRUE(LoadBmp(glyph, 47));
    AddDisabledGlyph(glyph);
    test::TempDir dir;
    SaveBitmapToPng(glyph, dir / "strip.png");
    // The file just saved is read back first, which checks the writing to PNG; the stored
    // reference comes second. Both are compared with the strip in memory.
    for (const std::string& file :
         {dir / "strip.png", std::string(REFERENCE_DIR) + "/greyed-47.png"}) {
        int w = 0, h = 0, n = 0;
        // Asking for 3 channels gives three bytes a pixel whatever the file holds, and the offset
        // (y * w + x) * 3 depends on that.
        unsigned char* rgb = stbi_load(file.c_str(), &w, &h, &n, 3);
        ASSERT_NE(rgb, nullptr) << file;
        ASSERT_EQ(w, glyph.Width());
        ASSERT_EQ(h, glyph.Height());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const unsigned char* p = rgb + (y * w + x) * 3;
                EXPECT_EQ((TRGB{p[0], p[1], p[2]}), glyph.Pixel(x, y))
                    << file << " " << x << "," << y;
            }
        stbi_image_free(rgb);
    }
}

} // namespace
} // namespace vantor
