// TSelectPanel: an input control for query conditions, in a framed group
// box: a range (from and to edits with picking buttons), a multi-selection
// list (with picking, delete and clear buttons), or both with a check box
// that switches between them.  On leaving the panel the two range values
// are put in order by their value type.
#pragma once

#include "F2Button.h"
#include "GSpdBtn.h"
#include "forms/QVForm.h"
#include "lang/CodeConverter.h"
#include "platform/components/CheckBox.h"
#include "platform/components/Label.h"
#include "platform/components/ListView.h"
#include "platform/components/MaskEdit.h"
#include "platform/components/Panels.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vantor {

// The maker's check box, masked edit and list view behind the panel.
class TKaroCheckBox : public TBitCheckBox {
    VANTOR_PUBLISHED
public:
    using TBitCheckBox::TBitCheckBox;
};

class TKaroMaskEdit : public TMaskEdit {
    VANTOR_PUBLISHED
public:
    using TMaskEdit::TMaskEdit;
};

class TKaroListView : public TListView {
    VANTOR_PUBLISHED
public:
    using TListView::TListView;
};

class TSelectPanel : public TGroupBox, public IEmbeddedButtons, public ICodeConvertible {
    VANTOR_PUBLISHED
public:
    enum TSelectStyle : std::int32_t { sp_Range, sp_Discrete, sp_UserChoice };
    enum TValueType : std::int32_t {
        vt_String,
        vt_Number,
        vt_Date,
        vt_Time,
        vt_Float,
        vt_OtherMask
    };
    enum TDateType : std::int32_t {
        dt_NoneCare,
        dt_YYYYMMDD,
        dt_MMDDYYYY,
        dt_DDMMYYYY,
        dt_YYMMDD,
        dt_YYYMMDD
    };
    enum TCheckDuplicate : std::int32_t { cd_None, cd_CheckCase, cd_CaseInsensitive };
    static const TIdentTable& StyleNames();
    static const TIdentTable& ValueTypeNames();
    static const TIdentTable& DateTypeNames();
    static const TIdentTable& CheckDuplicateNames();

    explicit TSelectPanel(TComponent* owner = nullptr);

    // ---- the children -------------------------------------------------------------
    TKaroCheckBox& ChoiceBox;
    TPanel& RangePanel;
    TLabel& FromLabel;
    TLabel& ToLabel;
    TKaroMaskEdit& FromEdit;
    TKaroMaskEdit& ToEdit;
    TF2Button& FromButton;
    TF2Button& ToButton;
    TPanel& ListPanel;
    TKaroListView& List;
    TF2Button& ListButton;
    TGSpeedButton& DeleteButton;
    TGSpeedButton& ClearButton;

    // ---- properties with effects ------------------------------------------------
    std::int32_t Style() const { return style_; }
    void SetStyle(std::int32_t value);
    bool UserChoice() const { return userChoice_; }
    void SetUserChoice(bool value);
    const std::string& HintWord() const { return hintWord_; }
    void SetHintWord(const std::string& value);
    TStringList BeginWords, FinalWords;
    void SetBeginWords(const TStringList* words);
    void SetFinalWords(const TStringList* words);
    bool UseVertical() const { return useVertical_; }
    void SetUseVertical(bool value);
    std::int32_t OtherWidth = 200, OtherHeight = 105;
    bool CanOpenWin() const { return canOpenWin_; }
    void SetCanOpenWin(bool value);
    std::int32_t GlyphIndex() const { return glyphIndex_; }
    void SetGlyphIndex(std::int32_t value);
    const std::string& EditMask() const { return editMask_; }
    void SetEditMask(const std::string& mask);
    std::int32_t ValueType = vt_String;
    std::int32_t DateType = dt_NoneCare;
    std::string DateSign = "/";
    bool AutoChangeDateSite = true;
    bool UseDiscard = false;
    std::string Discard;
    std::int32_t CheckDuplicate() const { return checkDuplicate_; }
    void SetCheckDuplicate(std::int32_t value);
    bool SortListBox() const { return sortListBox_; }
    void SetSortListBox(bool value);
    TStringList ColumnCaptions;
    void SetColumnCaptions(const TStringList* captions);
    TStringList ChildHints;
    void SetChildHints(const TStringList* hints);
    const std::string& EmptyMaskText() const { return emptyMaskText_; }

    // ---- events -------------------------------------------------------------------
    std::function<void(TSelectPanel& senderParent, TWinControl& sender)> OnOpenWinClick;
    std::function<void(TComponent& sender)> OnClearClick;
    std::function<void(TComponent& sender, bool& accept)> OnDeleteClick;
    std::function<void(TSelectPanel& sender)> OnTypeClick;
    std::function<void(TSelectPanel& sender, std::int32_t nowStyle, std::int32_t& newStyle,
                       bool& accept)>
        OnStyleChanging;
    std::function<void(TSelectPanel& sender, std::int32_t oldStyle, std::int32_t newStyle)>
        OnStyleChange;
    std::function<void(TSelectPanel& sender)> OnExit;
    // The list's item events, with the list as sender.  Key events of the
    // children arrive as the panel's own (TWinControl's OnKeyDown, OnKeyUp,
    // OnKeyPress): with the panel as sender, except for the list and the two
    // edits, which are passed on as themselves.
    std::function<void(TComponent& sender, TListItem& item, bool selected)> OnItemSelect;
    std::function<void(TComponent& sender, TListItem& item, std::int32_t change)> OnItemChange;
    std::function<void(TComponent& sender, TListItem& item, std::int32_t change, bool& allowChange)>
        OnItemChanging;

    // ---- behaviour ---------------------------------------------------------------
    // Leaving the panel: trims the range texts and puts them in order.
    void DoExit();
    // A click on a list column: the same column flips the direction.
    void ColumnClick(int column);
    void SetEnabled(bool value) override;
    void SetFocus() override;
    void SetBounds(std::int32_t left, std::int32_t top, std::int32_t width,
                   std::int32_t height) override;
    std::vector<TControl*> EmbeddedButtons() override;
    // The converter's row: hints, words, hint word and the inner list.
    void ConvertTexts(const TCodeConverter& converter) override;
    // The list is the active part (discrete, or user choice unchecked).
    bool ListActive() const;
    // Lays the children out for the current style.
    void Relayout();

private:
    void ApplyVisibility(std::int32_t style);
    void Layout(std::int32_t style);
    void LayoutRangeHorizontal();
    void LayoutRangeVertical();
    void LayoutList();
    void PlacePanel(TPanel& panel, std::int32_t top);
    void ExchangeSize();
    void PickingClick(TWinControl& target);
    void DeleteSelected();
    void ClearList();
    void ChoiceClick();
    void SortList();
    void RemoveDuplicates();
    void SizeChoiceBox();
    void ApplyChildHints();
    std::string Word(const TStringList& words) const;
    // A date text as a day count, 0 when it is not a date.
    double ReadDate(const std::string& text) const;

    std::int32_t style_ = sp_Range;
    bool userChoice_ = true;
    std::string hintWord_ = "区间选择";
    bool useVertical_ = false;
    bool canOpenWin_ = true;
    std::int32_t glyphIndex_ = 8;
    std::string editMask_;
    std::string emptyMaskText_;
    std::int32_t checkDuplicate_ = cd_None;
    bool sortListBox_ = false;
    int sortColumn_ = 0;
    bool sortAscending_ = true;
    bool ready_ = false;
};

} // namespace vantor
