#include "ListView.h"

#include "Label.h"
#include "platform/Errors.h"

namespace vantor {

const TClassInfo& TListColumn::StaticClassInfo() {
    static const TClassInfo info =
        Published<TListColumn>("TListColumn", &TCollectionItem::StaticClassInfo())
            .Text("Caption", &TListColumn::Caption)
            .Integer("Width", &TListColumn::Width)
            .Enumeration("Alignment", &TListColumn::Alignment, AlignmentNames());
    return info;
}

const TClassInfo& TListItem::StaticClassInfo() {
    static const TClassInfo info = Published<TListItem>("TListItem", nullptr)
                                       .Text("Caption", &TListItem::Caption)
                                       .Object("SubItems", &TListItem::SubItems, "TStrings")
                                       .Integer("ImageIndex", &TListItem::ImageIndex);
    return info;
}

const TClassInfo& TListItems::StaticClassInfo() {
    static const TClassInfo info = Published<TListItems>("TListItems", nullptr);
    return info;
}

TListItem& TListItems::Item(int index) const {
    if (index < 0 || index >= Count())
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    return *items_[static_cast<std::size_t>(index)];
}

TListItem& TListItems::Add() {
    items_.push_back(std::make_unique<TListItem>());
    return *items_.back();
}

const TIdentTable& TListView::ViewStyleNames() {
    static const TIdentTable names = {
        {"vsIcon", 0}, {"vsSmallIcon", 1}, {"vsList", 2}, {"vsReport", 3}};
    return names;
}

const TClassInfo& TListView::StaticClassInfo() {
    static const TClassInfo info =
        Published<TListView>("TListView", &TWinControl::StaticClassInfo())
            .Object("Columns", &TListView::Columns, "TListColumns")
            .Object("Items", &TListView::Items)
            .Enumeration("ViewStyle", &TListView::ViewStyle, ViewStyleNames());
    return info;
}

} // namespace vantor
