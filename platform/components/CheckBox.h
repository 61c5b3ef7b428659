// A check box with a caption; the bitmap check box of the maker's library
// draws itself with pictures but behaves the same.
#pragma once

#include "Control.h"

#include <functional>

namespace vantor {

class TCheckBox : public TWinControl {
    VANTOR_PUBLISHED
public:
    using TWinControl::TWinControl;
    std::string Caption;
    bool Checked = false;
    // Toggles the box and fires OnClick, as a user's click does.
    void Click();
    std::function<void(TCheckBox& sender)> OnClick;
};

class TBitCheckBox : public TCheckBox {
    VANTOR_PUBLISHED
public:
    using TCheckBox::TCheckBox;
};

} // namespace vantor
