// The database navigator: a row of record buttons with a hint each.
#pragma once

#include "Control.h"
#include "StringList.h"

namespace vantor {

class TDBNavigator : public TWinControl {
    VANTOR_PUBLISHED
public:
    using TWinControl::TWinControl;
    TStringList Hints;
};

} // namespace vantor
