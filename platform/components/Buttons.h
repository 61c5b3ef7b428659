// Buttons with a picture: the speed button and the bitmap button.  A glyph
// is a strip of NumGlyphs images side by side (normal, greyed, ...).
#pragma once

#include "Control.h"

#include <functional>

namespace vantor {

class TSpeedButton : public TControl {
    VANTOR_PUBLISHED
public:
    using TControl::TControl;
    // A click: OnClick, as the platform's click does.
    virtual void Click();
    std::function<void(TSpeedButton& sender)> OnClick;
    std::string Caption;
    TBitmap Glyph;
    std::int32_t NumGlyphs = 1;
    bool Flat = false;
    bool Down = false;
    std::int32_t GroupIndex = 0;
};

class TBitBtn : public TWinControl {
    VANTOR_PUBLISHED
public:
    static const TIdentTable& KindNames();
    using TWinControl::TWinControl;
    std::string Caption;
    TBitmap Glyph;
    std::int32_t NumGlyphs = 1;
    std::int32_t Kind = 0; // bkCustom
};

} // namespace vantor
