// A collection of items with published properties of their own (status
// panels, list-view columns, grid columns).
#pragma once

#include "Persistent.h"

#include <memory>
#include <vector>

namespace vantor {

class TCollectionItem : public TPersistent {
    VANTOR_PUBLISHED
public:
    int Index = 0;
};

class TCollection : public TPersistent {
    VANTOR_PUBLISHED
public:
    int Count() const { return static_cast<int>(items_.size()); }
    TCollectionItem& Item(int index) const;
    // A new item of type T at the end.
    template <class T> T& Add() {
        auto item = std::make_unique<T>();
        item->Index = Count();
        T& ref = *item;
        items_.push_back(std::move(item));
        return ref;
    }
    void Clear() { items_.clear(); }

private:
    std::vector<std::unique_ptr<TCollectionItem>> items_;
};

} // namespace vantor
