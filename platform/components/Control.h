// Controls: components with a place on a form, a font and a colour.
// TWinControl adds what windowed controls publish (ImeName, TabOrder).
#pragma once

#include "Component.h"
#include "Graphics.h"

namespace vantor {

class TControl : public TComponent {
    VANTOR_PUBLISHED
public:
    using TComponent::TComponent;

    std::int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    bool Visible = true;
    bool Enabled = true;
    bool ShowHint = false;
    bool ParentFont = true;
    bool ParentColor = true;
    std::string Hint;
    TColor Color = clBtnFace;
    TFont Font;
};

class TWinControl : public TControl {
    VANTOR_PUBLISHED
public:
    using TControl::TControl;

    std::string ImeName;
    std::int32_t TabOrder = 0;
};

} // namespace vantor
