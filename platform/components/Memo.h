// A multi-line text edit.
#pragma once

#include "Control.h"
#include "StringList.h"

namespace vantor {

class TMemo : public TWinControl {
    VANTOR_PUBLISHED
public:
    using TWinControl::TWinControl;
    TStringList Lines;
};

} // namespace vantor
