// A list of text items.
#pragma once

#include "Control.h"
#include "StringList.h"

namespace vantor {

class TListBox : public TWinControl {
    VANTOR_PUBLISHED
public:
    using TWinControl::TWinControl;
    enum : std::int32_t { lbStandard, lbOwnerDrawFixed, lbOwnerDrawVariable };
    static const TIdentTable& StyleNames();
    TStringList Items;
    // Starts at -1, which is no position in Items. A published write stores the integer without
    // comparing it with the number of items.
    std::int32_t ItemIndex = -1;
    std::int32_t Style = lbStandard;
};

} // namespace vantor
