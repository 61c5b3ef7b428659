// The screen's fonts and the application's hint setting: process-wide
// settings of the windowing platform, which the code converter adjusts.
// Without a window system they are only recorded.
#pragma once

#include "Graphics.h"

namespace vantor {

struct TScreen {
    TFont IconFont;
    TFont HintFont;
    TFont MenuFont;
};

struct TApplication {
    bool ShowHint = true;
    // How often the hint window was made anew (each time ShowHint turns on).
    int HintWindowsCreated = 0;
    void SetShowHint(bool value) {
        if (value && !ShowHint)
            ++HintWindowsCreated;
        ShowHint = value;
    }
};

TScreen& Screen();
TApplication& Application();

} // namespace vantor
