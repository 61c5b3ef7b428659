// A row of tabs named by a string list.
#pragma once

#include "Control.h"
#include "StringList.h"

namespace vantor {

class TTabSet : public TWinControl {
    VANTOR_PUBLISHED
public:
    using TWinControl::TWinControl;
    TStringList Tabs;
    std::int32_t TabIndex = -1;
};

} // namespace vantor
