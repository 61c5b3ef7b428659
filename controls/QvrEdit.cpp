/*
 * Attaches a label and a picking button to database edits, and a button to a combo box. For the
 * edits, the attached controls are siblings on the same parent, so each change of bounds, parent,
 * enabled or visible state is applied to the edit first and then passed on. The attached pointers
 * become null when their control is removed, which is why the methods test them before use.
 */
#include "QvrEdit.h"

#include "F2Button.h"

namespace vantor {

// ---- TQvDBEdit ---------------------------------------------------------------------

const TIdentTable& TQvDBEdit::LabelPositionNames() {
    static const TIdentTable names = {
        {"lpAbove", lpAbove}, {"lpBelow", lpBelow}, {"lpLeft", lpLeft}, {"lpRight", lpRight}};
    return names;
}

const TClassInfo& TQvDBEdit::StaticClassInfo() {
    static const TClassInfo info =
        Published<TQvDBEdit>("TQvDBEdit", &TDBEdit::StaticClassInfo())
            .Property(
                "Caption", TPropKind::Text, [](const TQvDBEdit& e) { return Variant(e.Caption()); },
                [](TQvDBEdit& e, const Variant& v) { e.SetCaption(v.ToText()); })
            .Property(
                "LabelPosition", TPropKind::Enumeration,
                [](const TQvDBEdit& e) {
                    return Variant(EnumerationText(e.LabelPosition(), LabelPositionNames()));
                },
                [](TQvDBEdit& e, const Variant& v) {
                    e.SetLabelPosition(PropEnumeration(v, LabelPositionNames()));
                },
                &LabelPositionNames(), "TLabelPosition")
            .Property(
                "LabelSpacing", TPropKind::Integer,
                [](const TQvDBEdit& e) { return Variant(e.LabelSpacing()); },
                [](TQvDBEdit& e, const Variant& v) { e.SetLabelSpacing(PropInteger(v, nullptr)); })
            .ObjectBy(
                "EditLabel", [](TQvDBEdit& e) -> TPersistent* { return e.EditLabel(); }, "TLabel");
    return info;
}

TQvDBEdit::TQvDBEdit(TComponent* owner) : TDBEdit(owner) {
    labelPosition_ = lpLeft;
    labelSpacing_ = 4;
    // The label gets no parent here; it receives one in SetParent, together with the edit.
    label_ = &Own<TLabel>(*this);
    label_->Name = "EditLabel";
    label_->Caption.clear();
    label_->FocusControl = this;
    // Without this registration Notification might not hear that the label was freed on its own,
    // and label_ would dangle.
    label_->FreeNotification(*this);
}

void TQvDBEdit::SetCaption(const std::string& text) {
    if (!label_)
        return;
    label_->SetCaption(text);
    // Placed again after the text is set, because PlaceLabel reads the label's current width and
    // height.
    PlaceLabel();
}

void TQvDBEdit::SetLabelPosition(std::int32_t value) {
    // Once the label is gone the position isn't stored either, whereas SetLabelSpacing still
    // stores its value.
    if (!label_)
        return;
    labelPosition_ = value;
    PlaceLabel();
}

void TQvDBEdit::SetLabelSpacing(std::int32_t value) {
    if (value < 0)
        return;
    labelSpacing_ = value;
    PlaceLabel();
}

void TQvDBEdit::PlaceLabel() {
    if (!label_)
        return;
    const std::int32_t w = label_->Width, h = label_->Height, s = labelSpacing_;
    // Starts at the edit's own corner, so each case changes only what it moves: above and below
    // keep the left edges aligned, left and right center the label vertically.
    std::int32_t left = Left, top = Top;
    switch (labelPosition_) {
    case lpAbove:
        top = Top - h - s;
        break;
    case lpBelow:
        top = Top + Height + s;
        break;
    case lpLeft:
        // An edit at Left 100, Top 50, 24 high, with a 40 by 16 label and spacing 4, puts the
        // label at left 56 and top 54.
        left = Left - w - s;
        top = Top + (Height - h) / 2;
        break;
    case lpRight:
        left = Left + Width + s;
        top = Top + (Height - h) / 2;
        break;
    }
    label_->SetBounds(left, top, w, h);
}

void TQvDBEdit::SetBounds(std::int32_t left, std::int32_t top, std::int32_t width,
                          std::int32_t height) {
    // The inherited call must come first, since PlaceLabel works from the edit's new Left, Top,
    // Width and Height.
    TDBEdit::SetBounds(left, top, width, height);
    PlaceLabel();
}

void TQvDBEdit::SetParent(TWinControl* parent) {
    TDBEdit::SetParent(parent);
    // The label shares the edit's parent because PlaceLabel computes its position in the same
    // coordinates as the edit's.
    if (label_)
        label_->SetParent(parent);
}

void TQvDBEdit::SetEnabled(bool value) {
    TDBEdit::SetEnabled(value);
    if (label_)
        label_->SetEnabled(value);
}

void TQvDBEdit::SetVisible(bool value) {
    TDBEdit::SetVisible(value);
    if (label_)
        label_->SetVisible(value);
}

void TQvDBEdit::Notification(TComponent& component, TOperation operation) {
    TDBEdit::Notification(component, operation);
    // From here on Caption reads as empty and the forwarding methods skip the label.
    if (operation == TOperation::opRemove && &component == label_)
        label_ = nullptr;
}

// ---- TQvBtnDBEdit ------------------------------------------------------------------

const TClassInfo& TQvBtnDBEdit::StaticClassInfo() {
    static const TClassInfo info =
        Published<TQvBtnDBEdit>("TQvBtnDBEdit", &TQvDBEdit::StaticClassInfo())
            .Property(
                "ButtonSpacing", TPropKind::Integer,
                [](const TQvBtnDBEdit& e) { return Variant(e.ButtonSpacing()); },
                [](TQvBtnDBEdit& e, const Variant& v) {
                    e.SetButtonSpacing(PropInteger(v, nullptr));
                })
            .Property(
                "GlyphIndex", TPropKind::Integer,
                [](const TQvBtnDBEdit& e) { return Variant(e.GlyphIndex()); },
                [](TQvBtnDBEdit& e, const Variant& v) { e.SetGlyphIndex(PropInteger(v, nullptr)); })
            .Property(
                "ButtonHint", TPropKind::Text,
                [](const TQvBtnDBEdit& e) { return Variant(e.ButtonHint()); },
                [](TQvBtnDBEdit& e, const Variant& v) { e.SetButtonHint(v.ToText()); })
            .ObjectBy(
                "F2Button", [](TQvBtnDBEdit& e) -> TPersistent* { return e.F2Button(); },
                "TGSpeedButton");
    return info;
}

TQvBtnDBEdit::TQvBtnDBEdit(TComponent* owner) : TQvDBEdit(owner) {
    buttonSpacing_ = 2;
    // Matches the number given to the button below, so the property reads correctly before anyone
    // sets it.
    glyphIndex_ = 8;
    // A plain TGSpeedButton has no linked control of its own, so this class does the placing and
    // the click handling that TF2Button does for itself.
    button_ = &Own<TGSpeedButton>(*this);
    button_->Name = "F2Button";
    button_->Flat = true;
    button_->SetGlyphIndex(8);
    button_->OnClick = [this](TSpeedButton&) { ButtonClick(); };
    button_->FreeNotification(*this);
}

void TQvBtnDBEdit::PlaceButton() {
    // The edit's height serves as both sides of the square: an edit at Left 100, 120 wide and 24
    // high with spacing 2 gets a 24 by 24 button at 222.
    if (button_)
        button_->SetBounds(Left + Width + buttonSpacing_, Top, Height, Height);
}

void TQvBtnDBEdit::SetButtonSpacing(std::int32_t value) {
    buttonSpacing_ = value;
    PlaceButton();
}

void TQvBtnDBEdit::SetGlyphIndex(std::int32_t index) {
    // With the button gone, the last number stays readable through GlyphIndex.
    if (!button_)
        return;
    button_->SetGlyphIndex(index);
    glyphIndex_ = index;
}

void TQvBtnDBEdit::SetButtonHint(const std::string& text) {
    if (button_)
        button_->Hint = text;
}

void TQvBtnDBEdit::SetBounds(std::int32_t left, std::int32_t top, std::int32_t width,
                             std::int32_t height) {
    // Moves the edit and its label; the button follows last because it is placed from the final
    // bounds.
    TQvDBEdit::SetBounds(left, top, width, height);
    PlaceButton();
}

void TQvBtnDBEdit::SetParent(TWinControl* parent) {
    TQvDBEdit::SetParent(parent);
    if (button_)
        button_->SetParent(parent);
}

void TQvBtnDBEdit::SetEnabled(bool value) {
    TQvDBEdit::SetEnabled(value);
    if (button_)
        button_->SetEnabled(value);
}

void TQvBtnDBEdit::SetVisible(bool value) {
    TQvDBEdit::SetVisible(value);
    if (button_)
        button_->SetVisible(value);
}

std::vector<TControl*> TQvBtnDBEdit::EmbeddedButtons() {
    // An empty vector stands for a removed button, so callers never receive a null entry.
    return button_ ? std::vector<TControl*>{button_} : std::vector<TControl*>{};
}

void TQvBtnDBEdit::ButtonClick() {
    // An assigned handler takes over the whole click: neither the focus change nor the message
    // below happens.
    if (OnDialog) {
        OnDialog(*this);
        return;
    }
    if (CanFocus())
        SetFocus();
    // The focus may not have moved, so it is tested again before the request goes out.
    if (Focused())
        RequestPickingWindow(*this);
}

void TQvBtnDBEdit::Notification(TComponent& component, TOperation operation) {
    TQvDBEdit::Notification(component, operation);
    if (operation == TOperation::opRemove && &component == button_)
        button_ = nullptr;
}

// ---- TQvBtnDBCombo -----------------------------------------------------------------

const TClassInfo& TQvBtnDBCombo::StaticClassInfo() {
    // No properties are added; the registration gives the class its own name on top of TComboBox.
    static const TClassInfo info =
        Published<TQvBtnDBCombo>("TQvBtnDBCombo", &TComboBox::StaticClassInfo());
    return info;
}

TQvBtnDBCombo::TQvBtnDBCombo(TComponent* owner) : TComboBox(owner) {
    // This button gets no parent, bounds or click handler here; it is handed out through Button()
    // and EmbeddedButtons().
    button_ = &Own<TGSpeedButton>(*this);
    button_->Name = "Button";
    button_->Flat = true;
    button_->SetGlyphIndex(8);
    button_->FreeNotification(*this);
}

std::vector<TControl*> TQvBtnDBCombo::EmbeddedButtons() {
    // As with the edit, a removed button yields an empty vector.
    return button_ ? std::vector<TControl*>{button_} : std::vector<TControl*>{};
}

void TQvBtnDBCombo::Notification(TComponent& component, TOperation operation) {
    TComboBox::Notification(component, operation);
    if (operation == TOperation::opRemove && &component == button_)
        button_ = nullptr;
}

} // namespace vantor
