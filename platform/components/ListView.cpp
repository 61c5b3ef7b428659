/*
 * Holds list items and runs changes made through the view past its event handlers. Selecting an
 * item or setting its caption goes to ChangeItem, which asks OnChanging, applies the change and
 * then tells OnChange; selection adds OnSelectItem at the end. TListItems owns the items through
 * pointers, so sorting or adding moves pointers and not the items themselves.
 */
#include "ListView.h"

#include "Label.h"
#include "platform/Errors.h"

#include <algorithm>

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

// Destroys the item, so references to it from Item or Add end here.
void TListItems::Delete(int index) {
    if (index < 0 || index >= Count())
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    items_.erase(items_.begin() + index);
}

void TListItems::Sort(const std::function<int(const TListItem&, const TListItem&)>& compare) {
    // Only a negative result counts as before, so items that compare equal keep their order.
    std::stable_sort(items_.begin(), items_.end(),
                     [&](const auto& a, const auto& b) { return compare(*a, *b) < 0; });
}

// The reference stays valid while the list grows, until the item is deleted or the list cleared.
TListItem& TListItems::Add() {
    items_.push_back(std::make_unique<TListItem>());
    return *items_.back();
}

// Without an OnChanging handler the change is allowed. A refusal returns before apply, so the item
// is untouched and OnChange stays silent.
bool TListView::ChangeItem(TListItem& item, std::int32_t change,
                           const std::function<void()>& apply) {
    bool allow = true;
    if (OnChanging)
        OnChanging(*this, item, change, allow);
    if (!allow)
        return false;
    apply();
    if (OnChange)
        OnChange(*this, item, change);
    return true;
}

bool TListView::SelectItem(TListItem& item, bool selected) {
    // An item already in the wanted state counts as success and runs no handler.
    if (item.Selected == selected)
        return true;
    if (!ChangeItem(item, ctState, [&] { item.Selected = selected; }))
        return false;
    if (OnSelectItem)
        OnSelectItem(*this, item, selected);
    return true;
}

// Setting the same caption again still runs both handlers, unlike selecting an item that is
// already selected.
bool TListView::SetItemCaption(TListItem& item, const std::string& caption) {
    return ChangeItem(item, ctText, [&] { item.Caption = caption; });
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
            .Enumeration("ViewStyle", &TListView::ViewStyle, ViewStyleNames())
            .Boolean("MultiSelect", &TListView::MultiSelect)
            .Boolean("RowSelect", &TListView::RowSelect)
            .Boolean("ReadOnly", &TListView::ReadOnly)
            .Boolean("ShowColumnHeaders", &TListView::ShowColumnHeaders)
            .Boolean("HideSelection", &TListView::HideSelection)
            .Boolean("ColumnsAutoSize", &TListView::ColumnsAutoSize);
    return info;
}

} // namespace vantor
