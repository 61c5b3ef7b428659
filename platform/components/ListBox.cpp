#include "ListBox.h"

namespace vantor {

const TClassInfo& TListBox::StaticClassInfo() {
    static const TClassInfo info = Published<TListBox>("TListBox", &TWinControl::StaticClassInfo())
                                       .Object("Items", &TListBox::Items)
                                       .Integer("ItemIndex", &TListBox::ItemIndex);
    return info;
}

} // namespace vantor
