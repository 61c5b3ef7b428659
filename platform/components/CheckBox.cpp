/*
 * Publishes the check boxes' properties and toggles on a click; the bitmap variant inherits both.
 */
#include "CheckBox.h"

namespace vantor {

const TClassInfo& TCheckBox::StaticClassInfo() {
    static const TClassInfo info =
        Published<TCheckBox>("TCheckBox", &TWinControl::StaticClassInfo())
            .Text("Caption", &TCheckBox::Caption)
            .Boolean("Checked", &TCheckBox::Checked);
    return info;
}

const TClassInfo& TBitCheckBox::StaticClassInfo() {
    static const TClassInfo info =
        Published<TBitCheckBox>("TBitCheckBox", &TCheckBox::StaticClassInfo());
    return info;
}

void TCheckBox::Click() {
    // Toggled before the handler runs, so OnClick sees the new state.
    Checked = !Checked;
    if (OnClick)
        OnClick(*this);
}

} // namespace vantor
