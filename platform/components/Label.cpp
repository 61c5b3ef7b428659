/*
 * Publishes the label's properties by name and fits the label to its caption when AutoSize is on.
 */
#include "Label.h"

namespace vantor {

const TIdentTable& AlignmentNames() {
    static const TIdentTable names = {{"taLeftJustify", 0}, {"taRightJustify", 1}, {"taCenter", 2}};
    return names;
}

const TClassInfo& TLabel::StaticClassInfo() {
    static const TClassInfo info =
        Published<TLabel>("TLabel", &TControl::StaticClassInfo())
            .Text("Caption", &TLabel::Caption)
            .Enumeration("Alignment", &TLabel::Alignment, AlignmentNames())
            .Boolean("AutoSize", &TLabel::AutoSize)
            .Boolean("Transparent", &TLabel::Transparent)
            .Boolean("WordWrap", &TLabel::WordWrap);
    return info;
}

// The resizing happens here; writing the published Caption stores the text and leaves the bounds
// alone.
void TLabel::SetCaption(const std::string& caption) {
    Caption = caption;
    if (AutoSize)
        SetBounds(Left, Top, TextWidth(caption), TextHeight());
}

} // namespace vantor
