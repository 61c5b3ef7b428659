/*
 * Publishes the caption and bevels once on TCustomPanel; TPanel and TGroupBox inherit them and
 * differ here only in class name.
 */
#include "Panels.h"

namespace vantor {

const TClassInfo& TCustomPanel::StaticClassInfo() {
    static const TClassInfo info =
        Published<TCustomPanel>("TCustomPanel", &TWinControl::StaticClassInfo())
            .Text("Caption", &TCustomPanel::Caption)
            .Integer("BevelWidth", &TCustomPanel::BevelWidth)
            .Boolean("BevelOuter", &TCustomPanel::BevelOuter)
            .Boolean("BevelInner", &TCustomPanel::BevelInner);
    return info;
}

// A lookup on this class meets an empty list first and goes on to TCustomPanel for Caption and the
// bevels.
const TClassInfo& TPanel::StaticClassInfo() {
    static const TClassInfo info = Published<TPanel>("TPanel", &TCustomPanel::StaticClassInfo());
    return info;
}

const TClassInfo& TGroupBox::StaticClassInfo() {
    static const TClassInfo info =
        Published<TGroupBox>("TGroupBox", &TCustomPanel::StaticClassInfo());
    return info;
}

} // namespace vantor
