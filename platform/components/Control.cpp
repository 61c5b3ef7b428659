/*
 * Keeps the links between controls and their parents, finds the form a control belongs to, and
 * publishes the properties that can be set by name. SetParent maintains both ends of a link, the
 * child's parent_ and the parent's controls_ list, and the two destructors undo it from either
 * side. Focus is a single pointer, ActiveControl, on the form that ParentForm finds, so the focus
 * methods depend on that search. Messages go straight from Perform to the virtual WndProc and on
 * to OnMessage.
 */
#include "Control.h"

#include "Form.h"
#include "platform/Text.h"

#include <cstdlib>

namespace vantor {

const TClassInfo& TControl::StaticClassInfo() {
    // Makes a setter for one bound that sends all four through the virtual SetBounds, so that an
    // override sees the change. On a control at 10, 20 with size 30 by 40, writing 50 to Width
    // calls SetBounds(10, 20, 50, 40).
    auto bound = [](std::int32_t TControl::*member) {
        return [member](TControl& c, const Variant& v) {
            std::int32_t box[4] = {c.Left, c.Top, c.Width, c.Height};
            const std::int32_t value = PropInteger(v, nullptr);
            box[member == &TControl::Left    ? 0
                : member == &TControl::Top   ? 1
                : member == &TControl::Width ? 2
                                             : 3] = value;
            c.SetBounds(box[0], box[1], box[2], box[3]);
        };
    };
    auto read = [](std::int32_t TControl::*member) {
        return [member](const TControl& c) { return Variant(c.*member); };
    };
    static const TClassInfo info =
        Published<TControl>("TControl", &TComponent::StaticClassInfo())
            .Property("Left", TPropKind::Integer, read(&TControl::Left), bound(&TControl::Left))
            .Property("Top", TPropKind::Integer, read(&TControl::Top), bound(&TControl::Top))
            .Property("Width", TPropKind::Integer, read(&TControl::Width), bound(&TControl::Width))
            .Property("Height", TPropKind::Integer, read(&TControl::Height),
                      bound(&TControl::Height))
            .Property(
                "Visible", TPropKind::Boolean, [](const TControl& c) { return Variant(c.Visible); },
                [](TControl& c, const Variant& v) { c.SetVisible(PropBoolean(v)); })
            .Property(
                "Enabled", TPropKind::Boolean, [](const TControl& c) { return Variant(c.Enabled); },
                [](TControl& c, const Variant& v) { c.SetEnabled(PropBoolean(v)); })
            .Boolean("ShowHint", &TControl::ShowHint)
            .Boolean("ParentFont", &TControl::ParentFont)
            .Boolean("ParentColor", &TControl::ParentColor)
            .Text("Hint", &TControl::Hint)
            .Integer("Color", &TControl::Color, &ColorIdents())
            .Object("Font", &TControl::Font);
    return info;
}

TControl::~TControl() {
    // Leaves the parent's list before the object goes, or controls_ would keep a dangling pointer.
    TControl::SetParent(nullptr);
}

void TControl::SetParent(TWinControl* parent) {
    // Returning early also keeps the control's place in controls_; going on would move it to the
    // end.
    if (parent == parent_)
        return;
    if (parent_)
        std::erase(parent_->controls_, this);
    parent_ = parent;
    if (parent_)
        parent_->controls_.push_back(this);
}

void TControl::SetBounds(std::int32_t left, std::int32_t top, std::int32_t width,
                         std::int32_t height) {
    Left = left;
    Top = top;
    Width = width;
    Height = height;
}

TCustomForm* TControl::ParentForm() const {
    // Starts at the control itself, so a form is its own ParentForm.
    for (const TControl* c = this; c; c = c->parent_)
        if (auto* form = dynamic_cast<TCustomForm*>(const_cast<TControl*>(c)))
            return form;
    // A control with no form among its parents can still find one through its owners.
    for (TComponent* o = Owner(); o; o = o->Owner())
        if (auto* form = dynamic_cast<TCustomForm*>(o))
            return form;
    return nullptr;
}

std::int32_t TControl::TextHeight() const {
    return std::abs(Font.Height);
}

std::int32_t TControl::TextWidth(const std::string& text) const {
    const std::int32_t full = TextHeight();
    std::int32_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Steps at least one byte, as a zero length would loop forever. With a font height of -11,
        // a single-byte character and a two-byte one give 5 + 11 = 16.
        const std::size_t len = std::max<std::size_t>(Utf8SequenceLength(text, i), 1);
        width += len > 1 ? full : full / 2;
        i += len;
    }
    return width;
}

const TClassInfo& TWinControl::StaticClassInfo() {
    static const TClassInfo info =
        Published<TWinControl>("TWinControl", &TControl::StaticClassInfo())
            .Text("ImeName", &TWinControl::ImeName)
            .Integer("TabOrder", &TWinControl::TabOrder);
    return info;
}

// Runs before ~TControl takes this control out of its own parent, so ParentForm can still climb
// the parent chain to the form whose focus must be cleared.
TWinControl::~TWinControl() {
    // Controls placed here may outlive it (their owner is another): they are
    // left without a parent rather than with a dangling one.
    for (TControl* child : controls_)
        child->parent_ = nullptr;
    // The links are cut by hand above because SetParent would erase from controls_ during the
    // loop.
    controls_.clear();
    // A form that is going away is no longer a form here: nothing to tell.
    if (TCustomForm* form = ParentForm(); form && form->ActiveControl == this)
        form->ActiveControl = nullptr;
}

bool TWinControl::CanFocus() const {
    // One disabled or hidden ancestor is enough to refuse, the form included, and forms start
    // hidden.
    for (const TControl* c = this; c; c = c->Parent())
        if (!c->Enabled || !c->Visible)
            return false;
    return ParentForm() != nullptr;
}

void TWinControl::SetFocus() {
    if (TCustomForm* form = ParentForm())
        form->ActiveControl = this;
}

bool TWinControl::Focused() const {
    const TCustomForm* form = ParentForm();
    return form && form->ActiveControl == this;
}

std::intptr_t TWinControl::Perform(int msg, std::intptr_t wparam, TComponent* lparam) {
    return WndProc(TMessage{msg, wparam, lparam});
}

std::intptr_t TWinControl::WndProc(const TMessage& message) {
    // Without a handler the result is 0. An override that does not call this version bypasses
    // OnMessage.
    return OnMessage ? OnMessage(*this, message) : 0;
}

} // namespace vantor
