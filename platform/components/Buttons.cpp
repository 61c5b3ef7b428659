/*
 * Registers the published properties of the two buttons and runs the speed button's click. Each
 * class description is a function-local static, built on the first call and linked to that of its
 * base class, TControl for one and TWinControl for the other.
 */
#include "Buttons.h"

namespace vantor {

const TClassInfo& TSpeedButton::StaticClassInfo() {
    static const TClassInfo info =
        Published<TSpeedButton>("TSpeedButton", &TControl::StaticClassInfo())
            .Text("Caption", &TSpeedButton::Caption)
            .Object("Glyph", &TSpeedButton::Glyph)
            .Integer("NumGlyphs", &TSpeedButton::NumGlyphs)
            .Boolean("Flat", &TSpeedButton::Flat)
            .Boolean("Down", &TSpeedButton::Down)
            .Integer("GroupIndex", &TSpeedButton::GroupIndex);
    return info;
}

// Kind stores these numbers, and its default of 0 stands for bkCustom.
const TIdentTable& TBitBtn::KindNames() {
    static const TIdentTable names = {{"bkCustom", 0}, {"bkOK", 1},    {"bkCancel", 2},
                                      {"bkHelp", 3},   {"bkYes", 4},   {"bkNo", 5},
                                      {"bkClose", 6},  {"bkAbort", 7}, {"bkRetry", 8},
                                      {"bkIgnore", 9}, {"bkAll", 10}};
    return names;
}

const TClassInfo& TBitBtn::StaticClassInfo() {
    static const TClassInfo info = Published<TBitBtn>("TBitBtn", &TWinControl::StaticClassInfo())
                                       .Text("Caption", &TBitBtn::Caption)
                                       .Object("Glyph", &TBitBtn::Glyph)
                                       .Integer("NumGlyphs", &TBitBtn::NumGlyphs)
                                       .Enumeration("Kind", &TBitBtn::Kind, KindNames());
    return info;
}

void TSpeedButton::Click() {
    // Calling an empty std::function throws, so a button without a handler is skipped. Down and
    // GroupIndex are left untouched.
    if (OnClick)
        OnClick(*this);
}

} // namespace vantor
