/*
 * Publishes the combo box's item list, selected index and field name on top of TWinControl's
 * properties; the second class adds none and is chained to the first.
 */
#include "DBComboBox.h"

namespace vantor {

const TClassInfo& TwwDBCustomComboBox::StaticClassInfo() {
    static const TClassInfo info =
        Published<TwwDBCustomComboBox>("TwwDBCustomComboBox", &TWinControl::StaticClassInfo())
            .Object("Items", &TwwDBCustomComboBox::Items, "TStrings")
            .Integer("ItemIndex", &TwwDBCustomComboBox::ItemIndex)
            .Text("DataField", &TwwDBCustomComboBox::DataField);
    return info;
}

const TClassInfo& TwwDBComboBox::StaticClassInfo() {
    static const TClassInfo info =
        Published<TwwDBComboBox>("TwwDBComboBox", &TwwDBCustomComboBox::StaticClassInfo());
    return info;
}

} // namespace vantor
