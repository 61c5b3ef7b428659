/*
 * Checks Chinese script conversion from the single string up to a whole form. TTranslator binds a
 * translation library at construction and is compared with the opencc command line tool, then
 * tried with libraries that lack entries. TCodeConverter picks its UICodeMode from the system code
 * page and the UICodePage of the client's ini file, so locale and Client have to be in place
 * before it is constructed. ConvertComponents then rewrites the texts, fonts and drawing styles of
 * the components in ConvertedForm according to that mode.
 */
#include "lang/CodeConverter.h"
#include "TestSupport.h"

#include "platform/Errors.h"
#include "platform/components/ComboBox.h"
#include "platform/components/DBNavigator.h"
#include "platform/components/Form.h"
#include "platform/components/Label.h"
#include "platform/components/ListBox.h"
#include "platform/components/ListView.h"
#include "platform/components/Memo.h"
#include "platform/components/Menus.h"
#include "platform/components/StatusBar.h"
#include "platform/components/StringGrid.h"
#include "platform/components/TabSet.h"
#include "platform/components/TreeView.h"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>

namespace vantor {
namespace {

// What OpenCC's own tool makes of a text.
std::string OpenccTool(const std::string& config, const std::string& text) {
    // The text travels through files, so none of it has to be quoted for the shell.
    test::TempDir dir;
    test::WriteFile(dir / "in.txt", text);
    // The / operator binds tighter than +, so both paths are complete before they are joined into
    // the command.
    const std::string command =
        "opencc -c " + config + " -i " + dir / "in.txt" + " -o " + dir / "out.txt" + " 2>/dev/null";
    // The marker is returned in place of a conversion, so a missing tool or configuration shows up
    // as a failed comparison that names the cause.
    if (std::system(command.c_str()) != 0)
        return "(opencc failed)";
    return test::ReadFile(dir / "out.txt");
}

TEST(Translator, ConvertsAsOpenCCDoes) {
    TTranslator translator;
    for (const char* text :
         {"汉字转换", "软件测试的头发", "后台审核员无法启动", "批处理进度显示", "中华人民共和国"}) {
        EXPECT_EQ(translator.TranslateToBig5(text), OpenccTool("s2tw.json", text)) << text;
        // The way back starts from the tool's own traditional text, so a mistake in
        // TranslateToBig5 cannot distort the check of TranslateToGB.
        const std::string traditional = OpenccTool("s2tw.json", text);
        EXPECT_EQ(translator.TranslateToGB(traditional), OpenccTool("tw2s.json", traditional));
    }
    // BIG5 is Taiwan's code page: Taiwan's standard characters, not the
    // general traditional ones (which write 審覈).
    EXPECT_EQ(translator.TranslateToBig5("审核"), "審核");
    EXPECT_EQ(translator.TranslateToGB("審核"), "审核");
    // These entries go beyond the two conversions. The default library supplies them; a library
    // without them still loads, as the last test of TTranslator shows with GetGBData.
    EXPECT_NE(translator.GetBIG5Data, nullptr);
    EXPECT_NE(translator.SaveOrder, nullptr);
}

TEST(Translator, AwkwardTexts) {
    TTranslator translator;
    EXPECT_EQ(translator.TranslateToBig5(""), "");
    // Bytes that are not UTF-8 pass through unchanged, around converted text.
    EXPECT_EQ(translator.TranslateToBig5("汉\xFF字\xC3"), "漢\xFF字\xC3");
    // No traditional form: unchanged.
    EXPECT_EQ(translator.TranslateToBig5("ABC 123 かな 한글"), "ABC 123 かな 한글");
    // One MiB of ASCII with a three-byte character written over it at every 3000th byte, 350 in
    // all. The traditional form also takes three bytes in UTF-8, so the size must come out
    // unchanged.
    std::string big(1 << 20, 'x');
    for (std::size_t i = 0; i + 3 <= big.size(); i += 3000)
        big.replace(i, 3, "汉");
    const std::string converted = translator.TranslateToBig5(big);
    EXPECT_EQ(converted.size(), big.size());
    EXPECT_EQ(converted.substr(0, 3), "漢");
}

TEST(Translator, LibrariesThatCannotBeBound) {
    try {
        // A constructor that does not throw falls through to ADD_FAILURE; without that line the
        // test would pass silently. The two messages tell a library that cannot be loaded from one
        // that loads but lacks a required entry.
        TTranslator translator("libNoSuchTranslator.so");
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Load Library libNoSuchTranslator.so Error!");
    }
    try {
        TTranslator translator(FAKE_TRANSLATOR_ONE);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Get Library Procedure Address Error!");
    }
    TTranslator two(FAKE_TRANSLATOR_TWO); // both entries suffice
    // The fake GBtoBIG5 upper-cases ASCII, so ABC proves the call went to this library and not to
    // the default one.
    EXPECT_EQ(two.TranslateToBig5("abc"), "ABC");
    EXPECT_EQ(two.GetGBData, nullptr);
}

// A client installation whose profile gives the UI code page.
struct Client {
    // The directory has to stay ahead of the registry: members are initialised in declaration
    // order, and the registry's initialiser already uses the path.
    test::TempDir dir;
    test::VantorRegistry registry;
    explicit Client(const std::string& uiCodePage)
        : registry(dir, "\"ClientPath\"=\"" + dir.Path() + "/cli\"\r\n") {
        test::WriteFile(dir / "cli/VantorC.ini", "[CodePage]\nUICodePage=" + uiCodePage + "\n");
    }
};

// A form with one component for each kind of text the converter is tested on, filled with
// simplified Chinese. The form is declared first and label before nested, because the later
// members are created with these as owners.
struct ConvertedForm {
    TForm form;
    TLabel& label = Own<TLabel>(form);
    TComboBox& combo = Own<TComboBox>(form);
    TComboBox& unselected = Own<TComboBox>(form);
    TListBox& listBox = Own<TListBox>(form);
    TListView& list = Own<TListView>(form);
    TTabSet& tabs = Own<TTabSet>(form);
    TTreeView& tree = Own<TTreeView>(form);
    TStringGrid& grid = Own<TStringGrid>(form);
    TMemo& memo = Own<TMemo>(form);
    TStatusBar& status = Own<TStatusBar>(form);
    TMainMenu& menu = Own<TMainMenu>(form);
    TDBNavigator& navigator = Own<TDBNavigator>(form);
    TLabel& nested = Own<TLabel>(label); // owned by the label, not the form
    ConvertedForm() {
        form.Caption = "进度";
        form.Hint = "说明书";
        label.Caption = "标签";
        label.Hint = "说明";
        nested.Caption = "内部";
        combo.Items.SetText("一\n二\n三");
        combo.ItemIndex = 1;
        // No ItemIndex is set here, in contrast to combo. After conversion this box is expected to
        // stand on entry 0, while combo keeps entry 1.
        unselected.Items.SetText("选项");
        listBox.Items.SetText("列表");
        for (const char* c : {"数量", "单价"})
            list.Columns.Add<TListColumn>().Caption = c;
        TListItem& item = list.Items.Add();
        item.Caption = "项目";
        // Two sub-items, but the two columns leave room for only one beside the caption. The
        // second has no column and is expected to stay unconverted.
        item.SubItems.SetText("子项\n多余");
        tabs.Tabs.SetText("页一\n页二");
        tabs.TabIndex = 1;
        // Tree items are later addressed by one running index that includes children: the node is
        // 0 and its child 1.
        tree.Items.Add("节点").AddChild("树叶");
        grid.SetSize(2, 1);
        grid.SetCell(1, 0, "网格");
        memo.Lines.SetText("备注");
        status.Panels.Add<TStatusPanel>().Text = "状态";
        navigator.Hints.SetText("第一条");
    }
};

TEST(CodeConverter, ModeTwoConvertsTextsAndFonts) {
    // System code page 437 with UI code page 950 selects mode 2, which turns simplified text into
    // traditional.
    test::ScopedLocale c("C"); // system code page 437
    Client client("950");
    TCodeConverter converter;
    ASSERT_EQ(converter.UICodeMode, 2);
    ASSERT_NE(converter.Translator, nullptr);
    ConvertedForm f;
    converter.ConvertComponents(f.form);
    EXPECT_EQ(f.form.Caption, "进度"); // the title bar follows the system code page
    EXPECT_EQ(f.form.Hint, "說明書");
    EXPECT_EQ(f.label.Caption, "標籤");
    EXPECT_EQ(f.label.Hint, "說明");
    EXPECT_EQ(f.label.Font.Name, "SimSun");
    EXPECT_EQ(f.label.Font.Charset, 136);
    EXPECT_EQ(f.nested.Caption, "内部"); // owned by the label, not the form: left alone
    // These three characters are the same in both scripts. The check is that refilling the list
    // neither loses entries nor, on the next line, the selection.
    EXPECT_EQ(f.combo.Items.Lines(), (std::vector<std::string>{"一", "二", "三"}));
    EXPECT_EQ(f.combo.ItemIndex, 1);
    EXPECT_EQ(f.combo.Style, TCustomComboBox::csOwnerDrawFixed);
    EXPECT_EQ(f.unselected.Items[0], "選項");
    EXPECT_EQ(f.unselected.ItemIndex, 0);
    // This text too is the same in both scripts, so only the changed Style shows that the list box
    // was handled.
    EXPECT_EQ(f.listBox.Items[0], "列表");
    EXPECT_EQ(f.listBox.Style, TListBox::lbOwnerDrawFixed);
    EXPECT_EQ(static_cast<TListColumn&>(f.list.Columns.Item(0)).Caption, "數量");
    EXPECT_EQ(static_cast<TListColumn&>(f.list.Columns.Item(1)).Caption, "單價");
    EXPECT_EQ(f.list.Items.Item(0).Caption, "項目");
    EXPECT_EQ(f.list.Items.Item(0).SubItems.Lines(), (std::vector<std::string>{"子項", "多余"}));
    EXPECT_EQ(f.tabs.Tabs.Lines(), (std::vector<std::string>{"頁一", "頁二"}));
    EXPECT_EQ(f.tabs.TabIndex, 1);
    EXPECT_EQ(f.tree.Items.Item(0).Text, "節點");
    EXPECT_EQ(f.tree.Items.Item(1).Text, "樹葉");
    EXPECT_EQ(f.grid.Cell(1, 0), "網格");
    EXPECT_EQ(f.memo.Lines[0], "備註");
    EXPECT_EQ(static_cast<TStatusPanel&>(f.status.Panels.Item(0)).Text, "狀態");
    EXPECT_TRUE(f.menu.OwnerDraw);
    EXPECT_EQ(f.navigator.Hints[0], "第一條");
}

TEST(CodeConverter, ModeFourOnATraditionalSystem) {
    // Without this locale on the machine the system code page would not be 950 and mode 4 could
    // not arise, so the test stops at the assertion.
    test::ScopedLocale locale("zh_TW.BIG5"); // system code page 950
    ASSERT_TRUE(locale.Ok());
    Client client("936");
    TCodeConverter converter;
    ASSERT_EQ(converter.UICodeMode, 4);
    ConvertedForm f;
    converter.ConvertComponents(f.form);
    // The reverse of mode 2: the title bar is converted for the traditional system, while the
    // texts inside the form stay simplified for UI code page 936.
    EXPECT_EQ(f.form.Caption, "進度"); // the root caption follows the system
    EXPECT_EQ(f.label.Caption, "标签");
    EXPECT_EQ(f.label.Font.Charset, 134);
    // Mode 4 draws the combo box with variable height where mode 2 uses a fixed one; the list box
    // is fixed in both.
    EXPECT_EQ(f.combo.Style, TCustomComboBox::csOwnerDrawVariable);
    EXPECT_EQ(f.combo.Items[0], "一");
    EXPECT_EQ(f.listBox.Style, TListBox::lbOwnerDrawFixed);
    EXPECT_TRUE(f.menu.OwnerDraw);
    EXPECT_EQ(f.tree.Items.Item(0).Text, "节点");
}

TEST(CodeConverter, ModeZeroAndValues) {
    test::ScopedLocale c("C");
    {
        // Equal code pages, 437 on both sides, need no conversion: no translator is created and
        // texts stay as they are, yet the font is still set. The inner block ends this Client
        // before the next one sets up its own profile.
        Client client("437");
        TCodeConverter converter;
        EXPECT_EQ(converter.UICodeMode, 0);
        EXPECT_EQ(converter.Translator, nullptr);
        ConvertedForm f;
        converter.ConvertComponents(f.form);
        EXPECT_EQ(f.label.Caption, "标签");
        EXPECT_EQ(f.label.Font.Name, "MS Sans Serif");
        EXPECT_EQ(converter.ConvertText(std::string("汉")), "汉");
    }
    Client client("950");
    TCodeConverter converter;
    // The first argument is the mode and overrides the converter's own: 2 gives traditional, 1
    // simplified, and 3 leaves the text alone. Null stays null instead of becoming an empty text.
    EXPECT_TRUE(converter.ConvertValue(2, Variant::Null()).IsNull());
    EXPECT_EQ(converter.ConvertValue(2, Variant("")).ToText(), "");
    EXPECT_EQ(converter.ConvertValue(1, Variant("漢字")).ToText(), "汉字");
    EXPECT_EQ(converter.ConvertValue(3, Variant("汉")).ToText(), "汉");
    // Arrays are converted element by element, inner arrays included, and keep their shape.
    Variant nested = Variant::ArrayOf({"汉", Variant::ArrayOf({"语", std::int32_t{7}})});
    const Variant one = converter.ConvertValue(2, nested);
    EXPECT_EQ(one[0].ToText(), "漢");
    EXPECT_EQ(one[1][0].ToText(), "語");
    EXPECT_EQ(one[1][1].ToText(), "7"); // converted as text
    // Two dimensions, each running from 0 to 1. Only the diagonal is filled, so an untouched cell
    // can be checked to remain empty.
    Variant table = Variant::Array(0, 1, 0, 1);
    table.At(0, 0) = "东";
    table.At(1, 1) = "西";
    const Variant two = converter.ConvertValue(2, table);
    EXPECT_EQ(two.At(0, 0).ToText(), "東");
    EXPECT_EQ(two.At(1, 1).ToText(), "西");
    EXPECT_TRUE(two.At(0, 1).IsEmpty());
    EXPECT_EQ(converter.TextToBig5(""), "");
    TFont font;
    // 9 is not a mode used elsewhere in these tests; it gets the same font as mode 0.
    TCodeConverter::ApplyFontRule(9, font);
    EXPECT_EQ(font.Name, "MS Sans Serif");
    TLabel label;
    // Property and type names match regardless of case. Caption exists but is not a TFont, so a
    // matching name alone is not enough.
    EXPECT_TRUE(TCodeConverter::HasPropertyOfType(label, "font", "tfont"));
    EXPECT_FALSE(TCodeConverter::HasPropertyOfType(label, "Caption", "TFont"));
}

} // namespace
} // namespace vantor
