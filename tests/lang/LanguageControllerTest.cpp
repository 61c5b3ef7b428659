/*
 * Checks where language files are looked for, how single messages are read from them, and how
 * TQvLangController opens and closes its source. The folder comes from a code page: the server
 * side uses the system's, the client side the UICodePage in its ini file. The message functions
 * fall back to the caller's default when a file is absent or unreadable, whereas the controller
 * throws LanguageControllerError. Its reader is available only while it is active, and changing
 * the source closes it.
 */
#include "lang/LanguageController.h"
#include "TestSupport.h"
#include "platform/Text.h"
#include "platform/components/Form.h"
#include "platform/components/Label.h"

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
    // The path is known from the registry, but a folder that does not exist is reported as empty.
    EXPECT_EQ(GetServerLangFolder(), ""); // not on disk yet
    std::filesystem::create_directories(dir / "srv/MultiLanguage/ENG");
    std::filesystem::create_directories(dir / "cli/MultiLanguage/CHT");
    test::WriteFile(dir / "cli/VantorC.ini", "[CodePage]\nUICodePage=950\n");
    // With both sides installed the results differ: 437 from the system leads to ENG on the
    // server, 950 from the ini file to CHT on the client. The trailing slash belongs to the
    // result, so a file name can be appended directly.
    EXPECT_EQ(GetServerLangFolder(), dir / "srv/MultiLanguage/ENG/");
    EXPECT_EQ(GetLangFolder(TDesignType::dtServer), dir / "srv/MultiLanguage/ENG/");
    EXPECT_EQ(GetLangFolder(TDesignType::dtClient), dir / "cli/MultiLanguage/CHT/");

    // The same key appears twice, first inside another element. The search goes through all levels
    // in document order, so the nested one wins with No rows!.
    test::WriteFile(dir / "srv/MultiLanguage/ENG/TdmBatch.Lng",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><TdmBatch><x><sNoValidInfo "
                    "Msg=\"No rows!\"/></x><sNoValidInfo Msg=\"second\"/><CaptionB Msg=\"\"/>"
                    "<LblB/></TdmBatch>");
    // An empty Msg is a valid translation and is returned as such. The default is used when the
    // attribute or the element is missing, and also for a key with a blank, which cannot be an
    // element name.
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
    // A file that does not parse behaves like a missing one: the default comes back and no
    // exception reaches the caller.
    test::WriteFile(dir / "srv/MultiLanguage/ENG/Broken.Lng", "<TdmBatch><open></TdmBatch>");
    EXPECT_EQ(GetLangMsg(TDesignType::dtServer, "Broken", "open", "dflt"), "dflt");
}

TEST(LanguageController, FilesStatesAndErrors) {
    test::TempDir dir;
    test::VantorRegistry registry(dir, "\"ClientPath\"=\"" + dir.Path() + "/cli\"\r\n");
    test::WriteFile(dir / "cli/VantorC.ini", "[CodePage]\nUICodePage=950\n");
    std::filesystem::create_directories(dir / "cli/MultiLanguage/CHT");
    const std::string file = dir / "cli/MultiLanguage/CHT/TfrmStatus.Lng";
    test::WriteFile(
        file, "<TfrmStatus Caption=\"T\"><CaptionB Msg=\"\"/><Label1 Caption=\"L\"/></TfrmStatus>");

    TForm form;
    TQvLangController& controller = Own<TQvLangController>(form);
    int opened = 0, closed = 0;
    controller.AfterOpen = [&](TLanguageController&) { ++opened; };
    controller.AfterClose = [&](TLanguageController&) { ++closed; };
    EXPECT_EQ(controller.DesignType, TDesignType::dtClient);
    controller.SetLangPackageName("TfrmStatus");
    // The package name alone yields the full path: client folder, name and the extension .Lng.
    EXPECT_EQ(controller.FileName(), file);
    controller.SetActive(true);
    EXPECT_TRUE(controller.GetActive());
    EXPECT_EQ(opened, 1);
    controller.SetLangPackageName("TfrmStatus"); // the same name: stays open
    EXPECT_TRUE(controller.GetActive());
    EXPECT_EQ(ReadLangMsg(file, "CaptionB", "dflt"), ""); // empty, not the default

    // The exclusion list takes effect without reopening.
    TLabel& label = Own<TLabel>(form);
    label.Name = "Label1";
    // The name differs in case from the component's and still excludes it. The form's own caption
    // is applied regardless, since the root element is not on the list.
    controller.ExcludeControls.SetText("label1");
    controller.GetReader().LoadComponent(form);
    EXPECT_EQ(label.Caption, "");
    EXPECT_EQ(form.Caption, "T");
    controller.ExcludeControls.Clear();
    controller.GetReader().LoadComponent(form);
    EXPECT_EQ(label.Caption, "L");

    // Text instead of a file; any change closes.
    controller.XmlLines.SetText("<r Caption=\"from text\"/>");
    EXPECT_FALSE(controller.GetActive());
    EXPECT_EQ(controller.FileName(), "");
    controller.SetActive(true);
    controller.GetReader().LoadComponent(form);
    EXPECT_EQ(form.Caption, "from text");
    EXPECT_GE(closed, 1);

    // Errors.
    controller.XmlLines.Clear();
    // With the text cleared and no file name left there is nothing to open, which is an error and
    // not an empty package.
    try {
        controller.SetActive(true);
        ADD_FAILURE() << "opened without a file";
    } catch (const LanguageControllerError& e) {
        EXPECT_STREQ(e.what(), "Cannot Find File !");
    }
    test::WriteFile(dir / "broken.Lng", "<r><open></r>");
    controller.SetFileName(dir / "broken.Lng");
    EXPECT_THROW(controller.SetActive(true), LanguageControllerError);
    // A failed opening leaves the controller inactive, so GetReader has to throw instead of
    // handing out a reader for the earlier source.
    EXPECT_FALSE(controller.GetActive());
    try {
        controller.GetReader();
        ADD_FAILURE();
    } catch (const LanguageControllerError& e) {
        EXPECT_STREQ(e.what(), "No active LanguageController!");
    }
    // XML does not allow an external entity inside an attribute value. Refusing the file and
    // loading it without the entity are both accepted, hence the empty catch; what counts is that
    // no content of the named file ends up in the caption.
    test::WriteFile(dir / "entity.Lng",
                    "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r Caption=\"&x;\"/>");
    controller.SetFileName(dir / "entity.Lng");
    try {
        controller.SetActive(true);
        controller.GetReader().LoadComponent(form);
    } catch (const LanguageControllerError&) {
    }
    EXPECT_EQ(form.Caption.find("root:"), std::string::npos) << form.Caption;

    // A file far beyond any language file is refused before it is read.
    test::WriteFile(dir / "huge.Lng", "");
    std::filesystem::resize_file(dir / "huge.Lng", 65u << 20);
    controller.SetFileName(dir / "huge.Lng");
    EXPECT_THROW(controller.SetActive(true), LanguageControllerError);
    // The size limit holds for single messages too, but here it leads to the default and not to an
    // exception.
    EXPECT_EQ(ReadLangMsg(dir / "huge.Lng", "Key", "dflt"), "dflt");

    // A code page without a language: the bare file name.
    test::WriteFile(dir / "cli/VantorC.ini", "[CodePage]\nUICodePage=1252\n");
    // The ini file was rewritten while the controller existed, and the new code page still takes
    // effect: it is read when the name is set. 1252 has no language folder, so no path is put in
    // front.
    controller.SetLangPackageName("TQVForm");
    EXPECT_EQ(controller.FileName(), "TQVForm.Lng");
}

TEST(LanguageController, ActiveFromAFormResourceWaitsForLoaded) {
    TForm form;
    // Loading starts before the controller is created, so it belongs to a form that is still being
    // read.
    form.BeginLoading();
    TQvLangController& controller = Own<TQvLangController>(form);
    controller.XmlLines.SetText("<r/>"); // ignored while loading
    // While loading, the value is only remembered in StreamedActive, because properties the
    // opening depends on may still follow. EndLoading then opens the source, here the text in
    // XmlLines, as no file is named.
    controller.SetPropValue("Active", Variant(true));
    EXPECT_FALSE(controller.GetActive());
    EXPECT_TRUE(controller.StreamedActive);
    form.EndLoading();
    EXPECT_TRUE(controller.GetActive());
}

TEST(LanguageFiles, Gb2312FilesHoldingGbkCharacters) {
    test::TempDir dir;
    // "镕" is in GBK but not in GB2312: files declared GB2312 often hold it.
    const std::string gbk = ConvertCharset("<r><Key Msg=\"朱镕基\"/></r>", "UTF-8", "GBK");
    test::WriteFile(dir / "m.Lng", "<?xml version=\"1.0\" encoding=\"gb2312\"?>" + gbk);
    EXPECT_EQ(ReadLangMsg(dir / "m.Lng", "Key", "dflt"), "朱镕基");
}

} // namespace
} // namespace vantor
