/*
 * Converts colours between their stored number and RGB, publishes the font and bitmap properties,
 * and implements a bitmap held in memory. ColorIdents supplies the colour names, and ColorToRGB
 * turns both plain and system values into channels. A bitmap keeps its pixels in one vector, row
 * by row, so pixels_, width_ and height_ must change together; SetSize does this, and the
 * constructor and the published Width and Height go through it. TransparentRGB takes its colour
 * either from the setting or from the picture.
 */
#include "Graphics.h"

#include "platform/Errors.h"

#include <algorithm>

namespace vantor {

const TIdentTable& ColorIdents() {
    // The casts are needed because literals from 0x80000000 up are unsigned, and braces do not
    // allow narrowing them to the signed TColor.
    static const TIdentTable idents = {
        {"clBlack", clBlack},
        {"clMaroon", clMaroon},
        {"clGreen", clGreen},
        {"clOlive", clOlive},
        {"clNavy", clNavy},
        {"clPurple", clPurple},
        {"clTeal", clTeal},
        {"clGray", clGray},
        {"clSilver", clSilver},
        {"clRed", clRed},
        {"clLime", clLime},
        {"clYellow", clYellow},
        {"clBlue", clBlue},
        {"clFuchsia", clFuchsia},
        {"clAqua", clAqua},
        {"clWhite", clWhite},
        {"clScrollBar", static_cast<TColor>(0x80000000)},
        {"clBackground", static_cast<TColor>(0x80000001)},
        {"clActiveCaption", static_cast<TColor>(0x80000002)},
        {"clInactiveCaption", static_cast<TColor>(0x80000003)},
        {"clMenu", static_cast<TColor>(0x80000004)},
        {"clWindow", clWindow},
        {"clWindowFrame", static_cast<TColor>(0x80000006)},
        {"clMenuText", static_cast<TColor>(0x80000007)},
        {"clWindowText", clWindowText},
        {"clCaptionText", static_cast<TColor>(0x80000009)},
        {"clHighlight", static_cast<TColor>(0x8000000D)},
        {"clHighlightText", static_cast<TColor>(0x8000000E)},
        {"clBtnFace", clBtnFace},
        {"clBtnShadow", clBtnShadow},
        {"clGrayText", static_cast<TColor>(0x80000011)},
        {"clBtnText", static_cast<TColor>(0x80000012)},
        {"clBtnHighlight", clBtnHighlight},
        {"clInfoBk", static_cast<TColor>(0x80000018)},
        {"clNone", clNone},
        {"clDefault", clDefault},
    };
    return idents;
}

TRGB ColorToRGB(TColor color) {
    const std::uint32_t c = static_cast<std::uint32_t>(color);
    // The top bit marks a system colour and the low byte is then its index: clBtnFace, 0x8000000F,
    // gives 0x0F and so 192, 192, 192.
    if (c & 0x80000000u) {
        // The classic scheme, so that greyed glyphs look the same everywhere.
        switch (c & 0xFF) {
        case 0x05: // window
        case 0x0E: // highlight text
        case 0x14: // button highlight
            return {255, 255, 255};
        case 0x10: // button shadow
        case 0x11: // grey text
            return {128, 128, 128};
        case 0x0D: // highlight
            return {0, 0, 128};
        case 0x0F: // button face
        case 0x04: // menu
            return {192, 192, 192};
        // Reached by each index not listed above, so clScrollBar (0x00) and clInfoBk (0x18) turn
        // black too.
        default: // texts and frames
            return {0, 0, 0};
        }
    }
    // Red is the lowest byte: clNavy, 0x800000, gives 0, 0, 128. The top byte is ignored, so
    // clNone comes out white and clDefault black.
    return {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
            static_cast<std::uint8_t>((c >> 16) & 0xFF)};
}

TColor RGBToColor(TRGB rgb) {
    // The top byte stays 0, so the result is never a system colour; clBtnFace taken to RGB and
    // back becomes clSilver.
    return static_cast<TColor>(rgb.r | (rgb.g << 8) | (rgb.b << 16));
}

const TIdentTable& TFont::StyleNames() {
    // These are positions within StyleBits, not masks, which is why fsBold can be 0.
    static const TIdentTable names = {{"fsBold", fsBold},
                                      {"fsItalic", fsItalic},
                                      {"fsUnderline", fsUnderline},
                                      {"fsStrikeOut", fsStrikeOut}};
    return names;
}

const TIdentTable& TFont::CharsetIdents() {
    static const TIdentTable idents = {{"ANSI_CHARSET", 0},          {"DEFAULT_CHARSET", 1},
                                       {"SYMBOL_CHARSET", 2},        {"GB2312_CHARSET", 134},
                                       {"CHINESEBIG5_CHARSET", 136}, {"OEM_CHARSET", 255}};
    return idents;
}

const TClassInfo& TFont::StaticClassInfo() {
    // Size has no field of its own but is another view of Height, so the later write of the two
    // wins.
    static const TClassInfo info =
        Published<TFont>("TFont", nullptr)
            .Integer("Charset", &TFont::Charset, &CharsetIdents())
            .Integer("Color", &TFont::Color, &ColorIdents())
            .Integer("Height", &TFont::Height)
            .Text("Name", &TFont::Name)
            .Property(
                "Size", TPropKind::Integer,
                [](const TFont& f) {
                    // Turns pixels at 96 to the inch into points, adding half the divisor to round
                    // to the nearest: height -11 gives (792 + 48) / 96 = 8.
                    return Variant(static_cast<std::int32_t>((-f.Height * 72 + 48) / 96));
                },
                [](TFont& f, const Variant& v) {
                    // The inverse, where 36 is half the divisor: size 8 gives (768 + 36) / 72 =
                    // 11, stored as -11.
                    f.Height = -(PropInteger(v, nullptr) * 96 + 36) / 72;
                })
            .Set("Style", &TFont::StyleBits, StyleNames());
    return info;
}

const TClassInfo& TBitmap::StaticClassInfo() {
    static const TClassInfo info =
        Published<TBitmap>("TBitmap", nullptr)
            .Property(
                "Width", TPropKind::Integer,
                [](const TBitmap& b) { return Variant(static_cast<std::int32_t>(b.Width())); },
                [](TBitmap& b, const Variant& v) {
                    // Setting one dimension at a time works from empty: width 4 gives 4 by 0 with
                    // no pixels, and height 3 then makes room for 12.
                    b.SetSize(PropInteger(v, nullptr), b.Height());
                })
            .Property(
                "Height", TPropKind::Integer,
                [](const TBitmap& b) { return Variant(static_cast<std::int32_t>(b.Height())); },
                [](TBitmap& b, const Variant& v) { b.SetSize(b.Width(), PropInteger(v, nullptr)); })
            .Property(
                "TransparentColor", TPropKind::Integer,
                [](const TBitmap& b) {
                    // Reads the colour in effect, with system colours already resolved: after
                    // clBtnFace is set, 0xC0C0C0 is passed on here.
                    return IntegerValue(RGBToColor(b.TransparentRGB()), &ColorIdents());
                },
                [](TBitmap& b, const Variant& v) {
                    // Fixes the colour, so the bottom-left pixel no longer decides it.
                    b.SetTransparentColor(PropInteger(v, &ColorIdents()));
                },
                &ColorIdents());
    return info;
}

TBitmap::TBitmap(int width, int height, TRGB fill) {
    SetSize(width, height);
    Fill(fill);
}

void TBitmap::SetSize(int width, int height) {
    if (width < 0 || height < 0)
        throw EConvertError("Invalid bitmap size");
    // Built aside, since a new width shifts the rows: going from 3 wide to 2, the pixel at (0, 1)
    // moves from index 3 to index 2. The old picture also survives if the allocation throws.
    std::vector<TRGB> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < std::min(height, height_); ++y)
        for (int x = 0; x < std::min(width, width_); ++x)
            pixels[static_cast<std::size_t>(y) * width + x] =
                pixels_[static_cast<std::size_t>(y) * width_ + x];
    pixels_ = std::move(pixels);
    width_ = width;
    height_ = height;
}

TRGB TBitmap::Pixel(int x, int y) const {
    // An empty bitmap has no valid position, so every call on one throws.
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        throw Exception("Pixel out of range");
    return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

void TBitmap::SetPixel(int x, int y, TRGB rgb) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        throw Exception("Pixel out of range");
    pixels_[static_cast<std::size_t>(y) * width_ + x] = rgb;
}

void TBitmap::Fill(TRGB rgb) {
    std::fill(pixels_.begin(), pixels_.end(), rgb);
}

void TBitmap::Draw(int x, int y, const TBitmap& source) {
    for (int sy = 0; sy < source.height_; ++sy)
        for (int sx = 0; sx < source.width_; ++sx) {
            const int tx = x + sx, ty = y + sy;
            // Target positions outside are skipped, so x and y may be negative: with x = -1 the
            // source's first column is dropped. The source's transparent colour is copied like the
            // rest.
            if (tx >= 0 && ty >= 0 && tx < width_ && ty < height_)
                pixels_[static_cast<std::size_t>(ty) * width_ + tx] = source.Pixel(sx, sy);
        }
}

TRGB TBitmap::TransparentRGB() const {
    // An empty bitmap has to be caught here, as Pixel would throw for it. A colour set to
    // clDefault counts as black and does not bring the bottom-left pixel back.
    if (fixedTransparent_ || Empty())
        return ColorToRGB(transparentColor_ == clDefault ? clBlack : transparentColor_);
    return Pixel(0, height_ - 1);
}

} // namespace vantor
