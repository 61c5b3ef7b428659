/*
 * Keeps a progress value inside a range and turns it into a percentage. Both bound setters refuse
 * a reversed range before changing anything, then pass the current progress through SetProgress,
 * which clamps it to the new bounds. The published properties use the same setters, so values set
 * by name obey the same rules.
 */
#include "Gauge.h"

#include "platform/Errors.h"

namespace vantor {

const TIdentTable& TGauge::KindNames() {
    static const TIdentTable names = {
        {"gkText", 0}, {"gkHorizontalBar", 1}, {"gkVerticalBar", 2}, {"gkPie", 3}, {"gkNeedle", 4}};
    return names;
}

const TClassInfo& TGauge::StaticClassInfo() {
    static const TClassInfo info =
        Published<TGauge>("TGauge", &TControl::StaticClassInfo())
            .Enumeration("Kind", &TGauge::Kind, KindNames())
            .Integer("BackColor", &TGauge::BackColor, &ColorIdents())
            .Integer("ForeColor", &TGauge::ForeColor, &ColorIdents())
            .Boolean("ShowText", &TGauge::ShowText)
            .Property(
                "MinValue", TPropKind::Integer,
                [](const TGauge& g) { return Variant(g.MinValue()); },
                [](TGauge& g, const Variant& v) { g.SetMinValue(PropInteger(v, nullptr)); })
            .Property(
                "MaxValue", TPropKind::Integer,
                [](const TGauge& g) { return Variant(g.MaxValue()); },
                [](TGauge& g, const Variant& v) { g.SetMaxValue(PropInteger(v, nullptr)); })
            .Property(
                "Progress", TPropKind::Integer,
                [](const TGauge& g) { return Variant(g.Progress()); },
                [](TGauge& g, const Variant& v) { g.SetProgress(PropInteger(v, nullptr)); });
    return info;
}

void TGauge::SetMinValue(std::int32_t value) {
    // Equal bounds are allowed. Moving 0..100 to 200..300 needs MaxValue set first, as a minimum
    // of 200 above the old maximum throws.
    if (value > max_)
        throw EConvertError("Property value out of range: MinValue above MaxValue");
    min_ = value;
    SetProgress(progress_);
}

void TGauge::SetMaxValue(std::int32_t value) {
    if (value < min_)
        throw EConvertError("Property value out of range: MaxValue below MinValue");
    max_ = value;
    // The cut is permanent: progress 80 under a new maximum of 50 becomes 50 and stays there when
    // the maximum returns to 100.
    SetProgress(progress_);
}

void TGauge::SetProgress(std::int32_t value) {
    progress_ = value < min_ ? min_ : value > max_ ? max_ : value;
}

int TGauge::PercentDone() const {
    if (max_ == min_)
        return 0;
    // Widened to 64 bits, since the distance between two 32-bit bounds can overflow 32. The
    // division truncates: 20 in 10..40 gives 1000 / 30 = 33, and 100 appears only at the maximum.
    return static_cast<int>((static_cast<long long>(progress_) - min_) * 100 /
                            (static_cast<long long>(max_) - min_));
}

} // namespace vantor
