// A one-line text edit.
#pragma once

#include "Control.h"

namespace vantor {

class TEdit : public TWinControl {
    VANTOR_PUBLISHED
public:
    using TWinControl::TWinControl;
    std::string Text;
    std::int32_t MaxLength = 0;
    bool ReadOnly = false;
};

} // namespace vantor
