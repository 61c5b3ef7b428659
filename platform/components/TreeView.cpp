/*
 * Builds a tree of nodes owned by their parents and finds them by one running number. Add makes a
 * root and AddChild a child; Count and Item both go through Walk, so they agree on the order of
 * the nodes. The numbers are not stored, so adding a node can shift those after it.
 */
#include "TreeView.h"

#include "platform/Errors.h"

#include <functional>

namespace vantor {

const TClassInfo& TTreeNode::StaticClassInfo() {
    static const TClassInfo info = Published<TTreeNode>("TTreeNode", nullptr)
                                       .Text("Text", &TTreeNode::Text)
                                       .Integer("ImageIndex", &TTreeNode::ImageIndex);
    return info;
}

// The returned reference stays valid as more children are added, because the vector holds pointers
// and growing it moves only those.
TTreeNode& TTreeNode::AddChild(const std::string& text) {
    children_.push_back(std::make_unique<TTreeNode>());
    children_.back()->Text = text;
    return *children_.back();
}

const TClassInfo& TTreeNodes::StaticClassInfo() {
    static const TClassInfo info = Published<TTreeNodes>("TTreeNodes", nullptr);
    return info;
}

TTreeNode& TTreeNodes::Add(const std::string& text) {
    roots_.push_back(std::make_unique<TTreeNode>());
    roots_.back()->Text = text;
    return *roots_.back();
}

namespace {

// Visits nodes depth first until visit returns true; the node it stopped at.
TTreeNode* Walk(TTreeNode& node, const std::function<bool(TTreeNode&)>& visit) {
    // The node is visited before its children, which gives a parent a lower index than its
    // descendants.
    if (visit(node))
        return &node;
    for (int i = 0; i < node.ChildCount(); ++i)
        if (TTreeNode* found = Walk(node.Child(i), visit))
            return found;
    return nullptr;
}

} // namespace

int TTreeNodes::Count() const {
    int n = 0;
    for (const auto& root : roots_)
        Walk(*root, [&](TTreeNode&) {
            // Returning false after counting keeps Walk from stopping early.
            ++n;
            return false;
        });
    return n;
}

// Counts nodes across the roots until index is reached: with roots A (child A1) and B, index 2
// gives B. A negative index matches nothing and raises after a full walk.
TTreeNode& TTreeNodes::Item(int index) const {
    int seen = 0;
    for (const auto& root : roots_)
        if (TTreeNode* found = Walk(*root, [&](TTreeNode&) { return seen++ == index; }))
            return *found;
    throw Exception("Tree node index out of bounds (" + std::to_string(index) + ")");
}

const TClassInfo& TTreeView::StaticClassInfo() {
    static const TClassInfo info =
        Published<TTreeView>("TTreeView", &TWinControl::StaticClassInfo())
            .Object("Items", &TTreeView::Items);
    return info;
}

} // namespace vantor
