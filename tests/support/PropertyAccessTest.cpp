/*
 * Sets and reads component properties by name, including dotted paths into nested objects, and
 * checks the ownership rules of the components themselves. Values arrive as text or numbers and
 * are converted to the kind of the property, then checked both in the field and through the text
 * getter. The later checks in the first test rely on values set by the earlier ones.
 */
#include "support/PropertyAccess.h"

#include "platform/Errors.h"

#include "platform/components/ComboBox.h"
#include "platform/components/Component.h"
#include "platform/components/Form.h"
#include "platform/components/Label.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(PropertyAccess, PathsKindsAndIdentifiers) {
    TForm form;
    TLabel& label = Own<TLabel>(form);
    TComboBox& combo = Own<TComboBox>(form);
    EXPECT_TRUE(TrySetPropertyPath(&label, "Font.Name", Variant("SimSun")));
    EXPECT_EQ(label.Font.Name, "SimSun");
    // Colours by identifier or by number; read back by identifier.
    EXPECT_TRUE(TrySetPropertyPath(&label, "Color", Variant("clRed")));
    EXPECT_EQ(label.Color, clRed);
    EXPECT_EQ(GetStrProperty(&label, "Color"), "clRed");
    EXPECT_TRUE(TrySetPropertyPath(&label, "Font.Color", Variant(std::int32_t{0x123456})));
    EXPECT_EQ(label.Font.Color, 0x123456);
    // Text made of digits is read as a number, not looked up as a colour identifier.
    EXPECT_TRUE(TrySetPropertyPath(&label, "Color", Variant("255")));
    EXPECT_EQ(label.Color, 255);
    // Enumerations and sets by their text, blanks trimmed.
    EXPECT_TRUE(TrySetPropertyPath(&label, "Alignment", Variant("  taCenter ")));
    EXPECT_EQ(label.Alignment, 2);
    EXPECT_TRUE(TrySetPropertyPath(&label, "Font.Style", Variant(" [fsBold, fsItalic] ")));
    // Reading gives the set in one fixed spelling, without the blanks of the text that set it.
    EXPECT_EQ(GetStrProperty(&label.Font, "Style"), "[fsBold,fsItalic]");
    EXPECT_TRUE(TrySetPropertyPath(&form, "BorderStyle", Variant(std::int32_t{3})));
    EXPECT_EQ(GetStrProperty(&form, "BorderStyle"), "bsDialog");

    // Failures leave the property as it was.
    const struct {
        TPersistent* target;
        const char* path;
        Variant value;
        bool result;
    } cases[] = {
        {&label, "NoSuch.Name", Variant("x"), false},  // first part is not a property
        {&label, "Caption.Name", Variant("x"), false}, // not an object property
        {&label, "Alignment", Variant("taNowhere"), false},
        {&label, "Left", Variant("ten"), false},
        {&label, "Font.Style", Variant("[fsWide]"), false},
        {&label, "NoSuchProperty", Variant("x"), true}, // nothing to set, no error
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrySetPropertyPath(c.target, c.path, c.value), c.result) << c.path;
    // These are the values from before the failed calls: taCenter is 2, Left was never set, and
    // 0b11 is fsBold with fsItalic.
    EXPECT_EQ(label.Alignment, 2);
    EXPECT_EQ(label.Left, 0);
    EXPECT_EQ(label.Font.StyleBits, 0b11u);
    // The same path only returned false above; without "Try" the failure is raised.
    EXPECT_THROW(SetPropertyPath(&label, "Caption.Name", Variant("x")), Exception);

    // The result is the address of the member itself, so changes through it reach the combo box.
    EXPECT_EQ(GetObjectProperty(&combo, "Items"), &combo.Items);
    EXPECT_EQ(GetObjectProperty(&combo, "Text"), nullptr);
    EXPECT_EQ(GetStrProperty(nullptr, "Caption"), "");
    EXPECT_EQ(GetStrProperty(&label, ""), "");
    SetStrProperty(&combo, "ImeName", "Chinese (PRC)");
    EXPECT_EQ(combo.ImeName, "Chinese (PRC)");
    SetStrProperty(&label, "ImeName", "x"); // a label has none: nothing happens
}

TEST(PropertyAccess, AttributeText) {
    auto doc = XmlDocument::Parse("<a x=\"1\"><b/></a>");
    const XmlNode root = *doc->Root();
    EXPECT_EQ(GetAttributeText(root), "");
    EXPECT_EQ(GetAttributeText(*root.AttributeNode("x")), "1");
}

TEST(Components, OwnersFreeAndForgetTheirComponents) {
    // Lives outside the block below because the destructors write to it while the form is going
    // away.
    int freed = 0;
    struct Counted : TComponent {
        int* counter;
        Counted(TComponent* owner, int* c) : TComponent(owner), counter(c) {}
        ~Counted() override { ++*counter; }
    };
    {
        TForm form;
        TLabel& first = Own<TLabel>(form);
        first.Name = "Label1";
        Counted& child = Own<Counted>(form, &freed);
        // Owned by child, not by the form, so the form counts two components: the label and child.
        Own<Counted>(child, &freed);
        EXPECT_EQ(form.ComponentCount(), 2);
        EXPECT_EQ(&form.Components(0), &first);
        EXPECT_EQ(form.FindComponent("label1"), &first);
        // Counted supplies no class name of its own, so the inherited one is reported.
        EXPECT_EQ(std::string(form.Components(1).ClassName()), "TComponent");
        EXPECT_TRUE(first.InheritsFrom("TControl"));
        EXPECT_FALSE(first.InheritsFrom("TForm"));
    }
    // Freeing the form frees child, and child in turn frees the component it owns: one step each.
    EXPECT_EQ(freed, 2);
}

} // namespace
} // namespace vantor
