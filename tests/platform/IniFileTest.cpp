/*
 * Reads ini text by the rules of Windows profile files and returns strings, integers or a whole
 * section. The text comes from memory or from a file, and a lookup that finds nothing returns the
 * caller's default.
 */
#include "platform/IniFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

// Nearly every line sets up one rule checked below, so changing one may silently drop a case:
// stray blanks, quotes, a repeated key, a repeated section, a line without an equals sign.
const char* const kIni = "; leading comment\r\n"
                         "ignored=before any section\r\n"
                         "[DBE Setting]\r\n"
                         "  MainUserName  =  admin  \r\n"
                         "MainDBName=\"Quoted Name\"\r\n"
                         "Single='x'\r\n"
                         "Half=\"open\r\n"
                         "mainusername=second wins not\r\n"
                         ";MainAlias=commented\r\n"
                         "Timeout=45\r\n"
                         "BadNumber=4x\r\n"
                         "Empty=\r\n"
                         "[ dbe setting ]\r\n"
                         "MainAlias=from a repeated section\r\n"
                         "[WorkDLLPath]\r\n"
                         "B=/b\r\n"
                         "A = /a \r\n"
                         "no equals sign\r\n";

TEST(IniFile, WindowsProfileRules) {
    IniFile ini = IniFile::FromText(kIni);
    // Of two equal keys the first wins, so MainUserName is "admin". Only the first of two equal
    // sections is searched, so MainAlias gives the default. A lone opening quote stays, and a key
    // present with no value gives "" rather than the default.
    const struct {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"DBE Setting", "MainUserName", "admin"},
        {"dbe setting", "MAINUSERNAME", "admin"},
        {"DBE Setting", "MainDBName", "Quoted Name"},
        {"DBE Setting", "Single", "x"},
        {"DBE Setting", "Half", "\"open"},
        {"DBE Setting", "MainAlias", "default"},
        {"DBE Setting", "Empty", ""},
        {"DBE Setting", "Missing", "default"},
        {"No Section", "MainUserName", "default"},
        {"", "ignored", "default"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "default"), c.expected)
            << c.section << "/" << c.key;
    EXPECT_EQ(ini.ReadInteger("DBE Setting", "Timeout", 300), 45);
    // "4x" is not read as 4: a value that is not wholly a number gives the default.
    EXPECT_EQ(ini.ReadInteger("DBE Setting", "BadNumber", 300), 300);
    EXPECT_EQ(ini.ReadInteger("DBE Setting", "Missing", 300), 300);
    // Entries keep the file's order with blanks trimmed around key and value, and the line without
    // an equals sign is left out.
    EXPECT_EQ(ini.ReadSectionValues("workdllpath"), (std::vector<std::string>{"B=/b", "A=/a"}));
    EXPECT_TRUE(ini.ReadSectionValues("Missing").empty());
}

TEST(IniFile, MissingFileGivesDefaults) {
    test::TempDir dir;
    IniFile missing(dir / "none.ini");
    EXPECT_EQ(missing.ReadString("A", "B", "d"), "d");
    // Unless the byte-order mark is skipped, "[A]" would not start its line and the section would
    // be missed.
    test::WriteFile(dir / "bom.ini", "\xEF\xBB\xBF[A]\nB=c\n");
    EXPECT_EQ(IniFile(dir / "bom.ini").ReadString("A", "B", "d"), "c");
}

} // namespace
} // namespace vantor
