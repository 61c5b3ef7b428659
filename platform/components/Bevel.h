// A bevelled frame or line.
#pragma once

#include "Control.h"

namespace vantor {

class TBevel : public TControl {
    VANTOR_PUBLISHED
public:
    static const TIdentTable& ShapeNames();
    static const TIdentTable& StyleNames();
    using TControl::TControl;
    std::int32_t Shape = 0; // bsBox
    std::int32_t Style = 0; // bsLowered
};

} // namespace vantor
