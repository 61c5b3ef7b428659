// Forms and data modules.  A form is shown without a window system: Show
// makes it visible (raising OnShow the first time it becomes visible) and
// Repaint hands it to its presenter, which may draw it anywhere, a terminal
// line for instance.
#pragma once

#include "Control.h"

#include <functional>

namespace vantor {

class TCustomForm : public TWinControl {
    VANTOR_PUBLISHED
public:
    static const TIdentTable& PositionNames();
    static const TIdentTable& BorderStyleNames();
    static const TIdentTable& BorderIconNames();

    explicit TCustomForm(TComponent* owner = nullptr) : TWinControl(owner) { Visible = false; }
    ~TCustomForm() override { ActiveControl = nullptr; }

    std::string Caption;
    std::int32_t ClientWidth = 0, ClientHeight = 0;
    bool KeyPreview = false;
    bool Scaled = true;
    std::int32_t Position = 0;    // poDesigned
    std::int32_t BorderStyle = 2; // bsSizeable
    std::uint32_t BorderIcons = 0b111;
    std::int32_t PixelsPerInch = 96;
    std::int32_t TextHeight = 13;
    // The control that has the focus, or nullptr.
    TWinControl* ActiveControl = nullptr;

    // Makes the form visible; OnShow runs when it was not.
    void Show();
    // Hands the form to its presenter.
    void Repaint();
    // The control that has the focus forgets it when it goes.
    void Notification(TComponent& component, TOperation operation) override;
    std::function<void(const TCustomForm&)> Presenter;

protected:
    virtual void DoShow() {}
};

class TForm : public TCustomForm {
    VANTOR_PUBLISHED
public:
    using TCustomForm::TCustomForm;
};

class TDataModule : public TComponent {
    VANTOR_PUBLISHED
public:
    using TComponent::TComponent;
};

} // namespace vantor
