// A tree view: nodes with a text and children; Items reaches a node by its
// absolute index (depth first, in order).
#pragma once

#include "Control.h"

#include <memory>
#include <vector>

namespace vantor {

class TTreeNode : public TPersistent {
    VANTOR_PUBLISHED
public:
    std::string Text;
    std::int32_t ImageIndex = -1;
    TTreeNode& AddChild(const std::string& text);
    int ChildCount() const { return static_cast<int>(children_.size()); }
    TTreeNode& Child(int index) const { return *children_.at(static_cast<std::size_t>(index)); }

private:
    std::vector<std::unique_ptr<TTreeNode>> children_;
};

class TTreeNodes : public TPersistent {
    VANTOR_PUBLISHED
public:
    TTreeNode& Add(const std::string& text);
    // Every node, depth first.
    int Count() const;
    // The node at an absolute index.
    TTreeNode& Item(int index) const;

private:
    std::vector<std::unique_ptr<TTreeNode>> roots_;
};

class TTreeView : public TWinControl {
    VANTOR_PUBLISHED
public:
    using TWinControl::TWinControl;
    TTreeNodes Items;
};

} // namespace vantor
