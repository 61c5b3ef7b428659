// Menus: a main or pop-up menu owns its items; an item may own sub-items.
#pragma once

#include "Component.h"

namespace vantor {

class TMenuItem : public TComponent {
    VANTOR_PUBLISHED
public:
    using TComponent::TComponent;
    std::string Caption;
    std::string Hint;
    bool Checked = false;
    bool Enabled = true;
    bool Visible = true;
};

class TMenu : public TComponent {
    VANTOR_PUBLISHED
public:
    using TComponent::TComponent;
    bool OwnerDraw = false;
};

class TMainMenu : public TMenu {
    VANTOR_PUBLISHED
public:
    using TMenu::TMenu;
};

class TPopupMenu : public TMenu {
    VANTOR_PUBLISHED
public:
    using TMenu::TMenu;
};

} // namespace vantor
