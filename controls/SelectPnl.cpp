/*
 * Lets the user enter a selection either as a from-to range or as a list of single values, with a
 * check box to switch between them in the user-choice style. The style decides which inner panel
 * is visible and how the children are arranged, so nearly every setter ends in a new layout.
 * Clicks on the picking buttons go to the form as messages and then to the panel's own event. On
 * leaving the panel the two range edits are tidied and, if they are in the wrong order, exchanged
 * before the exit event runs. The constructor must finish wiring the children before resizing may
 * lay them out, which the ready flag guards.
 */
#include "SelectPnl.h"

#include "platform/DateTime.h"
#include "platform/Text.h"
#include "platform/Variant.h"

#include <algorithm>

namespace vantor {

namespace {

constexpr std::int32_t kButtonSize = 23;
constexpr std::int32_t kEditHeight = 24;

// Upper case that also knows the Latin letters beyond ASCII, for comparing
// list entries without regard to case.
std::u16string Folded(const std::string& text) {
    // Invalid bytes are replaced first, so the conversion works on well-formed UTF-8.
    std::u16string wide = Utf8ToUtf16(ReplaceInvalidUtf8(text));
    // Upper case lies 32 below in both ranges: 0x61 becomes 0x41 and 0xE9 becomes 0xC9. 0xF7 is
    // the division sign and has no upper case; 0xFF is left out because its capital lies outside
    // this block.
    for (char16_t& c : wide)
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
            c = static_cast<char16_t>(c - 32);
    return wide;
}

int CompareFolded(const std::string& a, const std::string& b) {
    const std::u16string x = Folded(a), y = Folded(b);
    // Orders by code unit, not by the rules of a language. The result is exactly -1, 0 or 1, so
    // SortList can reverse it by negation.
    return x < y ? -1 : x > y ? 1 : 0;
}

std::int64_t IntegerOr0(const std::string& text) {
    std::int64_t value = 0;
    // Text that is no integer counts as 0, so comparisons in DoExit need no error path.
    return TextToInt(text, value) ? value : 0;
}

} // namespace

// Like the two classes after it, this one adds no properties and only registers its own name over
// its base.
const TClassInfo& TKaroCheckBox::StaticClassInfo() {
    static const TClassInfo info =
        Published<TKaroCheckBox>("TKaroCheckBox", &TBitCheckBox::StaticClassInfo());
    return info;
}

const TClassInfo& TKaroMaskEdit::StaticClassInfo() {
    static const TClassInfo info =
        Published<TKaroMaskEdit>("TKaroMaskEdit", &TMaskEdit::StaticClassInfo());
    return info;
}

const TClassInfo& TKaroListView::StaticClassInfo() {
    static const TClassInfo info =
        Published<TKaroListView>("TKaroListView", &TListView::StaticClassInfo());
    return info;
}

const TIdentTable& TSelectPanel::StyleNames() {
    // The same table writes the style as text and reads it back, so a new style needs an entry
    // here.
    static const TIdentTable names = {
        {"sp_Range", sp_Range}, {"sp_Discrete", sp_Discrete}, {"sp_UserChoice", sp_UserChoice}};
    return names;
}

const TIdentTable& TSelectPanel::ValueTypeNames() {
    static const TIdentTable names = {{"vt_String", vt_String}, {"vt_Number", vt_Number},
                                      {"vt_Date", vt_Date},     {"vt_Time", vt_Time},
                                      {"vt_Float", vt_Float},   {"vt_OtherMask", vt_OtherMask}};
    return names;
}

const TIdentTable& TSelectPanel::DateTypeNames() {
    static const TIdentTable names = {{"dt_NoneCare", dt_NoneCare}, {"dt_YYYYMMDD", dt_YYYYMMDD},
                                      {"dt_MMDDYYYY", dt_MMDDYYYY}, {"dt_DDMMYYYY", dt_DDMMYYYY},
                                      {"dt_YYMMDD", dt_YYMMDD},     {"dt_YYYMMDD", dt_YYYMMDD}};
    return names;
}

const TIdentTable& TSelectPanel::CheckDuplicateNames() {
    static const TIdentTable names = {{"cd_None", cd_None},
                                      {"cd_CheckCase", cd_CheckCase},
                                      {"cd_CaseInsensitive", cd_CaseInsensitive}};
    return names;
}

const TClassInfo& TSelectPanel::StaticClassInfo() {
    using P = TSelectPanel;
    // Built once, on the first call. Properties whose change must reach the children go through
    // setters, while plain settings such as DateSign are bound straight to their fields. The
    // string lists are bound as objects, and those the layout or the hints depend on react through
    // their OnChange.
    static const TClassInfo info =
        Published<P>("TSelectPanel", &TGroupBox::StaticClassInfo())
            .Property(
                "Style", TPropKind::Enumeration,
                [](const P& p) { return Variant(EnumerationText(p.Style(), StyleNames())); },
                [](P& p, const Variant& v) { p.SetStyle(PropEnumeration(v, StyleNames())); },
                &StyleNames(), "TSelectStyle")
            .Property(
                "UserChoice", TPropKind::Boolean,
                [](const P& p) { return Variant(p.UserChoice()); },
                [](P& p, const Variant& v) { p.SetUserChoice(PropBoolean(v)); })
            .Property(
                "HintWord", TPropKind::Text, [](const P& p) { return Variant(p.HintWord()); },
                [](P& p, const Variant& v) { p.SetHintWord(v.ToText()); })
            .Object("BeginWords", &P::BeginWords, "TStrings")
            .Object("FinalWords", &P::FinalWords, "TStrings")
            .Property(
                "UseVertical", TPropKind::Boolean,
                [](const P& p) { return Variant(p.UseVertical()); },
                [](P& p, const Variant& v) { p.SetUseVertical(PropBoolean(v)); })
            .Integer("OtherWidth", &P::OtherWidth)
            .Integer("OtherHeight", &P::OtherHeight)
            .Property(
                "CanOpenWin", TPropKind::Boolean,
                [](const P& p) { return Variant(p.CanOpenWin()); },
                [](P& p, const Variant& v) { p.SetCanOpenWin(PropBoolean(v)); })
            .Property(
                "GlyphIndex", TPropKind::Integer,
                [](const P& p) { return Variant(p.GlyphIndex()); },
                [](P& p, const Variant& v) { p.SetGlyphIndex(PropInteger(v, nullptr)); })
            .Property(
                "EditMask", TPropKind::Text, [](const P& p) { return Variant(p.EditMask()); },
                [](P& p, const Variant& v) { p.SetEditMask(v.ToText()); })
            .Enumeration("ValueType", &P::ValueType, ValueTypeNames(), "TValueType")
            .Enumeration("DateType", &P::DateType, DateTypeNames(), "TDateType")
            .Text("DateSign", &P::DateSign)
            .Boolean("AutoChangeDateSite", &P::AutoChangeDateSite)
            .Boolean("UseDiscard", &P::UseDiscard)
            .Text("Discard", &P::Discard)
            .Property(
                "CheckDuplicate", TPropKind::Enumeration,
                [](const P& p) {
                    return Variant(EnumerationText(p.CheckDuplicate(), CheckDuplicateNames()));
                },
                [](P& p, const Variant& v) {
                    p.SetCheckDuplicate(PropEnumeration(v, CheckDuplicateNames()));
                },
                &CheckDuplicateNames(), "TCheckDuplicate")
            .Property(
                "SortListBox", TPropKind::Boolean,
                [](const P& p) { return Variant(p.SortListBox()); },
                [](P& p, const Variant& v) { p.SetSortListBox(PropBoolean(v)); })
            .Property(
                "ColumnsAutoSize", TPropKind::Boolean,
                [](const P& p) { return Variant(p.List.ColumnsAutoSize); },
                [](P& p, const Variant& v) { p.List.ColumnsAutoSize = PropBoolean(v); })
            .Object("ColumnCaptions", &P::ColumnCaptions, "TStrings")
            .ObjectBy(
                "Columns", [](P& p) -> TPersistent* { return &p.List.Columns; }, "TListColumns")
            .ObjectBy(
                "Items", [](P& p) -> TPersistent* { return &p.List.Items; }, "TListItems")
            .Property(
                "ShowColumnHeader", TPropKind::Boolean,
                [](const P& p) { return Variant(p.List.ShowColumnHeaders); },
                [](P& p, const Variant& v) { p.List.ShowColumnHeaders = PropBoolean(v); })
            .Property(
                "HideSelection", TPropKind::Boolean,
                [](const P& p) { return Variant(p.List.HideSelection); },
                [](P& p, const Variant& v) { p.List.HideSelection = PropBoolean(v); })
            .Object("ChildHints", &P::ChildHints, "TStrings");
    return info;
}

// The children are created in the initializer list and held as references, so the rest of the
// class needs no null tests for them. The body then sets parents and sizes, connects events, fills
// the texts and runs the first layout last.
TSelectPanel::TSelectPanel(TComponent* owner)
    : TGroupBox(owner), ChoiceBox(Own<TKaroCheckBox>(*this)), RangePanel(Own<TPanel>(*this)),
      FromLabel(Own<TLabel>(*this)), ToLabel(Own<TLabel>(*this)),
      FromEdit(Own<TKaroMaskEdit>(*this)), ToEdit(Own<TKaroMaskEdit>(*this)),
      FromButton(Own<TF2Button>(*this)), ToButton(Own<TF2Button>(*this)),
      ListPanel(Own<TPanel>(*this)), List(Own<TKaroListView>(*this)),
      ListButton(Own<TF2Button>(*this)), DeleteButton(Own<TGSpeedButton>(*this)),
      ClearButton(Own<TGSpeedButton>(*this)) {
    SetBounds(0, 0, 353, 45);
    ChoiceBox.SetParent(this);
    // The zero size is temporary: SetHintWord below sizes the box to its caption.
    ChoiceBox.SetBounds(16, 17, 0, 0);
    ChoiceBox.Checked = true;
    ChoiceBox.OnClick = [this](TCheckBox&) { ChoiceClick(); };
    for (TPanel* panel : {&RangePanel, &ListPanel}) {
        panel->SetParent(this);
        panel->BevelOuter = false;
        panel->BevelInner = false;
        panel->Caption = " ";
    }
    for (TLabel* label : {&FromLabel, &ToLabel}) {
        label->SetParent(&RangePanel);
        label->AutoSize = true;
    }
    for (TKaroMaskEdit* edit : {&FromEdit, &ToEdit}) {
        edit->SetParent(&RangePanel);
        edit->SetBounds(0, 0, 100, kEditHeight);
    }
    for (TF2Button* button : {&FromButton, &ToButton, &ListButton}) {
        button->SetParent(button == &ListButton ? &ListPanel : &RangePanel);
        button->Flat = true;
        button->SetBounds(0, 0, kButtonSize, kButtonSize);
        button->SetGlyphIndex(glyphIndex_);
        // Set after the glyph, because loading a picture computes NumGlyphs from its proportions
        // and would overwrite an earlier value.
        button->NumGlyphs = 1;
    }
    // Linking aligns the button at once, which is why the edits got their bounds before.
    FromButton.SetF2Control(&FromEdit);
    ToButton.SetF2Control(&ToEdit);
    // This button has no linked edit; LayoutList gives it its place.
    ListButton.SetAutoAlign(false);
    FromButton.OnClick = [this](TSpeedButton&) { PickingClick(FromEdit); };
    ToButton.OnClick = [this](TSpeedButton&) { PickingClick(ToEdit); };
    ListButton.OnClick = [this](TSpeedButton&) { PickingClick(List); };
    // The list's events are passed on through lambdas that test the panel's handler at the time of
    // the event, so handlers may be assigned or removed later.
    List.OnSelectItem = [this](TComponent& sender, TListItem& item, bool selected) {
        if (OnItemSelect)
            OnItemSelect(sender, item, selected);
    };
    List.OnChange = [this](TComponent& sender, TListItem& item, std::int32_t change) {
        if (OnItemChange)
            OnItemChange(sender, item, change);
    };
    List.OnChanging = [this](TComponent& sender, TListItem& item, std::int32_t change,
                             bool& allow) {
        // Without a handler allow keeps the value it came with.
        if (OnItemChanging)
            OnItemChanging(sender, item, change, allow);
    };
    // The children's keys are the panel's: the list and the edits tell who
    // had the key, the other children are the panel itself.
    for (TWinControl* child : std::initializer_list<TWinControl*>{
             &ChoiceBox, &RangePanel, &FromEdit, &ToEdit, &ListPanel, &List}) {
        const bool itself = child == &List || child == &FromEdit || child == &ToEdit;
        child->OnKeyDown = [this, itself](TComponent& sender, std::uint16_t& key,
                                          std::uint32_t shift) {
            if (OnKeyDown)
                OnKeyDown(itself ? sender : *this, key, shift);
        };
        child->OnKeyUp = [this, itself](TComponent& sender, std::uint16_t& key,
                                        std::uint32_t shift) {
            if (OnKeyUp)
                OnKeyUp(itself ? sender : *this, key, shift);
        };
        child->OnKeyPress = [this, itself](TComponent& sender, char& key) {
            if (OnKeyPress)
                OnKeyPress(itself ? sender : *this, key);
        };
    }
    List.SetParent(&ListPanel);
    List.ViewStyle = 3; // vsReport
    List.MultiSelect = true;
    List.RowSelect = true;
    List.ReadOnly = true;
    List.ShowColumnHeaders = false;
    List.HideSelection = false;
    List.ColumnsAutoSize = true;
    for (TGSpeedButton* button : {&DeleteButton, &ClearButton}) {
        button->SetParent(&ListPanel);
        button->Flat = true;
        button->SetBounds(0, 0, kButtonSize, kButtonSize);
    }
    DeleteButton.SetGlyphIndex(47);
    DeleteButton.NumGlyphs = 1;
    ClearButton.SetGlyphIndex(4);
    ClearButton.NumGlyphs = 2;
    DeleteButton.OnClick = [this](TSpeedButton& b) {
        // The handler runs before anything is deleted and can prevent it by clearing accept.
        bool accept = true;
        if (OnDeleteClick)
            OnDeleteClick(b, accept);
        if (accept)
            DeleteSelected();
    };
    ClearButton.OnClick = [this](TSpeedButton& b) {
        // Unlike deleting, clearing can't be refused: the handler is called when the list is
        // already empty.
        ClearList();
        if (OnClearClick)
            OnClearClick(b);
    };

    // The first line is the word for edits side by side, the second for edits one above the other;
    // Word chooses between them.
    BeginWords.SetText("起\n起");
    FinalWords.SetText("止\n止");
    ColumnCaptions.SetText("Data");
    // The lists are filled before their OnChange is assigned, so no notification fires yet and the
    // columns have to be built by this direct call.
    SetColumnCaptions(&ColumnCaptions);
    BeginWords.OnChange = FinalWords.OnChange = [this] { Relayout(); };
    ColumnCaptions.OnChange = [this] { SetColumnCaptions(&ColumnCaptions); };
    ChildHints.SetText(
        "用户自定输入方式\n区间选择-起始信息\n区间选择-起始信息开窗\n区间选择-截止信息\n"
        "区间选择-截止信息开窗\n多选-己选择的信息\n多选-信息开窗\n多选-删除一笔信息\n"
        "多选-删除己选信息");
    ApplyChildHints();
    ChildHints.OnChange = [this] { ApplyChildHints(); };
    // Gives the check box its size, which the layout below reads.
    SetHintWord(hintWord_);
    ApplyVisibility(style_);
    // From now on SetBounds may lay out the children.
    ready_ = true;
    Layout(style_);
}

// ---- style and layout ---------------------------------------------------------------

bool TSelectPanel::ListActive() const {
    // In the user-choice style a checked box means the range and an unchecked one the list.
    return style_ == sp_Discrete || (style_ == sp_UserChoice && !ChoiceBox.Checked);
}

void TSelectPanel::ApplyVisibility(std::int32_t style) {
    ChoiceBox.SetVisible(style == sp_UserChoice);
    // Reads Visible just after it was set, so the order of these lines matters. In the discrete
    // style the box is hidden and the list shows, even if the box is still checked.
    const bool range = style == sp_Range || (ChoiceBox.Visible && ChoiceBox.Checked);
    RangePanel.SetVisible(range);
    ListPanel.SetVisible(!range);
}

void TSelectPanel::ExchangeSize() {
    // OtherWidth and OtherHeight hold the size for the arrangement not in use. The current size is
    // saved first because the next call overwrites it; exchanging twice restores the start.
    const std::int32_t width = Width, height = Height;
    // The inherited version is called so that no layout runs halfway through; the callers lay out
    // afterwards.
    TGroupBox::SetBounds(Left, Top, OtherWidth, OtherHeight);
    OtherWidth = width;
    OtherHeight = height;
}

void TSelectPanel::SetStyle(std::int32_t value) {
    std::int32_t newStyle = value;
    bool accept = true;
    if (OnStyleChanging)
        OnStyleChanging(*this, style_, newStyle, accept);
    // A refusal returns before anything has been changed.
    if (!accept)
        return;
    ApplyVisibility(newStyle);
    const bool parentLoading = Parent() && Parent()->Loading();
    // Only a change to or from the range style exchanges sizes, since the discrete and user-choice
    // styles share one. A vertical range was already exchanged by SetUseVertical. During loading
    // nothing is exchanged, so the loaded sizes stay as they are.
    if (newStyle != style_ && (newStyle == sp_Range || style_ == sp_Range) && !useVertical_ &&
        !Loading() && !parentLoading)
        ExchangeSize();
    // The change event finds the children arranged for the new style while Style() still returns
    // the old one.
    Layout(newStyle);
    const std::int32_t old = style_;
    if (OnStyleChange)
        OnStyleChange(*this, old, newStyle);
    style_ = newStyle;
    // Repeated because Word picks the captions by style_, which has only now taken the new value.
    Layout(style_);
}

void TSelectPanel::Relayout() {
    Layout(style_);
}

void TSelectPanel::Layout(std::int32_t style) {
    // Captions come first, since the range layouts read the widths of the labels.
    FromLabel.SetCaption(Word(BeginWords));
    ToLabel.SetCaption(Word(FinalWords));
    const std::int32_t t = TextHeight();
    if (style == sp_UserChoice) {
        ChoiceBox.SetBounds(16, t + 1, ChoiceBox.Width, ChoiceBox.Height);
        // With a text height of 13 the box sits at 14 and the panels start at 14 + 13 + 2 = 29.
        const std::int32_t top = ChoiceBox.Top + ChoiceBox.TextHeight() + 2;
        PlacePanel(RangePanel, top);
        PlacePanel(ListPanel, top);
        // Both panels are arranged although one is hidden, so a click on the check box can show
        // either one in place.
        LayoutRangeVertical();
        LayoutList();
        return;
    }
    PlacePanel(RangePanel, t + 3);
    PlacePanel(ListPanel, t + 3);
    // The discrete style also takes the vertical branch, for a range panel that is hidden at that
    // time.
    if (style == sp_Range && !useVertical_)
        LayoutRangeHorizontal();
    else
        LayoutRangeVertical();
    LayoutList();
}

std::string TSelectPanel::Word(const TStringList& words) const {
    // Avoids the index -1 that the last line would compute for an empty list.
    if (words.Count() == 0)
        return {};
    const int entry = style_ == sp_UserChoice || (style_ == sp_Range && useVertical_) ? 1 : 0;
    // A list with one line serves both arrangements: entry 1 is reduced to 0.
    return words[std::min(entry, words.Count() - 1)];
}

void TSelectPanel::PlacePanel(TPanel& panel, std::int32_t top) {
    // Leaves 2 pixels at the left, right and bottom: a 353 by 45 group box with top 16 gives a
    // panel of 349 by 27.
    panel.SetBounds(2, top, Width - 2 - 2, Height - top - 2);
}

void TSelectPanel::LayoutRangeHorizontal() {
    const std::int32_t pw = RangePanel.Width, ph = RangePanel.Height;
    const std::int32_t top = (ph - kEditHeight) / 2;
    FromLabel.SetBounds(2, top, FromLabel.Width, FromLabel.Height);
    const std::int32_t labelRight = FromLabel.Left + FromLabel.Width;
    const std::int32_t buttons = canOpenWin_ ? FromButton.Width : 0;
    // Both edits share equally what the labels, buttons and gaps leave. With a panel 349 wide, the
    // first label ending at 16, a second label of 14 and two buttons of 23, that is (349 - 16 - 23
    // - 14 - 23 - 8) / 2 = 132. The second button then ends exactly at 349.
    const std::int32_t width =
        canOpenWin_ ? (pw - labelRight - buttons - ToLabel.Width - ToButton.Width - 8) / 2
                    : (pw - labelRight - ToLabel.Width - 4) / 2;
    FromEdit.SetBounds(labelRight + 1, top, width, kEditHeight);
    std::int32_t x = FromEdit.Left + FromEdit.Width;
    if (canOpenWin_) {
        FromButton.SetBounds(x + 2, top, kButtonSize, kButtonSize);
        x = FromButton.Left + FromButton.Width + 2;
    } else {
        x += 4;
    }
    // x is where the first edit's group ends, with or without its button, so the rest of the row
    // needs no second case.
    ToLabel.SetBounds(x, top, ToLabel.Width, ToLabel.Height);
    ToEdit.SetBounds(ToLabel.Left + ToLabel.Width + 2, top, width, kEditHeight);
    ToButton.SetBounds(ToEdit.Left + ToEdit.Width + 2, top, kButtonSize, kButtonSize);
}

void TSelectPanel::LayoutRangeVertical() {
    const std::int32_t pw = RangePanel.Width, ph = RangePanel.Height;
    // Divides the free height equally above, between and below the edits: a panel 72 high gives 8,
    // so the edits start at 8 and at 2 * 8 + 24 = 40.
    const std::int32_t gap = (ph - 2 * kEditHeight) / 3;
    FromLabel.SetBounds(2, gap, FromLabel.Width, FromLabel.Height);
    ToLabel.SetBounds(2, 2 * gap + kEditHeight, ToLabel.Width, ToLabel.Height);
    // The first label's right edge is used for both rows, so the two edits line up.
    const std::int32_t labelRight = FromLabel.Left + FromLabel.Width;
    const std::int32_t width =
        canOpenWin_ ? pw - labelRight - FromButton.Width - 4 : pw - labelRight - 2;
    FromEdit.SetBounds(labelRight + 2, gap, width, kEditHeight);
    ToEdit.SetBounds(labelRight + 2, 2 * gap + kEditHeight, width, kEditHeight);
    FromButton.SetBounds(FromEdit.Left + FromEdit.Width + 1, FromEdit.Top, kButtonSize,
                         kButtonSize);
    ToButton.SetBounds(ToEdit.Left + ToEdit.Width + 1, ToEdit.Top, kButtonSize, kButtonSize);
}

void TSelectPanel::LayoutList() {
    const std::int32_t pw = ListPanel.Width, ph = ListPanel.Height;
    // Room for the button column is kept even when the picking button is hidden, as delete and
    // clear stay there. A panel 349 wide gives a list of 323 and buttons at 325.
    List.SetBounds(0, 0, pw - ListButton.Width - 3, ph);
    ListButton.SetBounds(List.Width + 2, 0, kButtonSize, kButtonSize);
    // Each button is placed from the one above it, so ListButton has to be placed first.
    DeleteButton.SetBounds(ListButton.Left, ListButton.Top + ListButton.Height, kButtonSize,
                           kButtonSize);
    ClearButton.SetBounds(ListButton.Left, DeleteButton.Top + DeleteButton.Height, kButtonSize,
                          kButtonSize);
}

void TSelectPanel::SetBounds(std::int32_t left, std::int32_t top, std::int32_t width,
                             std::int32_t height) {
    TGroupBox::SetBounds(left, top, width, height);
    // The constructor sets the first bounds before the children are set up.
    if (ready_)
        Layout(style_);
}

void TSelectPanel::ChoiceClick() {
    if (style_ != sp_UserChoice)
        return;
    userChoice_ = ChoiceBox.Checked;
    // Arranged before the visibility changes, so the panel that appears already has its final
    // place.
    Layout(style_);
    ApplyVisibility(style_);
    if (OnTypeClick)
        OnTypeClick(*this);
}

void TSelectPanel::SetUserChoice(bool value) {
    // In the other styles the value is only stored, and the check box is left as it is.
    userChoice_ = value;
    if (style_ != sp_UserChoice)
        return;
    ChoiceBox.Checked = value;
    // Called directly, so the layout, the visibility and OnTypeClick follow a change made by code
    // as they follow a click.
    ChoiceClick();
}

void TSelectPanel::SizeChoiceBox() {
    ChoiceBox.SetBounds(ChoiceBox.Left, ChoiceBox.Top, ChoiceBox.TextWidth(ChoiceBox.Caption) + 24,
                        ChoiceBox.TextHeight() + 2);
}

void TSelectPanel::SetHintWord(const std::string& value) {
    ChoiceBox.Caption = value;
    // Needs the new caption in place, because the width is measured from it.
    SizeChoiceBox();
    hintWord_ = value;
}

void TSelectPanel::SetBeginWords(const TStringList* words) {
    if (!words)
        return;
    // No layout call is needed here: changing the list triggers its OnChange, which runs Relayout.
    BeginWords.Assign(*words);
}

void TSelectPanel::SetFinalWords(const TStringList* words) {
    if (!words)
        return;
    FinalWords.Assign(*words);
}

void TSelectPanel::SetUseVertical(bool value) {
    // Outside the range style the request is ignored and not stored.
    if (style_ != sp_Range || value == useVertical_)
        return;
    useVertical_ = value;
    // While loading, the size is left alone, as in SetStyle.
    if (!Loading())
        ExchangeSize();
    Layout(style_);
}

void TSelectPanel::SetCanOpenWin(bool value) {
    canOpenWin_ = value;
    for (TF2Button* button : {&FromButton, &ToButton, &ListButton})
        button->SetVisible(value);
    // The width of the edits depends on whether the buttons take up space.
    Layout(style_);
}

void TSelectPanel::SetGlyphIndex(std::int32_t value) {
    try {
        for (TF2Button* button : {&FromButton, &ToButton, &ListButton})
            button->SetGlyphIndex(value);
        // Stored only after all three buttons took the number; if one throws, all three go back to
        // 0 and the old number is kept.
        glyphIndex_ = value;
    } catch (const std::exception&) {
        for (TF2Button* button : {&FromButton, &ToButton, &ListButton})
            button->SetGlyphIndex(0);
    }
}

void TSelectPanel::SetEditMask(const std::string& mask) {
    const auto onChange = FromEdit.OnChange;
    // Muted so that the handler doesn't see the temporary clearing and refilling of the text.
    FromEdit.OnChange = nullptr;
    const std::string kept = FromEdit.Text;
    // The mask is applied to an empty edit, and the old text is put back once the mask is in
    // force.
    FromEdit.Text.clear();
    FromEdit.SetEditMask(mask);
    ToEdit.SetEditMask(mask);
    editMask_ = mask;
    // DoExit and ReadDate compare with this text to recognize an edit in which nothing was filled
    // in.
    emptyMaskText_ = FromEdit.EmptyText();
    FromEdit.Text = kept;
    FromEdit.OnChange = onChange;
}

void TSelectPanel::SetColumnCaptions(const TStringList* captions) {
    // Tells a foreign list from the panel's own by address. The own list, or null, goes on to
    // rebuild the columns.
    if (captions != &ColumnCaptions && captions) {
        ColumnCaptions.Assign(*captions);
        return; // the list's change notification comes back here
    }
    List.Columns.Clear();
    for (const std::string& caption : ColumnCaptions.Lines())
        List.Columns.Add<TListColumn>().Caption = caption;
}

void TSelectPanel::SetChildHints(const TStringList* hints) {
    if (hints)
        ChildHints.Assign(*hints);
}

void TSelectPanel::ApplyChildHints() {
    TControl* children[] = {&ChoiceBox, &FromEdit,   &FromButton,   &ToEdit,     &ToButton,
                            &List,      &ListButton, &DeleteButton, &ClearButton};
    // Line i belongs to child i of the array above. Surplus lines are ignored, and with too few
    // the remaining children keep their hints.
    for (int i = 0; i < ChildHints.Count() && i < 9; ++i)
        children[i]->Hint = ChildHints[i];
}

void TSelectPanel::SetEnabled(bool value) {
    TGroupBox::SetEnabled(value);
    // The children are owned by this panel even where an inner panel is their parent, so one loop
    // over the components reaches them.
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* child = dynamic_cast<TControl*>(&Components(i)))
            child->SetEnabled(value);
}

void TSelectPanel::SetFocus() {
    TGroupBox::SetFocus();
    // When the range is active no edit is chosen here.
    if (ListActive())
        List.SetFocus();
}

std::vector<TControl*> TSelectPanel::EmbeddedButtons() {
    return {&FromButton, &ToButton, &ListButton};
}

void TSelectPanel::ConvertTexts(const TCodeConverter& converter) {
    for (int i = 0; i < ChildHints.Count(); ++i)
        ChildHints.Put(i, converter.TextToBig5(ChildHints[i]));
    for (TStringList* words : {&BeginWords, &FinalWords}) {
        // Converted into a separate list, because the source is being iterated and its change
        // notification should come once, with the whole result.
        TStringList converted;
        for (const std::string& line : words->Lines())
            converted.Add(converter.TextToBig5(line));
        if (words == &BeginWords)
            SetBeginWords(&converted);
        else
            SetFinalWords(&converted);
    }
    // Goes through the setter so the check box is resized to the converted text.
    SetHintWord(converter.TextToBig5(hintWord_));
    converter.ConvertListView(List);
}

// ---- the list -----------------------------------------------------------------------

void TSelectPanel::PickingClick(TWinControl& target) {
    if (target.CanFocus())
        target.SetFocus();
    // The owner is preferred when it is a form; otherwise the form this panel sits on receives the
    // message.
    if (TCustomForm* form = dynamic_cast<TCustomForm*>(Owner())
                                ? dynamic_cast<TCustomForm*>(Owner())
                                : ParentForm())
        form->Perform(kPickingWindowMessage, 0, &target);
    // Runs after the message, so the form has already handled the request when this handler is
    // called.
    if (OnOpenWinClick)
        OnOpenWinClick(*this, target);
}

void TSelectPanel::DeleteSelected() {
    // The index advances only past items that stay, since a deletion moves the next item to
    // position i. With items 0 and 1 selected, both are deleted at i = 0.
    for (int i = 0; i < List.Items.Count();)
        if (List.Items.Item(i).Selected)
            List.Items.Delete(i);
        else
            ++i;
}

void TSelectPanel::ClearList() {
    List.Items.Clear();
    if (List.CanFocus())
        List.SetFocus();
}

void TSelectPanel::SetSortListBox(bool value) {
    sortListBox_ = value;
    // Switching the flag off leaves the present order as it is.
    if (value)
        SortList();
}

void TSelectPanel::ColumnClick(int column) {
    // A repeated click on the same column reverses the order; a different column starts ascending.
    if (column == sortColumn_) {
        sortAscending_ = !sortAscending_;
    } else {
        sortColumn_ = column;
        sortAscending_ = true;
    }
    SortList();
}

void TSelectPanel::SortList() {
    auto text = [](const TListItem& item, int column) {
        if (column == 0)
            return item.Caption;
        // Column 0 is the caption, so column n is sub-item n - 1. A missing sub-item compares as
        // empty text.
        return column - 1 < item.SubItems.Count() ? item.SubItems[column - 1] : std::string();
    };
    // Ties in the chosen column are settled by the first two columns: column 3 gives the order 3,
    // 0, 1 and column 1 gives 1, 0.
    std::vector<int> order = {sortColumn_};
    if (sortColumn_ == 0)
        order.push_back(1);
    else if (sortColumn_ == 1)
        order.push_back(0);
    else {
        order.push_back(0);
        order.push_back(1);
    }
    List.Items.Sort([&](const TListItem& a, const TListItem& b) {
        int result = 0;
        for (int column : order)
            if ((result = CompareFolded(text(a, column), text(b, column))) != 0)
                break;
        // The tie-breaking columns are reversed together with the chosen one.
        return sortAscending_ ? result : -result;
    });
}

void TSelectPanel::SetCheckDuplicate(std::int32_t value) {
    // RemoveDuplicates compares neighbours only, so the list is sorted beforehand.
    if (value != cd_None)
        SetSortListBox(true);
    checkDuplicate_ = value;
    if (ListActive())
        RemoveDuplicates();
}

void TSelectPanel::RemoveDuplicates() {
    if (checkDuplicate_ == cd_None)
        return;
    // Runs from the end so that a deletion doesn't move items still to be visited, and stops at 1
    // because item i - 1 is read. Only captions count. Without regard to case, "A", "a", "b" loses
    // item 1 and keeps the first "A".
    for (int i = List.Items.Count() - 1; i >= 1; --i) {
        const std::string& a = List.Items.Item(i).Caption;
        const std::string& b = List.Items.Item(i - 1).Caption;
        const bool same = checkDuplicate_ == cd_CaseInsensitive ? CompareFolded(a, b) == 0 : a == b;
        if (same)
            List.Items.Delete(i);
    }
}

// ---- leaving the panel ---------------------------------------------------------------

double TSelectPanel::ReadDate(const std::string& typed) const {
    std::string text = Trim(typed);
    // An empty DateSign must be turned away here, because the search below would find it again and
    // again without advancing.
    if (text.empty() || text == emptyMaskText_ || DateSign.empty())
        return 0;
    std::size_t signs = 0;
    for (std::size_t at = text.find(DateSign); at != std::string::npos;
         at = text.find(DateSign, at + DateSign.size()))
        ++signs;
    // A single sign means the day was left out, and the first of the month is filled in at the
    // place the format expects it.
    if (signs == 1) {
        switch (DateType) {
        case dt_YYYYMMDD:
        case dt_YYMMDD:
        case dt_YYYMMDD:
            text += DateSign + "01";
            break;
        case dt_MMDDYYYY:
            // Relies on a month of two characters: with "/" as the sign, MM/YYYY becomes
            // MM/01/YYYY.
            text = text.substr(0, 2) + DateSign + "01" + text.substr(2);
            break;
        case dt_DDMMYYYY:
            text = "01" + DateSign + text;
            break;
        default:
            break;
        }
    } else if (signs != 2) {
        return 0;
    }
    std::int64_t parts[3];
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const std::size_t end = i < 2 ? text.find(DateSign, start) : std::string::npos;
        const std::string piece =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The limit is applied before the values are narrowed to int and leaves room for the year
        // offset below.
        if (!TextToInt(piece, parts[i]) || parts[i] < 0 || parts[i] > 99999)
            return 0;
        start = end == std::string::npos ? text.size() : end + DateSign.size();
    }
    int year, month, day;
    switch (DateType) {
    case dt_MMDDYYYY:
        month = static_cast<int>(parts[0]), day = static_cast<int>(parts[1]),
        year = static_cast<int>(parts[2]);
        break;
    case dt_DDMMYYYY:
        day = static_cast<int>(parts[0]), month = static_cast<int>(parts[1]),
        year = static_cast<int>(parts[2]);
        break;
    case dt_YYMMDD:
    case dt_YYYMMDD:
        // Years in these two formats are counted from 1911, so a typed 90 becomes 2001.
        year = static_cast<int>(parts[0]) + 1911, month = static_cast<int>(parts[1]),
        day = static_cast<int>(parts[2]);
        break;
    default:
        year = static_cast<int>(parts[0]), month = static_cast<int>(parts[1]),
        day = static_cast<int>(parts[2]);
    }
    TDateTime date = 0;
    // Parts that form no real date, such as month 13, also give 0.
    return TryEncodeDate(year, month, day, date) ? date : 0;
}

void TSelectPanel::DoExit() {
    // Under a mask that begins with "!" the blanks are kept. Testing one edit is enough after
    // SetEditMask, which gives both the same mask.
    if (!StartsWith(FromEdit.EditMask(), "!")) {
        FromEdit.Text = Trim(FromEdit.Text);
        ToEdit.Text = Trim(ToEdit.Text);
    }
    // References to the edits' own texts, so the rewriting and the swap below take effect in the
    // edits directly.
    std::string& from = FromEdit.Text;
    std::string& to = ToEdit.Text;
    bool swap = false;
    // A range with one side empty is left open and never reordered.
    if (!from.empty() && !to.empty()) {
        // Says whether the two texts may be compared at all: not when one is an unfilled mask or,
        // with UseDiscard, the Discard text.
        auto textOrder = [&] {
            if (from == emptyMaskText_ || to == emptyMaskText_)
                return false;
            if (UseDiscard && (Trim(from) == Discard || Trim(to) == Discard))
                return false;
            return true;
        };
        switch (ValueType) {
        case vt_Number:
            // Compared as integers, so "9" stays before "10", which a text comparison would
            // reverse.
            swap = IntegerOr0(to) < IntegerOr0(from);
            break;
        case vt_Date:
            // With dt_NoneCare the typed text is compared as it stands; otherwise both sides are
            // read as dates.
            if (AutoChangeDateSite && textOrder())
                swap = DateType == dt_NoneCare ? from > to : ReadDate(from) > ReadDate(to);
            break;
        case vt_String:
        case vt_Time:
            // Compares character by character, so from "9" to "10" counts as reversed and is
            // swapped.
            if (textOrder())
                swap = from > to;
            break;
        case vt_Float: {
            // Integer part and fraction, each as typed digits (0 when they
            // are not), so "3.05" stays 3.05 and "abc" reads as 0.0.
            auto rewrite = [](const std::string& text) {
                const std::size_t dot = text.find('.');
                const std::string whole = dot == std::string::npos ? text : text.substr(0, dot);
                std::string fraction = dot == std::string::npos ? "0" : text.substr(dot + 1);
                // A fraction with anything but digits is dropped whole: "1.2.3" splits into "1"
                // and "2.3" and becomes "1.0".
                if (fraction.empty() ||
                    fraction.find_first_not_of("0123456789") != std::string::npos)
                    fraction = "0";
                return std::to_string(IntegerOr0(whole)) + "." + fraction;
            };
            // The edits receive the rewritten form even if no swap follows, so "7" turns into
            // "7.0".
            from = rewrite(from);
            to = rewrite(to);
            double a = 0, b = 0;
            TextToFloat(from, a);
            TextToFloat(to, b);
            swap = b < a;
            break;
        }
        default:
            break;
        }
    }
    if (swap)
        std::swap(from, to);
    // Called last, so the handler reads the tidied and ordered values.
    if (OnExit)
        OnExit(*this);
}

} // namespace vantor
