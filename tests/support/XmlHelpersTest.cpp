/*
 * Exercises the XML helpers on job option text, on malformed input and on documents that declare
 * entities. The selection cases flatten each result through Names and compare it with a literal
 * list, so order, element names and absent attributes are checked together.
 */
#include "support/XmlHelpers.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

// An absent result and an empty one both give an empty list here, so a test that must tell them
// apart checks the optional itself.
std::vector<std::string> Names(const std::optional<XmlNodeList>& nodes) {
    std::vector<std::string> names;
    for (int i = 0; nodes && i < nodes->Count(); ++i)
        names.push_back(nodes->Item(i).Name() + "=" +
                        nodes->Item(i).Attribute("value").value_or("-"));
    return names;
}

TEST(XmlHelpers, SelectChildNodes) {
    const std::string options = R"(<?xml version="1.0" encoding="GBK"?>
<callvelmorerpwork>
  <option><v value="A01"/><v value="B'7"/><v value="中"/></option>
  <other><option><v value="no"/></option></other>
  <option><v value="C"/><v/><v value="E"/></option>
</callvelmorerpwork>)";
    // The children of both matching options come back as one list in document order; the option
    // under other is not a child of the root element, so its "no" stays out.
    EXPECT_EQ(Names(SelectChildNodes(options, "//callvelmorerpwork/option")),
              (std::vector<std::string>{"v=A01", "v=B'7", "v=中", "v=C", "v=-", "v=E"}));
    EXPECT_EQ(Names(SelectChildNodes("<a><b/><c><d/></c></a>", "//")),
              (std::vector<std::string>{"a=-", "b=-", "c=-", "d=-"}));
    // A valid path that matches nothing gives a present list of zero nodes, unlike text that does
    // not parse.
    auto none = SelectChildNodes("<a><b/></a>", "//nothing");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Count(), 0);
    for (const char* bad : {"", "not xml", "<a><b></a>"})
        EXPECT_FALSE(SelectChildNodes(bad, "//a")) << bad;
    EXPECT_FALSE(SelectChildNodes("<a/>", "//a[")); // invalid path
}

TEST(XmlHelpers, EntitiesAndExternalReferencesAreNotLoaded) {
    const std::string bomb = R"(<?xml version="1.0"?>
<!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
<!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">]>
<a><b value="&lol4;"/></a>)";
    // "/a" yields the children of a, hence the single b; a refused document is accepted too.
    auto nodes = SelectChildNodes(bomb, "/a");
    if (nodes) {
        ASSERT_EQ(nodes->Count(), 1);
        EXPECT_LT(nodes->Item(0).Attribute("value").value_or("").size(), 100000u);
    }
    const std::string external = R"(<?xml version="1.0"?>
<!DOCTYPE a [<!ENTITY x SYSTEM "file:///etc/passwd">]><a><b value="&x;"/></a>)";
    auto ext = SelectChildNodes(external, "/a");
    if (ext && ext->Count() == 1) {
        EXPECT_EQ(ext->Item(0).Attribute("value").value_or("").find("root:"), std::string::npos);
    }
    auto doc = LoadXmlText("<a/>");
    EXPECT_TRUE(doc->HasRoot());
    EXPECT_FALSE(NewXmlDocument()->HasRoot());
    // Malformed text still yields a document to dereference, with the failure held in a nonzero
    // ErrorCode.
    EXPECT_NE(LoadXmlText("<a><b></a>")->ErrorCode(), 0);
}

} // namespace
} // namespace vantor
