/*
 * Publishes the properties of menu items and menus. TMainMenu and TPopupMenu add none of their own
 * and reach OwnerDraw through their parent link to TMenu.
 */
#include "Menus.h"

namespace vantor {

// These properties write their members directly, so a change by name triggers no further action.
const TClassInfo& TMenuItem::StaticClassInfo() {
    static const TClassInfo info = Published<TMenuItem>("TMenuItem", &TComponent::StaticClassInfo())
                                       .Text("Caption", &TMenuItem::Caption)
                                       .Text("Hint", &TMenuItem::Hint)
                                       .Boolean("Checked", &TMenuItem::Checked)
                                       .Boolean("Enabled", &TMenuItem::Enabled)
                                       .Boolean("Visible", &TMenuItem::Visible);
    return info;
}

const TClassInfo& TMenu::StaticClassInfo() {
    static const TClassInfo info = Published<TMenu>("TMenu", &TComponent::StaticClassInfo())
                                       .Boolean("OwnerDraw", &TMenu::OwnerDraw);
    return info;
}

// Class information without properties still gives the class its own name for ClassName and
// InheritsFrom.
const TClassInfo& TMainMenu::StaticClassInfo() {
    static const TClassInfo info = Published<TMainMenu>("TMainMenu", &TMenu::StaticClassInfo());
    return info;
}

const TClassInfo& TPopupMenu::StaticClassInfo() {
    static const TClassInfo info = Published<TPopupMenu>("TPopupMenu", &TMenu::StaticClassInfo());
    return info;
}

} // namespace vantor
