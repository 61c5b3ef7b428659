#include "lang/LanguageController.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(LanguageFiles, FoldersAndMessages) {
    test::ScopedLocale c("C"); // code page 437: language folder ENG
    EXPECT_EQ(CodePageToLangName("936"), "CHS");
    EXPECT_EQ(CodePageToLangName("950"), "CHT");
    EXPECT_EQ(CodePageToLangName("437"), "ENG");
    EXPECT_EQ(CodePageToLangName("65001"), "");

    test::TempDir dir;
    test::VantorRegistry registry(dir, "\"ServerPath\"=\"" + dir.Path() +
                                           "/srv\"\r\n\"ClientPath\"=\"" + dir.Path() +
                                           "/cli\"\r\n");
    EXPECT_EQ(GetServerLangFolder(), ""); // not on disk yet
    std::filesystem::create_directories(dir / "srv/MultiLanguage/ENG");
    std::filesystem::create_directories(dir / "cli/MultiLanguage/CHT");
    test::WriteFile(dir / "cli/VantorC.ini", "[CodePage]\nUICodePage=950\n");
    EXPECT_EQ(GetServerLangFolder(), dir / "srv/MultiLanguage/ENG/");
    EXPECT_EQ(GetLangFolder(TDesignType::dtServer), dir / "srv/MultiLanguage/ENG/");
    EXPECT_EQ(GetLangFolder(TDesignType::dtClient), dir / "cli/MultiLanguage/CHT/");

    test::WriteFile(dir / "srv/MultiLanguage/ENG/TdmBatch.Lng",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><TdmBatch><x><sNoValidInfo "
                    "Msg=\"No rows!\"/></x><sNoValidInfo Msg=\"second\"/><CaptionB Msg=\"\"/>"
                    "<LblB/></TdmBatch>");
    const struct {
        const char* key;
        const char* expected;
    } cases[] = {{"sNoValidInfo", "No rows!"},
                 {"CaptionB", ""},
                 {"LblB", "dflt"},
                 {"Missing", "dflt"},
                 {"bad key", "dflt"}};
    for (const auto& c : cases)
        EXPECT_EQ(GetLangMsg(TDesignType::dtServer, "TdmBatch", c.key, "dflt"), c.expected)
            << c.key;
    EXPECT_EQ(GetLangMsg(TDesignType::dtServer, "NoForm", "sNoValidInfo", "dflt"), "dflt");
    test::WriteFile(dir / "srv/MultiLanguage/ENG/Broken.Lng", "<TdmBatch><open></TdmBatch>");
    EXPECT_EQ(GetLangMsg(TDesignType::dtServer, "Broken", "open", "dflt"), "dflt");
}

} // namespace
} // namespace vantor
