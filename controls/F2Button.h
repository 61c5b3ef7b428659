// TF2Button: a glyph button that belongs to one edit, sits right beside it
// and, when clicked, asks the edit's form to open a picking window for it
// (the window message kPickingWindowMessage, the edit as its argument).
#pragma once

#include "GSpdBtn.h"
#include "platform/components/Control.h"

#include <cstdint>

namespace vantor {

// The picking-window request: the first user message + 10.
inline constexpr int kPickingWindowMessage = kUserMessage + 10;

// Sends the picking-window request for control to the window of its owner.
void RequestPickingWindow(TWinControl& control);

class TF2Button : public TGSpeedButton {
    VANTOR_PUBLISHED
public:
    explicit TF2Button(TComponent* owner = nullptr);
    ~TF2Button() override;

    TWinControl* F2Control() const { return f2Control_; }
    // Refused, with the message "不能同时有两个 F2Button 指到同一个 Edit.",
    // when another TF2Button of the button's parent already has the edit.
    void SetF2Control(TWinControl* control);
    bool AutoAlign() const { return autoAlign_; }
    void SetAutoAlign(bool value);
    std::uint8_t Gap() const { return gap_; }
    void SetGap(std::uint8_t value);
    void Click() override;
    // Square and right beside the edit, when AutoAlign.
    void Align();

protected:
    void Notification(TComponent& component, TOperation operation) override;

private:
    TWinControl* f2Control_ = nullptr;
    bool autoAlign_ = true;
    std::uint8_t gap_ = 2;
};

} // namespace vantor
