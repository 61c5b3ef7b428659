// Labelled data-aware edits: TQvDBEdit carries its own caption label,
// TQvBtnDBEdit adds a square picking button right of the edit, and
// TQvBtnDBCombo is a combo box with such a button (only the button matters
// to the forms).
#pragma once

#include "GSpdBtn.h"
#include "forms/QVForm.h"
#include "platform/components/ComboBox.h"
#include "platform/components/DBEdit.h"
#include "platform/components/Label.h"

#include <cstdint>
#include <functional>

namespace vantor {

class TQvDBEdit : public TDBEdit {
    VANTOR_PUBLISHED
public:
    enum TLabelPosition : std::int32_t { lpAbove, lpBelow, lpLeft, lpRight };
    static const TIdentTable& LabelPositionNames();

    explicit TQvDBEdit(TComponent* owner = nullptr);

    // The attached label ("EditLabel"), or nullptr once it was freed.
    TLabel* EditLabel() const { return label_; }
    std::string Caption() const { return label_ ? label_->Caption : std::string(); }
    void SetCaption(const std::string& text);
    std::int32_t LabelPosition() const { return labelPosition_; }
    void SetLabelPosition(std::int32_t value);
    std::int32_t LabelSpacing() const { return labelSpacing_; }
    // A negative spacing is ignored.
    void SetLabelSpacing(std::int32_t value);

    void SetBounds(std::int32_t left, std::int32_t top, std::int32_t width,
                   std::int32_t height) override;
    void SetParent(TWinControl* parent) override;
    void SetEnabled(bool value) override;
    void SetVisible(bool value) override;

protected:
    void Notification(TComponent& component, TOperation operation) override;
    void PlaceLabel();

private:
    TLabel* label_ = nullptr;
    std::int32_t labelPosition_ = lpLeft;
    std::int32_t labelSpacing_ = 4;
};

class TQvBtnDBEdit : public TQvDBEdit, public IEmbeddedButtons {
    VANTOR_PUBLISHED
public:
    explicit TQvBtnDBEdit(TComponent* owner = nullptr);

    // The attached button ("F2Button"), or nullptr once it was freed.
    TGSpeedButton* F2Button() const { return button_; }
    std::int32_t ButtonSpacing() const { return buttonSpacing_; }
    void SetButtonSpacing(std::int32_t value);
    std::int32_t GlyphIndex() const { return glyphIndex_; }
    void SetGlyphIndex(std::int32_t index);
    std::string ButtonHint() const { return button_ ? button_->Hint : std::string(); }
    void SetButtonHint(const std::string& text);
    // Replaces the picking-window request when assigned.
    std::function<void(TQvBtnDBEdit& sender)> OnDialog;

    void SetBounds(std::int32_t left, std::int32_t top, std::int32_t width,
                   std::int32_t height) override;
    void SetParent(TWinControl* parent) override;
    void SetEnabled(bool value) override;
    void SetVisible(bool value) override;
    std::vector<TControl*> EmbeddedButtons() override;

protected:
    void Notification(TComponent& component, TOperation operation) override;

private:
    void PlaceButton();
    void ButtonClick();
    TGSpeedButton* button_ = nullptr;
    std::int32_t buttonSpacing_ = 2;
    std::int32_t glyphIndex_ = 8;
};

class TQvBtnDBCombo : public TComboBox, public IEmbeddedButtons {
    VANTOR_PUBLISHED
public:
    explicit TQvBtnDBCombo(TComponent* owner = nullptr);
    TGSpeedButton* Button() const { return button_; }
    std::vector<TControl*> EmbeddedButtons() override;

protected:
    void Notification(TComponent& component, TOperation operation) override;

private:
    TGSpeedButton* button_ = nullptr;
};

} // namespace vantor
