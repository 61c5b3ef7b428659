// Containers: a framed group box with a caption, and a plain panel.
#pragma once

#include "Control.h"

namespace vantor {

class TCustomPanel : public TWinControl {
    VANTOR_PUBLISHED
public:
    using TWinControl::TWinControl;
    std::string Caption;
    std::int32_t BevelWidth = 1;
    bool BevelOuter = true;
    bool BevelInner = false;
};

class TPanel : public TCustomPanel {
    VANTOR_PUBLISHED
public:
    using TCustomPanel::TCustomPanel;
};

class TGroupBox : public TCustomPanel {
    VANTOR_PUBLISHED
public:
    using TCustomPanel::TCustomPanel;
};

} // namespace vantor
