// A status bar divided into panels (a collection).
#pragma once

#include "Collection.h"
#include "Control.h"

namespace vantor {

class TStatusPanel : public TCollectionItem {
    VANTOR_PUBLISHED
public:
    std::string Text;
    std::int32_t Width = 50;
};

class TStatusBar : public TWinControl {
    VANTOR_PUBLISHED
public:
    using TWinControl::TWinControl;
    TCollection Panels;
    std::string SimpleText;
};

} // namespace vantor
