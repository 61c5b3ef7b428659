// Components: named objects owned by other components, in a tree.
//
// An owner keeps its owned components in creation order and frees them with
// itself; a component freed first leaves its owner's list, and the owner and
// every component that asked for it (FreeNotification) hear of it through
// Notification.  A component created with an owner belongs to it: create it
// with Own<T>(owner, ...), never on the stack.  While a form is being read
// from its resource its components are Loading(); Loaded() runs once the
// whole form has been read.
#pragma once

#include "Persistent.h"

#include <memory>
#include <string>
#include <vector>

namespace vantor {

class TComponent : public TPersistent {
    VANTOR_PUBLISHED
public:
    enum class TOperation { opInsert, opRemove };

    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    std::string Name;
    std::int32_t Tag = 0;

    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent& Components(int index) const;
    // The owned component of that name (any letter case), or nullptr.
    TComponent* FindComponent(const std::string& name) const;

    // Being read from a form resource: set while the design-time values are
    // applied, cleared by Loaded.
    bool Loading() const { return loading_; }
    void BeginLoading();
    // Ends loading of this component and all it owns, in ownership order.
    void EndLoading();

    // Tells this component when other is freed.
    void FreeNotification(TComponent& other);

    // Told when a component this one owns, or asked to hear of, comes or goes.
    virtual void Notification(TComponent& component, TOperation operation);

protected:
    // Runs when loading from a form resource has ended.
    virtual void Loaded() {}

private:
    void Insert(TComponent& child);
    void Remove(TComponent& child);

    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> notified_;
    bool loading_ = false;
    bool destroying_ = false;
};

// A new component of type T owned by owner; the owner frees it.
template <class T, class... Args> T& Own(TComponent& owner, Args&&... args) {
    // The component registers itself with its owner, which frees it.
    T* component = new T(&owner, std::forward<Args>(args)...);
    return *component;
}

// Frees a component before its owner would; it leaves its owner's list.
inline void FreeComponent(TComponent& component) {
    delete &component;
}

} // namespace vantor
