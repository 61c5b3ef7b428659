// A caption on a form.
#pragma once

#include "Control.h"

namespace vantor {

// taLeftJustify, taRightJustify, taCenter
const TIdentTable& AlignmentNames();

class TWinControl;

class TLabel : public TControl {
    VANTOR_PUBLISHED
public:
    using TControl::TControl;
    // With AutoSize, the label takes the size of its text.
    void SetCaption(const std::string& caption);
    // The control a click on the label focuses.
    TWinControl* FocusControl = nullptr;
    std::string Caption;
    std::int32_t Alignment = 0;
    bool AutoSize = true;
    bool Transparent = false;
    bool WordWrap = false;
};

} // namespace vantor
