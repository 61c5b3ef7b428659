/*
 * Checks how TLangReader carries the attributes of a language XML onto live components. An element
 * is matched to a component by its name, and an attribute name is a path to a property, with _n
 * picking an entry of a list. Fixture supplies named components with known starting values, and
 * its Load runs a parse, an exclusion list and one LoadComponent over the whole form. The second
 * test also drives TComponentRead directly, one attribute at a time.
 */
#include "TestSupport.h"
#include "lang/LanguageController.h"

#include "platform/components/ComboBox.h"
#include "platform/components/DBComboBox.h"
#include "platform/components/Form.h"
#include "platform/components/Label.h"
#include "platform/components/ListView.h"
#include "platform/components/StatusBar.h"
#include "platform/components/TreeView.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

// A small form: a label, a combo box (entry 1 selected), a list view with
// three columns and two items, a tree of four nodes, a status bar.
struct Fixture {
    TForm form;
    TLabel& label = Own<TLabel>(form);
    TComboBox& combo = Own<TComboBox>(form);
    TwwDBComboBox& gridCombo = Own<TwwDBComboBox>(form);
    TListView& list = Own<TListView>(form);
    TTreeView& tree = Own<TTreeView>(form);
    TStatusBar& status = Own<TStatusBar>(form);
    Fixture() {
        form.Name = "frmTest";
        label.Name = "Label1";
        combo.Name = "Combo1";
        gridCombo.Name = "Grid1";
        list.Name = "List1";
        tree.Name = "Tree1";
        status.Name = "Status1";
        combo.Items.SetText("a\nb");
        // Both combo boxes start on entry 1, not 0, so a selection lost while the texts are
        // replaced would be noticed.
        combo.ItemIndex = 1;
        gridCombo.Items.SetText("x\ny");
        gridCombo.ItemIndex = 1;
        for (const char* c : {"c0", "c1", "c2"})
            list.Columns.Add<TListColumn>().Caption = c;
        list.Items.Add().Caption = "i0";
        list.Items.Add().Caption = "i1";
        // The nodes form a chain n0, n1, n2 with n3 beside n0. Counted parent before child they
        // have the indexes 0 to 3, which the Items_n paths rely on.
        TTreeNode& root = tree.Items.Add("n0");
        root.AddChild("n1").AddChild("n2");
        tree.Items.Add("n3");
        status.Panels.Add<TStatusPanel>();
    }
    void Load(const std::string& xml, const std::string& exclude = "") {
        TLangReader reader(XmlDocument::Parse(xml));
        // The reader receives the address of this list, which therefore has to live until
        // LoadComponent has returned.
        TStringList names;
        names.SetText(exclude);
        reader.SetExcludeList(&names);
        reader.LoadComponent(form);
    }
};

TEST(LangReader, AttributePaths) {
    Fixture f;
    // Paths that work stand beside paths that lead nowhere, and the load has to get through all of
    // them without an exception. Columns_9 and Items_7 lie past the end of their lists, and
    // Panels_0 lacks the Items step that the status bar needs. Of two elements with the same name
    // only the first counts.
    f.Load(R"(<frmTest Caption="Form title" Color="clRed">
      <Label1 Caption="Name" Font.Name="SimSun" Font.Style="[fsBold]" Width="oops" Left="7"/>
      <Combo1 Items_0="first" Items_1="second" Items_5="sixth" Items.Text="ignored"/>
      <Grid1 Items_0="gx"/>
      <List1 Columns_1.Caption="Qty" Columns_9.Caption="none" Items_0.Caption="row" Items_1.ImageIndex="4"/>
      <Tree1 Items_2.Text="deep" Items_3.Text="last" Items_7.Text="beyond"/>
      <Status1 Panels_0.Text="not a path" Panels.Items_0.Text="Ready"/>
      <Label1 Caption="second element, never applied"/>
    </frmTest>)");
    EXPECT_EQ(f.form.Caption, "Form title");
    EXPECT_EQ(f.form.Color, clRed);
    EXPECT_EQ(f.label.Caption, "Name");
    EXPECT_EQ(f.label.Font.Name, "SimSun");
    EXPECT_EQ(f.label.Font.StyleBits, 1u);
    EXPECT_EQ(f.label.Width, 0); // did not convert: skipped
    EXPECT_EQ(f.label.Left, 7);  // the attributes after it still apply
    // Writing entry 5 into a list of two fills the gap with empty entries, giving six. Items.Text
    // has no effect on the result.
    EXPECT_EQ(f.combo.Items.Lines(),
              (std::vector<std::string>{"first", "second", "", "", "", "sixth"}));
    EXPECT_EQ(f.combo.ItemIndex, 1); // the selected entry stays
    EXPECT_EQ(f.gridCombo.Items[0], "gx");
    EXPECT_EQ(f.gridCombo.ItemIndex, 1);
    EXPECT_EQ(static_cast<TListColumn&>(f.list.Columns.Item(1)).Caption, "Qty");
    EXPECT_EQ(f.list.Items.Item(0).Caption, "row");
    EXPECT_EQ(f.list.Items.Item(1).ImageIndex, 4);
    // Index 2 is the grandchild n2, so nodes are counted through all levels, not among the top
    // ones alone.
    EXPECT_EQ(f.tree.Items.Item(2).Text, "deep");
    EXPECT_EQ(f.tree.Items.Item(3).Text, "last");
    EXPECT_EQ(f.tree.Items.Item(0).Text, "n0");
    EXPECT_EQ(static_cast<TStatusPanel&>(f.status.Panels.Item(0)).Text, "Ready");
}

TEST(LangReader, ExclusionEventsAndAttributeChoice) {
    Fixture f;
    // Excluded by name (other case, blanks): its element is not applied, but
    // the form's root element still is.
    f.Load(R"(<frmTest Caption="T"><Label1 Caption="no"/></frmTest>)", "  label1 \nOther");
    EXPECT_EQ(f.label.Caption, "");
    EXPECT_EQ(f.form.Caption, "T");

    // Here a single component is loaded: the reader finds Label1 below a root whose name matches
    // no component. Both handlers run once, around the attributes of that element.
    auto doc = XmlDocument::Parse(R"(<r><Label1 Caption="c" Hint="h"/></r>)");
    TLangReader reader(doc);
    std::vector<std::string> events;
    reader.BeforeLoadComponent = [&](TComponent& c, const XmlNode& n) {
        events.push_back("before " + c.Name + " " + n.Name());
    };
    reader.AfterLoadComponent = [&](TComponent& c, const XmlNode&) {
        events.push_back("after " + c.Name);
    };
    reader.LoadComponent(f.label);
    EXPECT_EQ(events, (std::vector<std::string>{"before Label1 Label1", "after Label1"}));

    TComponentRead read(&f.label, *reader.FindNode("Label1"));
    // The load above has already filled both properties; clearing them shows which one a single
    // ReadAttribute call sets.
    f.label.Caption = f.label.Hint = "";
    // Positions count from 0, so 1 is Hint, the second attribute.
    read.ReadAttribute(Variant(std::int32_t{1}));
    EXPECT_EQ(f.label.Hint, "h");
    read.ReadAttribute(Variant("Caption"));
    EXPECT_EQ(f.label.Caption, "c");
    read.ReadAttribute(Variant(2.5)); // neither a position nor a name
    // There are just two attributes, so position 9 is ignored without an exception, like the 2.5
    // before it.
    read.ReadAttribute(Variant(std::int32_t{9}));
    EXPECT_FALSE(reader.FindNode("Nobody"));
}

} // namespace
} // namespace vantor
