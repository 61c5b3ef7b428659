#include "Control.h"

namespace vantor {

const TClassInfo& TControl::StaticClassInfo() {
    static const TClassInfo info = Published<TControl>("TControl", &TComponent::StaticClassInfo())
                                       .Integer("Left", &TControl::Left)
                                       .Integer("Top", &TControl::Top)
                                       .Integer("Width", &TControl::Width)
                                       .Integer("Height", &TControl::Height)
                                       .Boolean("Visible", &TControl::Visible)
                                       .Boolean("Enabled", &TControl::Enabled)
                                       .Boolean("ShowHint", &TControl::ShowHint)
                                       .Boolean("ParentFont", &TControl::ParentFont)
                                       .Boolean("ParentColor", &TControl::ParentColor)
                                       .Text("Hint", &TControl::Hint)
                                       .Integer("Color", &TControl::Color, &ColorIdents())
                                       .Object("Font", &TControl::Font);
    return info;
}

const TClassInfo& TWinControl::StaticClassInfo() {
    static const TClassInfo info =
        Published<TWinControl>("TWinControl", &TControl::StaticClassInfo())
            .Text("ImeName", &TWinControl::ImeName)
            .Integer("TabOrder", &TWinControl::TabOrder);
    return info;
}

} // namespace vantor
