/*
 * Publishes the list box's items, style and item index for access by name, with the style read and
 * written as one of three identifiers.
 */
#include "ListBox.h"

namespace vantor {

// The Style property keeps a reference to this table, so it must be static.
const TIdentTable& TListBox::StyleNames() {
    static const TIdentTable names = {{"lbStandard", lbStandard},
                                      {"lbOwnerDrawFixed", lbOwnerDrawFixed},
                                      {"lbOwnerDrawVariable", lbOwnerDrawVariable}};
    return names;
}

const TClassInfo& TListBox::StaticClassInfo() {
    static const TClassInfo info =
        Published<TListBox>("TListBox", &TWinControl::StaticClassInfo())
            .Object("Items", &TListBox::Items, "TStrings")
            .Enumeration("Style", &TListBox::Style, StyleNames(), "TListBoxStyle")
            .Integer("ItemIndex", &TListBox::ItemIndex);
    return info;
}

} // namespace vantor
