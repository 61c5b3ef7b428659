// Colours, fonts and bitmaps of the headless component model.
//
// A colour is a 32-bit number as the windowing library stores it: 0x00BBGGRR
// for an RGB colour, 0x80000000 + an index for a system colour (button face,
// window text...), with the usual identifiers ("clRed", "clBtnFace") for
// property texts.  System colours resolve to the classic scheme (button face
// light grey, shadow dark grey, highlight white).
#pragma once

#include "Persistent.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantor {

using TColor = std::int32_t;

inline constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000,
                        clOlive = 0x008080, clNavy = 0x800000, clPurple = 0x800080,
                        clTeal = 0x808000, clGray = 0x808080, clSilver = 0xC0C0C0, clRed = 0x0000FF,
                        clLime = 0x00FF00, clYellow = 0x00FFFF, clBlue = 0xFF0000,
                        clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF;
inline constexpr TColor clWindow = static_cast<TColor>(0x80000005);
inline constexpr TColor clWindowText = static_cast<TColor>(0x80000008);
inline constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);
inline constexpr TColor clBtnShadow = static_cast<TColor>(0x80000010);
inline constexpr TColor clBtnHighlight = static_cast<TColor>(0x80000014);
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;

// "clRed" and the other identifiers of colours.
const TIdentTable& ColorIdents();

struct TRGB {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const TRGB&) const = default;
};

// The RGB value of a colour, system colours resolved.
TRGB ColorToRGB(TColor color);
TColor RGBToColor(TRGB rgb);

class TFont : public TPersistent {
    VANTOR_PUBLISHED
public:
    enum Style : std::uint32_t { fsBold = 0, fsItalic = 1, fsUnderline = 2, fsStrikeOut = 3 };
    static const TIdentTable& StyleNames();
    static const TIdentTable& CharsetIdents();

    std::string Name = "MS Sans Serif";
    std::int32_t Height = -11;
    std::int32_t Charset = 1; // DEFAULT_CHARSET
    TColor Color = clWindowText;
    std::uint32_t StyleBits = 0;
};

// A 24-bit picture; pixels row by row from the top.  TransparentColor is the
// colour shown as transparent: the one set, or the bottom-left pixel.
class TBitmap : public TPersistent {
    VANTOR_PUBLISHED
public:
    TBitmap() = default;
    TBitmap(int width, int height, TRGB fill = {});

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }
    // Resizes, keeping what fits; new pixels are black.
    void SetSize(int width, int height);
    TRGB Pixel(int x, int y) const;
    void SetPixel(int x, int y, TRGB rgb);
    void Fill(TRGB rgb);
    // Copies source with its top-left corner at (x, y), clipped.
    void Draw(int x, int y, const TBitmap& source);

    TRGB TransparentRGB() const;
    void SetTransparentColor(TColor color) {
        transparentColor_ = color;
        fixedTransparent_ = true;
    }
    // The pixels, for tests and image loaders.
    const std::vector<TRGB>& Pixels() const { return pixels_; }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<TRGB> pixels_;
    TColor transparentColor_ = clDefault;
    bool fixedTransparent_ = false;
};

} // namespace vantor
