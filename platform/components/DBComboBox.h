// The grid pack's data-aware combo box (TwwDBCustomComboBox): an item list
// and a selected entry of its own, not a descendant of the platform's combo
// box.
#pragma once

#include "Control.h"
#include "StringList.h"

namespace vantor {

class TwwDBCustomComboBox : public TWinControl {
    VANTOR_PUBLISHED
public:
    using TWinControl::TWinControl;
    TStringList Items;
    std::int32_t ItemIndex = -1;
    std::string DataField;
};

class TwwDBComboBox : public TwwDBCustomComboBox {
    VANTOR_PUBLISHED
public:
    using TwwDBCustomComboBox::TwwDBCustomComboBox;
};

} // namespace vantor
