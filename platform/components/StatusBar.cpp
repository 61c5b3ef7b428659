/*
 * Publishes the properties of the status bar and its panels by name, each class linked to its
 * base's class info. Each table is a function-local static, built on the first call and shared by
 * later ones.
 */
#include "StatusBar.h"

namespace vantor {

const TClassInfo& TStatusPanel::StaticClassInfo() {
    static const TClassInfo info =
        Published<TStatusPanel>("TStatusPanel", &TCollectionItem::StaticClassInfo())
            .Text("Text", &TStatusPanel::Text)
            .Integer("Width", &TStatusPanel::Width);
    return info;
}

const TClassInfo& TStatusBar::StaticClassInfo() {
    static const TClassInfo info =
        Published<TStatusBar>("TStatusBar", &TWinControl::StaticClassInfo())
            .Object("Panels", &TStatusBar::Panels, "TStatusPanels")
            .Text("SimpleText", &TStatusBar::SimpleText);
    return info;
}

} // namespace vantor
