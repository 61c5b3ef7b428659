// A list view: columns (a collection), items with a caption and sub-items.
#pragma once

#include "Collection.h"
#include "Control.h"
#include "StringList.h"

#include <functional>
#include <memory>
#include <vector>

namespace vantor {

class TListColumn : public TCollectionItem {
    VANTOR_PUBLISHED
public:
    std::string Caption;
    std::int32_t Width = 50;
    std::int32_t Alignment = 0;
};

class TListItem : public TPersistent {
    VANTOR_PUBLISHED
public:
    std::string Caption;
    TStringList SubItems;
    std::int32_t ImageIndex = -1;
    bool Selected = false;
};

class TListItems : public TPersistent {
    VANTOR_PUBLISHED
public:
    int Count() const { return static_cast<int>(items_.size()); }
    TListItem& Item(int index) const;
    TListItem& Add();
    void Delete(int index);
    void Clear() { items_.clear(); }
    // Orders the items by the comparison (negative: a before b), stably.
    void Sort(const std::function<int(const TListItem& a, const TListItem& b)>& compare);

private:
    std::vector<std::unique_ptr<TListItem>> items_;
};

// What changes in a list item.
enum TItemChange : std::int32_t { ctText, ctImage, ctState };

class TListView : public TWinControl {
    VANTOR_PUBLISHED
public:
    static const TIdentTable& ViewStyleNames();
    using TWinControl::TWinControl;

    // An item is about to change (OnChanging may refuse: allowChange), has
    // changed (OnChange), and has been selected or deselected (OnSelectItem,
    // after OnChange of its state).
    std::function<void(TComponent& sender, TListItem& item, std::int32_t change, bool& allowChange)>
        OnChanging;
    std::function<void(TComponent& sender, TListItem& item, std::int32_t change)> OnChange;
    std::function<void(TComponent& sender, TListItem& item, bool selected)> OnSelectItem;
    // As the user's click or edit does: false when OnChanging refused.
    bool SelectItem(TListItem& item, bool selected);
    bool SetItemCaption(TListItem& item, const std::string& caption);

private:
    // Asks OnChanging, applies the change and tells OnChange; false when
    // refused.
    bool ChangeItem(TListItem& item, std::int32_t change, const std::function<void()>& apply);

public:
    TCollection Columns;
    TListItems Items;
    std::int32_t ViewStyle = 0; // vsIcon
    bool MultiSelect = false;
    bool RowSelect = false;
    bool ReadOnly = false;
    bool ShowColumnHeaders = true;
    bool HideSelection = true;
    bool ColumnsAutoSize = false;
};

} // namespace vantor
