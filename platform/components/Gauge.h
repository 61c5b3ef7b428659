// A bar showing how far Progress is between MinValue and MaxValue.
#pragma once

#include "Control.h"

namespace vantor {

class TGauge : public TControl {
    VANTOR_PUBLISHED
public:
    static const TIdentTable& KindNames();
    using TControl::TControl;

    std::int32_t MinValue() const { return min_; }
    std::int32_t MaxValue() const { return max_; }
    std::int32_t Progress() const { return progress_; }
    // Raise EConvertError when the range would be empty (max below min).
    void SetMinValue(std::int32_t value);
    void SetMaxValue(std::int32_t value);
    // Clamped into the range.
    void SetProgress(std::int32_t value);
    // 0..100; 0 when the bounds are equal.
    int PercentDone() const;

    std::int32_t Kind = 1; // gkHorizontalBar
    TColor BackColor = clWhite;
    TColor ForeColor = clBlack;
    bool ShowText = true;

private:
    std::int32_t min_ = 0;
    std::int32_t max_ = 100;
    std::int32_t progress_ = 0;
};

} // namespace vantor
