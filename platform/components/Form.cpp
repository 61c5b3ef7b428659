/*
 * Publishes the properties of forms and data modules, with the names their enumerated values go
 * by, and handles a form's showing, painting and focus cleanup. Show sets Visible and calls the
 * DoShow hook; from then on Repaint can pass the form to its Presenter. Notification drops
 * ActiveControl when that component is removed, so focus does not point at a dead control.
 */
#include "Form.h"

namespace vantor {

const TIdentTable& TCustomForm::PositionNames() {
    static const TIdentTable names = {{"poDesigned", 0},       {"poDefault", 1},
                                      {"poDefaultPosOnly", 2}, {"poDefaultSizeOnly", 3},
                                      {"poScreenCenter", 4},   {"poDesktopCenter", 5},
                                      {"poMainFormCenter", 6}, {"poOwnerFormCenter", 7}};
    return names;
}

const TIdentTable& TCustomForm::BorderStyleNames() {
    static const TIdentTable names = {{"bsNone", 0},   {"bsSingle", 1},     {"bsSizeable", 2},
                                      {"bsDialog", 3}, {"bsToolWindow", 4}, {"bsSizeToolWin", 5}};
    return names;
}

const TIdentTable& TCustomForm::BorderIconNames() {
    // The numbers are positions in a set, not masks: bits 0 to 2 of the default 0b111 are the
    // system menu, minimize and maximize icons.
    static const TIdentTable names = {
        {"biSystemMenu", 0}, {"biMinimize", 1}, {"biMaximize", 2}, {"biHelp", 3}};
    return names;
}

const TClassInfo& TCustomForm::StaticClassInfo() {
    // TextHeight below is the form's own field, which hides the TControl method of that name.
    static const TClassInfo info =
        Published<TCustomForm>("TCustomForm", &TWinControl::StaticClassInfo())
            .Text("Caption", &TCustomForm::Caption)
            .Integer("ClientWidth", &TCustomForm::ClientWidth)
            .Integer("ClientHeight", &TCustomForm::ClientHeight)
            .Boolean("KeyPreview", &TCustomForm::KeyPreview)
            .Boolean("Scaled", &TCustomForm::Scaled)
            .Enumeration("Position", &TCustomForm::Position, PositionNames())
            .Enumeration("BorderStyle", &TCustomForm::BorderStyle, BorderStyleNames())
            .Set("BorderIcons", &TCustomForm::BorderIcons, BorderIconNames())
            .Integer("PixelsPerInch", &TCustomForm::PixelsPerInch)
            .Integer("TextHeight", &TCustomForm::TextHeight);
    return info;
}

const TClassInfo& TForm::StaticClassInfo() {
    static const TClassInfo info = Published<TForm>("TForm", &TCustomForm::StaticClassInfo());
    return info;
}

const TClassInfo& TDataModule::StaticClassInfo() {
    static const TClassInfo info =
        Published<TDataModule>("TDataModule", &TComponent::StaticClassInfo());
    return info;
}

void TCustomForm::Show() {
    if (Visible)
        return;
    // Set before the hook, so that DoShow can repaint the form and a nested Show returns at once.
    Visible = true;
    DoShow();
}

void TCustomForm::Notification(TComponent& component, TOperation operation) {
    TWinControl::Notification(component, operation);
    if (operation == TOperation::opRemove && ActiveControl == &component)
        ActiveControl = nullptr;
}

void TCustomForm::Repaint() {
    // Calling an empty std::function throws, so a form without a presenter is skipped, as is a
    // hidden one.
    if (Presenter && Visible)
        Presenter(*this);
}

} // namespace vantor
