/*
 * Describes the collection classes and gives checked access to their items.
 */
#include "Collection.h"

#include "platform/Errors.h"

namespace vantor {

const TClassInfo& TCollectionItem::StaticClassInfo() {
    static const TClassInfo info = Published<TCollectionItem>("TCollectionItem", nullptr);
    return info;
}

const TClassInfo& TCollection::StaticClassInfo() {
    static const TClassInfo info = Published<TCollection>("TCollection", nullptr);
    return info;
}

TCollectionItem& TCollection::Item(int index) const {
    // With 3 items, 0 to 2 pass. A negative index must be caught before the cast makes it huge.
    if (index < 0 || index >= Count())
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    return *items_[static_cast<std::size_t>(index)];
}

} // namespace vantor
