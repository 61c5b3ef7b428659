#include "ComboBox.h"

namespace vantor {

const TClassInfo& TCustomComboBox::StaticClassInfo() {
    static const TClassInfo info =
        Published<TCustomComboBox>("TCustomComboBox", &TWinControl::StaticClassInfo())
            .Object("Items", &TCustomComboBox::Items)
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
