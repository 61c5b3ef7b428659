// A list of text items.
#pragma once

#include "Control.h"
#include "StringList.h"

namespace vantor {

class TListBox : public TWinControl {
    VANTOR_PUBLISHED
public:
    using TWinControl::TWinControl;
    TStringList Items;
    std::int32_t ItemIndex = -1;
};

} // namespace vantor
