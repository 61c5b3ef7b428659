/*
 * Publishes the combo box properties on the custom class. TComboBox adds only its own class name
 * and reaches the rest through the link to its base class description.
 */
#include "ComboBox.h"

namespace vantor {

const TIdentTable& TCustomComboBox::StyleNames() {
    // Built from the enumerators rather than literal numbers, so the names follow the enum if its
    // order changes. A new style needs an entry here as well as in the enum.
    static const TIdentTable names = {{"csDropDown", csDropDown},
                                      {"csSimple", csSimple},
                                      {"csDropDownList", csDropDownList},
                                      {"csOwnerDrawFixed", csOwnerDrawFixed},
                                      {"csOwnerDrawVariable", csOwnerDrawVariable}};
    return names;
}

const TClassInfo& TCustomComboBox::StaticClassInfo() {
    static const TClassInfo info =
        Published<TCustomComboBox>("TCustomComboBox", &TWinControl::StaticClassInfo())
            .Object("Items", &TCustomComboBox::Items, "TStrings")
            .Enumeration("Style", &TCustomComboBox::Style, StyleNames(), "TComboBoxStyle")
            .Integer("ItemIndex", &TCustomComboBox::ItemIndex)
            .Text("Text", &TCustomComboBox::Text)
            .Integer("DropDownCount", &TCustomComboBox::DropDownCount);
    return info;
}

const TClassInfo& TComboBox::StaticClassInfo() {
    static const TClassInfo info =
        Published<TComboBox>("TComboBox", &TCustomComboBox::StaticClassInfo());
    return info;
}

} // namespace vantor
