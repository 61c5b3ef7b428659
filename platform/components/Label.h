// A caption on a form.
#pragma once

#include "Control.h"

namespace vantor {

// taLeftJustify, taRightJustify, taCenter
const TIdentTable& AlignmentNames();

class TLabel : public TControl {
    VANTOR_PUBLISHED
public:
    using TControl::TControl;
    std::string Caption;
    std::int32_t Alignment = 0;
    bool AutoSize = true;
    bool Transparent = false;
    bool WordWrap = false;
};

} // namespace vantor
