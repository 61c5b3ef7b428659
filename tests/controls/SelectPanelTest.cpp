/*
 * Drives a TSelectPanel through what a user or a form would do: leaving it, changing its style,
 * pressing keys, sorting, deleting and converting its texts. The panel holds a from/to pair of
 * edits and a list, and the style and the choice box decide which of them shows. The tests set
 * fields, call a method such as DoExit, SetStyle or ColumnClick, and compare what is left in the
 * child controls or which events were heard. Setting comes first in each test, so that pictures
 * are found and message boxes are answered.
 */
#include "TestSupport.h"
#include "controls/SelectPnl.h"

#include "lang/CodeConverter.h"
#include "platform/MessageBox.h"
#include "platform/components/Form.h"

#include <gtest/gtest.h>

#include <cctype>

namespace vantor {
namespace {

// The demo's pictures, and no message box in the way.
struct Setting {
    test::EnvGuard images{"VANTOR_IMAGES", std::string(VANTOR_SOURCE_DIR) + "/demo/images"};
    ScopedPromptHandler prompts{
        [](const std::string&, const std::string&, MsgButtons) { return MsgResult::Ok; }};
};

TEST(SelectPanel, RangeValuesInOrderOnExit) {
    Setting setting;
    // Several rows order differently as text than by value, which shows what is compared. "20"
    // sorts before "3" as text but is the larger number; 12/31/2023 sorts after 01/05/2024 as text
    // but is the earlier day; the year 99 comes before 100. The last row isn't ordered at all: 9
    // stays before 1.
    const struct {
        std::int32_t valueType;
        std::int32_t dateType;
        const char* from;
        const char* to;
        bool swapped;
        const char* sign = "/";
        bool useDiscard = false;
    } cases[] = {
        {TSelectPanel::vt_Number, 0, "20", "3", true},
        {TSelectPanel::vt_Number, 0, "3", "20", false},
        {TSelectPanel::vt_Number, 0, "x", "-1", true}, // not a number reads as 0
        {TSelectPanel::vt_String, 0, "B", "A", true},
        {TSelectPanel::vt_String, 0, "ALL", "A", false, "/", true}, // the discard value
        {TSelectPanel::vt_Time, 0, "12:00", "09:30", true},
        {TSelectPanel::vt_Date, TSelectPanel::dt_NoneCare, "2024/05/01", "2024/04/30", true},
        {TSelectPanel::vt_Date, TSelectPanel::dt_YYYYMMDD, "2024/05", "2024/04/30", true},
        {TSelectPanel::vt_Date, TSelectPanel::dt_YYYYMMDD, "2024/04/30", "2024/05", false},
        {TSelectPanel::vt_Date, TSelectPanel::dt_MMDDYYYY, "12/31/2023", "01/05/2024", false},
        {TSelectPanel::vt_Date, TSelectPanel::dt_MMDDYYYY, "02/2024", "01/31/2024", true},
        {TSelectPanel::vt_Date, TSelectPanel::dt_DDMMYYYY, "05-01-2024", "31-12-2023", true, "-"},
        {TSelectPanel::vt_Date, TSelectPanel::dt_YYYMMDD, "113/01/05", "112/12/31", true},
        {TSelectPanel::vt_Date, TSelectPanel::dt_YYMMDD, "99/01/01", "100/01/01", false},
        {TSelectPanel::vt_Date, TSelectPanel::dt_YYYYMMDD, "2024/13/01", "2024/01/01", false}, // 0
        {TSelectPanel::vt_Float, 0, "10.5", "9.75", true},
        {TSelectPanel::vt_Float, 0, "1.05", "1.5", false},
        {TSelectPanel::vt_OtherMask, 0, "9", "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + c.to);
        TForm form;
        TSelectPanel& panel = Own<TSelectPanel>(form);
        panel.ValueType = c.valueType;
        panel.DateType = c.dateType;
        panel.DateSign = c.sign;
        panel.UseDiscard = c.useDiscard;
        panel.Discard = "ALL";
        int exits = 0;
        panel.OnExit = [&](TSelectPanel&) { ++exits; };
        // The leading blanks must not count: a blank sorts before a letter, so "  B" against "A"
        // would pass as in order, and "  ALL" would miss the discard value.
        panel.FromEdit.Text = std::string("  ") + c.from;
        panel.ToEdit.Text = c.to;
        // DoExit rewrites the two edits in place, and OnExit is heard once, swapped or not.
        panel.DoExit();
        const std::string from = panel.FromEdit.Text, to = panel.ToEdit.Text;
        // Floats are rewritten before the comparison: judge them by value.
        const bool swapped = c.valueType == TSelectPanel::vt_Float
                                 ? std::stod(from) == std::stod(c.to)
                                 : from == c.to;
        // A swap is recognised by the from edit holding what was entered on the other side. No row
        // has two equal values, so an unswapped pair can't look swapped; a new row must keep to
        // that.
        EXPECT_EQ(swapped, c.swapped) << from << " | " << to;
        EXPECT_EQ(exits, 1);
    }
}

TEST(SelectPanel, StylesSizesAndEvents) {
    Setting setting;
    TForm form;
    form.Show();
    TSelectPanel& panel = Own<TSelectPanel>(form);
    panel.SetParent(&form);
    panel.SetBounds(0, 0, 353, 45);
    EXPECT_EQ(panel.Style(), TSelectPanel::sp_Range);
    EXPECT_TRUE(panel.RangePanel.Visible);
    EXPECT_FALSE(panel.ListPanel.Visible);
    EXPECT_FALSE(panel.ChoiceBox.Visible);
    EXPECT_EQ(panel.FromLabel.Caption, "起");
    EXPECT_EQ(panel.List.Columns.Count(), 1);
    EXPECT_EQ(panel.FromEdit.Hint, "区间选择-起始信息");
    EXPECT_EQ(panel.ClearButton.Hint, "多选-删除己选信息");
    EXPECT_EQ(panel.DeleteButton.GlyphIndex(), 47);
    EXPECT_EQ(panel.ClearButton.NumGlyphs, 2);

    // Refused by the event: nothing changes.
    panel.OnStyleChanging = [](TSelectPanel&, std::int32_t, std::int32_t&, bool& accept) {
        accept = false;
    };
    panel.SetStyle(TSelectPanel::sp_Discrete);
    EXPECT_EQ(panel.Style(), TSelectPanel::sp_Range);
    EXPECT_EQ(panel.Width, 353);
    panel.OnStyleChanging = nullptr;
    std::vector<std::int32_t> changes;
    panel.OnStyleChange = [&](TSelectPanel&, std::int32_t from, std::int32_t to) {
        // Packs both styles into one number, so the 1 expected below means from style 0 to style
        // 1.
        changes.push_back(from * 10 + to);
    };
    panel.SetStyle(TSelectPanel::sp_Discrete);
    // The panel keeps two sizes and exchanges them when it goes from the range to the list: 200 x
    // 105 comes into use, and the 353 x 45 set above is put by in OtherWidth and OtherHeight.
    EXPECT_EQ(panel.Width, 200);
    EXPECT_EQ(panel.Height, 105);
    EXPECT_EQ(panel.OtherWidth, 353);
    EXPECT_EQ(panel.OtherHeight, 45);
    EXPECT_FALSE(panel.RangePanel.Visible);
    EXPECT_TRUE(panel.ListPanel.Visible);
    EXPECT_EQ(changes, std::vector<std::int32_t>{1});
    // The list layout: the list fills the panel but for the buttons' column.
    EXPECT_EQ(panel.List.Width, panel.ListPanel.Width - 23 - 3);
    // The buttons are stacked 23 apart, the same 23 that the list gives up in width, with 3 more
    // left free.
    EXPECT_EQ(panel.DeleteButton.Top, 23);
    EXPECT_EQ(panel.ClearButton.Top, 46);

    panel.SetStyle(TSelectPanel::sp_UserChoice);
    EXPECT_EQ(panel.Width, 200); // between list and choice: no exchange
    EXPECT_TRUE(panel.ChoiceBox.Visible);
    EXPECT_TRUE(panel.RangePanel.Visible); // checked: the range
    EXPECT_EQ(panel.FromLabel.Caption, "起");
    int typeClicks = 0;
    panel.OnTypeClick = [&](TSelectPanel&) { ++typeClicks; };
    // The box starts checked, which stands for the range. The click unchecks it and brings up the
    // list, so UserChoice turns false and ListActive true.
    panel.ChoiceBox.Click();
    EXPECT_FALSE(panel.UserChoice());
    EXPECT_TRUE(panel.ListPanel.Visible);
    EXPECT_TRUE(panel.ListActive());
    EXPECT_EQ(typeClicks, 1);
    panel.SetHintWord("Range");
    EXPECT_EQ(panel.ChoiceBox.Width, panel.ChoiceBox.TextWidth("Range") + 24);

    // Picking buttons ask the form, with the target.
    std::vector<TComponent*> targets;
    form.OnMessage = [&](TWinControl&, const TMessage& m) {
        // The handler sees whatever the form is sent, so it keeps just the messages numbered 1034.
        // For the list's button the target is the list itself.
        if (m.Msg == 1034)
            targets.push_back(m.LParam);
        return std::intptr_t{0};
    };
    panel.ListButton.Click();
    EXPECT_EQ(targets, std::vector<TComponent*>{&panel.List});
    panel.SetEnabled(false);
    EXPECT_FALSE(panel.FromEdit.Enabled);
    EXPECT_FALSE(panel.ClearButton.Enabled);
}

TEST(SelectPanel, ChildrenEventsArriveAsThePanels) {
    Setting setting;
    TForm form;
    TSelectPanel& panel = Own<TSelectPanel>(form);
    std::vector<std::string> heard;
    // Tells the panel by its address and the other senders by Name, which is why the edits and the
    // list are named before any event is raised.
    auto who = [&](TComponent& sender) {
        return &sender == &panel ? std::string("panel") : sender.Name;
    };
    panel.FromEdit.Name = "FromEdit";
    panel.ToEdit.Name = "ToEdit";
    panel.List.Name = "List";
    panel.OnKeyDown = [&](TComponent& sender, std::uint16_t& key, std::uint32_t shift) {
        heard.push_back("down " + who(sender) + " " + std::to_string(key) + " " +
                        std::to_string(shift));
        // The key is a reference, so the 0 travels back to the caller of KeyDown, where the test
        // looks for it.
        key = 0; // swallowed
    };
    panel.OnKeyUp = [&](TComponent& sender, std::uint16_t& key, std::uint32_t) {
        heard.push_back("up " + who(sender) + " " + std::to_string(key));
    };
    panel.OnKeyPress = [&](TComponent& sender, char& key) {
        heard.push_back(std::string("press ") + who(sender) + " " + key);
        // The cast to unsigned char is needed because toupper is undefined for most negative
        // values, which a plain char can hold.
        key = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
    };
    // The list and the edits are passed on as themselves, the other
    // children as the panel.
    const struct {
        TWinControl* child;
        const char* sender;
    } cases[] = {{&panel.FromEdit, "FromEdit"},
                 {&panel.ToEdit, "ToEdit"},
                 {&panel.List, "List"},
                 {&panel.ChoiceBox, "panel"},
                 {&panel.ListPanel, "panel"}};
    for (const auto& c : cases) {
        heard.clear();
        std::uint16_t key = 13;
        c.child->KeyDown(key, ssShift);
        EXPECT_EQ(key, 0);
        // The down handler has set key to 0, so the release needs a variable of its own.
        std::uint16_t up = 13;
        c.child->KeyUp(up);
        char typed = 'a';
        c.child->KeyPress(typed);
        EXPECT_EQ(typed, 'A');
        EXPECT_EQ(heard, (std::vector<std::string>{std::string("down ") + c.sender + " 13 1",
                                                   std::string("up ") + c.sender + " 13",
                                                   std::string("press ") + c.sender + " a"}));
    }

    // The list's items: changing may be refused; a selection tells its change
    // of state, then the selection.
    TListItem& item = panel.List.Items.Add();
    heard.clear();
    bool allow = false;
    panel.OnItemChanging = [&](TComponent& sender, TListItem&, std::int32_t change, bool& ok) {
        heard.push_back("changing " + who(sender) + " " + std::to_string(change));
        ok = allow;
    };
    panel.OnItemChange = [&](TComponent& sender, TListItem&, std::int32_t change) {
        heard.push_back("change " + who(sender) + " " + std::to_string(change));
    };
    panel.OnItemSelect = [&](TComponent& sender, TListItem& it, bool selected) {
        heard.push_back("select " + who(sender) + " " + it.Caption + " " +
                        (selected ? "on" : "off"));
    };
    EXPECT_FALSE(panel.List.SelectItem(item, true));
    EXPECT_FALSE(item.Selected);
    allow = true;
    EXPECT_TRUE(panel.List.SetItemCaption(item, "A01"));
    EXPECT_TRUE(panel.List.SelectItem(item, true));
    EXPECT_TRUE(item.Selected);
    // The refused selection leaves just the first entry. The caption then goes through with change
    // 0, first asked and then told. The selection comes with change 2, and its last entry already
    // carries the new caption A01.
    EXPECT_EQ(heard,
              (std::vector<std::string>{"changing List 2", "changing List 0", "change List 0",
                                        "changing List 2", "change List 2", "select List A01 on"}));
}

TEST(SelectPanel, ListSortingDuplicatesAndButtons) {
    Setting setting;
    TForm form;
    form.Show();
    TSelectPanel& panel = Own<TSelectPanel>(form);
    panel.SetParent(&form);
    panel.SetStyle(TSelectPanel::sp_Discrete);
    auto add = [&](const char* caption, const char* second) {
        TListItem& item = panel.List.Items.Add();
        item.Caption = caption;
        item.SubItems.Add(second);
    };
    add("b", "1");
    add("A", "2");
    add("a", "3");
    auto captions = [&] {
        std::string text;
        for (int i = 0; i < panel.List.Items.Count(); ++i)
            text += panel.List.Items.Item(i).Caption + panel.List.Items.Item(i).SubItems[0] + " ";
        return text;
    };
    panel.SetCheckDuplicate(TSelectPanel::cd_CheckCase);
    EXPECT_TRUE(panel.SortListBox());
    EXPECT_EQ(captions(), "A2 a3 b1 "); // ties on the caption go by the next column
    // Setting the mode is enough to drop duplicates: a3 goes without another call to SortListBox,
    // and of the two captions that differ in case the first in order, A2, stays.
    panel.SetCheckDuplicate(TSelectPanel::cd_CaseInsensitive);
    EXPECT_EQ(captions(), "A2 b1 ");
    panel.ColumnClick(0); // the same column again: descending
    EXPECT_EQ(captions(), "b1 A2 ");
    // The second column starts ascending, and 1 before 2 happens to give the same row order as the
    // descending captions did.
    panel.ColumnClick(1);
    EXPECT_EQ(captions(), "b1 A2 ");

    panel.List.Items.Item(0).Selected = true;
    bool asked = false;
    // Refusing through accept keeps both rows; with the handler removed, the same click deletes
    // the selected row b1.
    panel.OnDeleteClick = [&](TComponent&, bool& accept) {
        asked = true;
        accept = false;
    };
    panel.DeleteButton.Click();
    EXPECT_TRUE(asked);
    EXPECT_EQ(panel.List.Items.Count(), 2);
    panel.OnDeleteClick = nullptr;
    panel.DeleteButton.Click();
    EXPECT_EQ(captions(), "A2 ");
    panel.ClearButton.Click();
    EXPECT_EQ(panel.List.Items.Count(), 0);
    EXPECT_EQ(form.ActiveControl, &panel.List);
}

TEST(SelectPanel, MasksWordsAndConversion) {
    Setting setting;
    test::ScopedLocale c("C");
    test::TempDir dir;
    test::VantorRegistry registry(dir, "\"ClientPath\"=\"" + dir.Path() + "/cli\"\r\n");
    // The registry entry leads to the client folder, and the file there names code page 950. Both
    // must be in place before the converter is built below, as its mode is read right after
    // construction.
    test::WriteFile(dir / "cli/VantorC.ini", "[CodePage]\nUICodePage=950\n");
    TForm form;
    TSelectPanel& panel = Own<TSelectPanel>(form);
    panel.FromEdit.Text = "kept";
    panel.SetEditMask("9999/99/99;1;_");
    // One blank for each digit, with the slashes kept: 4 + 1 + 2 + 1 + 2 = 10 characters.
    EXPECT_EQ(panel.EmptyMaskText(), "    /  /  ");
    EXPECT_EQ(panel.FromEdit.Text, "kept");
    EXPECT_TRUE(panel.FromEdit.MatchesMask("2024/01/05"));
    EXPECT_FALSE(panel.FromEdit.MatchesMask("2024-01-05"));
    // An empty mask text does not take part in the ordering.
    panel.ValueType = TSelectPanel::vt_Date;
    panel.FromEdit.Text = "2025/01/01";
    panel.ToEdit.Text = "    /  /  ";
    panel.SetEditMask("!9999/99/99;1;_"); // "!" keeps the blanks
    panel.DoExit();
    EXPECT_EQ(panel.FromEdit.Text, "2025/01/01");

    TStringList one;
    one.SetText("From");
    panel.SetBeginWords(&one);
    EXPECT_EQ(panel.FromLabel.Caption, "From");

    // The converter's row for the panel.
    panel.SetHintWord("区间选择");
    panel.List.Items.Add().Caption = "选项";
    TCodeConverter converter;
    ASSERT_EQ(converter.UICodeMode, 2);
    panel.ConvertTexts(converter);
    EXPECT_EQ(panel.HintWord(), "區間選擇");
    EXPECT_EQ(panel.ChildHints[1], "區間選擇-起始信息");
    // This word is written the same in both scripts, so it has to come through unchanged.
    EXPECT_EQ(panel.FinalWords[0], "止");
    EXPECT_EQ(panel.List.Items.Item(0).Caption, "選項");
    EXPECT_EQ(panel.ChoiceBox.Caption, "區間選擇");
}

} // namespace
} // namespace vantor
