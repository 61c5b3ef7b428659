// Controls: components with a place on a form, a font and a colour.
//
// Besides its owner, a control has a parent: the windowed control it sits
// in.  Setting the bounds, the enabled or the visible state goes through
// virtual operations, so that composite controls can follow.  Without a
// window system, focus is the form's ActiveControl, text is measured by a
// fixed rule (a wide character is as wide as the font is high, others half
// of that) and window messages are delivered synchronously to a control's
// WndProc.
#pragma once

#include "Component.h"
#include "Graphics.h"

#include <functional>
#include <vector>

namespace vantor {

class TWinControl;
class TCustomForm;

// The first message number free for applications (WM_USER).
inline constexpr int kUserMessage = 0x0400;

struct TMessage {
    int Msg = 0;
    std::intptr_t WParam = 0;
    TComponent* LParam = nullptr;
};

class TControl : public TComponent {
    VANTOR_PUBLISHED
public:
    using TComponent::TComponent;
    ~TControl() override;

    std::int32_t Left = 0, Top = 0, Width = 0, Height = 0;
    bool Visible = true;
    bool Enabled = true;
    bool ShowHint = false;
    bool ParentFont = true;
    bool ParentColor = true;
    std::string Hint;
    TColor Color = clBtnFace;
    TFont Font;

    virtual void SetBounds(std::int32_t left, std::int32_t top, std::int32_t width,
                           std::int32_t height);
    virtual void SetEnabled(bool value) { Enabled = value; }
    virtual void SetVisible(bool value) { Visible = value; }
    TWinControl* Parent() const { return parent_; }
    virtual void SetParent(TWinControl* parent);
    // The form the control sits on (through parents, else owners).
    TCustomForm* ParentForm() const;

    // The width and height the font gives a text.
    std::int32_t TextWidth(const std::string& text) const;
    std::int32_t TextHeight() const;

private:
    friend class TWinControl;
    TWinControl* parent_ = nullptr;
};

// The shift keys held with a key: a set of these.
enum TShiftKey : std::uint32_t { ssShift = 1, ssAlt = 2, ssCtrl = 4 };

class TWinControl : public TControl {
    VANTOR_PUBLISHED
public:
    using TControl::TControl;
    ~TWinControl() override;

    std::string ImeName;
    std::int32_t TabOrder = 0;

    bool CanFocus() const;
    // Makes the control the active control of its form.
    virtual void SetFocus();
    bool Focused() const;
    // Delivers a message to the control's window at once; the result of its
    // WndProc.
    std::intptr_t Perform(int msg, std::intptr_t wparam, TComponent* lparam);
    // Told every message a control's window receives.
    std::function<std::intptr_t(TWinControl& target, const TMessage& message)> OnMessage;

    // Keys typed into the control, as its window reports them: a key going
    // down and coming up, with its virtual key code and the shift keys held
    // (a handler may change the code, or set it to 0 to swallow the key),
    // and the character it types (a handler may change it, or set it to
    // '\0').  The sender is the control, unless a composite control passes
    // its children's keys on as its own.
    std::function<void(TComponent& sender, std::uint16_t& key, std::uint32_t shift)> OnKeyDown;
    std::function<void(TComponent& sender, std::uint16_t& key, std::uint32_t shift)> OnKeyUp;
    std::function<void(TComponent& sender, char& key)> OnKeyPress;
    // What the window does with a typed key: tells the handler.
    void KeyDown(std::uint16_t& key, std::uint32_t shift = 0) {
        if (OnKeyDown)
            OnKeyDown(*this, key, shift);
    }
    void KeyUp(std::uint16_t& key, std::uint32_t shift = 0) {
        if (OnKeyUp)
            OnKeyUp(*this, key, shift);
    }
    void KeyPress(char& key) {
        if (OnKeyPress)
            OnKeyPress(*this, key);
    }

    // The controls that sit in this one, in the order they were placed.
    const std::vector<TControl*>& Controls() const { return controls_; }

protected:
    virtual std::intptr_t WndProc(const TMessage& message);

private:
    friend class TControl;
    std::vector<TControl*> controls_;
};

} // namespace vantor
