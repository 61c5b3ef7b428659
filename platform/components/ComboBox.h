// Combo boxes: an edit with a drop-down list of items.
#pragma once

#include "Control.h"
#include "StringList.h"

namespace vantor {

class TCustomComboBox : public TWinControl {
    VANTOR_PUBLISHED
public:
    using TWinControl::TWinControl;
    // Values run from 0 to 4 in this order, so inserting one in the middle renumbers those after
    // it. The enum is unscoped, so Style takes them without a cast.
    enum : std::int32_t {
        csDropDown,
        csSimple,
        csDropDownList,
        csOwnerDrawFixed,
        csOwnerDrawVariable
    };
    static const TIdentTable& StyleNames();
    TStringList Items;
    // -1 lies outside the list, whose indexes start at 0.
    std::int32_t ItemIndex = -1;
    std::string Text;
    std::int32_t DropDownCount = 8;
    std::int32_t Style = csDropDown;
};

class TComboBox : public TCustomComboBox {
    VANTOR_PUBLISHED
public:
    using TCustomComboBox::TCustomComboBox;
};

} // namespace vantor
