/*
 * Keeps the ownership tree and the links between components that want to hear of each other's end.
 * Construction enters a component in its owner's list; destruction frees its children, tells the
 * linked components, then leaves that list.
 */
#include "Component.h"

#include "platform/Errors.h"
#include "platform/Text.h"

#include <algorithm>

namespace vantor {

const TClassInfo& TComponent::StaticClassInfo() {
    static const TClassInfo info = Published<TComponent>("TComponent", nullptr)
                                       .Text("Name", &TComponent::Name)
                                       .Integer("Tag", &TComponent::Tag);
    return info;
}

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_) {
        // Components made while their form is read from its resource are
        // being read too.
        loading_ = owner_->loading_;
        owner_->Insert(*this);
    }
}

TComponent::~TComponent() {
    // Set first, so that Remove does not call Notification on this half-destroyed object for each
    // child.
    destroying_ = true;
    // Owned components go first, the last created first.
    while (!components_.empty()) {
        TComponent* child = components_.back();
        delete child; // the child removes itself from components_
    }
    // By now the derived parts of this object are gone, so a receiver may compare its address but
    // not use it as its derived type.
    for (TComponent* other : std::vector<TComponent*>(notified_))
        other->Notification(*this, TOperation::opRemove);
    if (owner_)
        owner_->Remove(*this);
}

TComponent& TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount())
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    return *components_[static_cast<std::size_t>(index)];
}

TComponent* TComponent::FindComponent(const std::string& name) const {
    if (name.empty())
        return nullptr;
    for (TComponent* c : components_)
        if (SameText(c->Name, name))
            return c;
    return nullptr;
}

void TComponent::BeginLoading() {
    loading_ = true;
    for (TComponent* c : components_)
        c->BeginLoading();
}

void TComponent::EndLoading() {
    loading_ = false;
    Loaded();
    // Walks a copy, because a Loaded override may create components and so change the list.
    for (TComponent* c : std::vector<TComponent*>(components_))
        c->EndLoading();
}

// Links both sides, so whichever is freed first is dropped from the other's list and no dangling
// pointer remains. Repeated calls add nothing.
void TComponent::FreeNotification(TComponent& other) {
    if (std::find(other.notified_.begin(), other.notified_.end(), this) == other.notified_.end())
        other.notified_.push_back(this);
    if (std::find(notified_.begin(), notified_.end(), &other) == notified_.end())
        notified_.push_back(&other);
}

// Overrides should call this version too, since it is what removes the link to a freed component.
void TComponent::Notification(TComponent& component, TOperation operation) {
    if (operation == TOperation::opRemove)
        notified_.erase(std::remove(notified_.begin(), notified_.end(), &component),
                        notified_.end());
}

void TComponent::Insert(TComponent& child) {
    components_.push_back(&child);
    Notification(child, TOperation::opInsert);
}

void TComponent::Remove(TComponent& child) {
    components_.erase(std::remove(components_.begin(), components_.end(), &child),
                      components_.end());
    if (!destroying_)
        Notification(child, TOperation::opRemove);
}

} // namespace vantor
