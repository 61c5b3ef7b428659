/*
 * Keeps a square glyph button beside one windowed control and turns a click on it into a message
 * that asks for a picking window. Linking a control stores its pointer, asks for notice of its
 * removal and places the button; changing the gap or the auto-align flag runs the same placing
 * step. A click moves the focus to the linked control first and sends the request only once the
 * focus is there.
 */
#include "F2Button.h"

#include "platform/Errors.h"
#include "platform/MessageBox.h"
#include "platform/components/Form.h"

namespace vantor {

void RequestPickingWindow(TWinControl& control) {
    // The window of the owner: its form when the owner is no windowed control.
    TWinControl* target = dynamic_cast<TWinControl*>(control.Owner());
    // A null owner fails the cast as well, so it also leads to the parent form; with no form
    // either, the request is dropped silently.
    if (!target)
        target = control.ParentForm();
    if (target)
        target->Perform(kPickingWindowMessage, 0, &control);
}

const TClassInfo& TF2Button::StaticClassInfo() {
    static const TClassInfo info =
        Published<TF2Button>("TF2Button", &TGSpeedButton::StaticClassInfo())
            .Property(
                "AutoAlign", TPropKind::Boolean,
                [](const TF2Button& b) { return Variant(b.AutoAlign()); },
                [](TF2Button& b, const Variant& v) { b.SetAutoAlign(PropBoolean(v)); })
            .Property(
                "Gap", TPropKind::Integer,
                [](const TF2Button& b) { return Variant(static_cast<std::int32_t>(b.Gap())); },
                [](TF2Button& b, const Variant& v) {
                    const std::int32_t gap = PropInteger(v, nullptr);
                    // Checked while still 32 bits wide, because the cast to uint8_t would turn 256
                    // into 0.
                    if (gap < 0 || gap > 255)
                        throw EConvertError("Property value out of range: Gap");
                    b.SetGap(static_cast<std::uint8_t>(gap));
                })
            .ObjectBy(
                "F2Control", [](TF2Button& b) -> TPersistent* { return b.F2Control(); },
                "TWinControl");
    return info;
}

TF2Button::TF2Button(TComponent* owner) : TGSpeedButton(owner) {
    autoAlign_ = true;
    gap_ = 2;
    SetGlyphIndex(8);
    Flat = true;
}

TF2Button::~TF2Button() = default;

void TF2Button::SetF2Control(TWinControl* control) {
    if (control && Parent()) {
        // The parent's components (those the parent owns) are searched, as
        // on the original platform.
        for (int i = 0; i < Parent()->ComponentCount(); ++i) {
            auto* other = dynamic_cast<TF2Button*>(&Parent()->Components(i));
            if (!other || other->F2Control() != control)
                continue;
            if (other != this)
                ShowMessageBox("不能同时有两个 F2Button 指到同一个 Edit.", "", MsgButtons::Ok);
            // Reached for this button too: linking the same control again changes nothing and
            // shows no message.
            return;
        }
    }
    f2Control_ = control;
    if (control) {
        // Makes Notification hear of the control's removal, which clears the pointer before it can
        // dangle.
        control->FreeNotification(*this);
        Align();
    }
}

void TF2Button::SetAutoAlign(bool value) {
    autoAlign_ = value;
    Align();
}

void TF2Button::SetGap(std::uint8_t value) {
    if (value == gap_)
        return;
    gap_ = value;
    Align();
}

void TF2Button::Align() {
    if (!f2Control_ || !autoAlign_)
        return;
    const std::int32_t height = f2Control_->Height;
    // A control at Left 10, 100 wide and 24 high with gap 2 puts a 24 by 24 button at 112.
    SetBounds(f2Control_->Left + f2Control_->Width + gap_, f2Control_->Top, height, height);
}

void TF2Button::Click() {
    TGSpeedButton::Click();
    // Tested after the inherited click, so a link that was cleared during it is noticed.
    if (!f2Control_ || !f2Control_->Enabled)
        return;
    if (f2Control_->CanFocus())
        f2Control_->SetFocus();
    if (f2Control_->Focused())
        RequestPickingWindow(*f2Control_);
}

void TF2Button::Notification(TComponent& component, TOperation operation) {
    TGSpeedButton::Notification(component, operation);
    if (operation == TOperation::opRemove && &component == f2Control_)
        f2Control_ = nullptr;
}

} // namespace vantor
