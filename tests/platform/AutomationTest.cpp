/*
 * Turns automation class names into objects and calls methods on them. A name is answered either
 * by a factory registered in the process for a scope or by a plugin library described in a
 * registry file, which VANTOR_REGISTRY points to and which must be set before the lookup. Both
 * kinds are driven through CreateOleObject and OleCall, and failures arrive as EOleError. Message
 * boxes are covered as well, answered by a scoped handler or by a default.
 */
#include "platform/Automation.h"
#include "TestSupport.h"
#include "platform/MessageBox.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

class Fake : public AutomationObject {
public:
    Variant Invoke(const std::string& method, const std::vector<Variant*>&) override {
        return Variant("fake " + method);
    }
};

TEST(Automation, InProcessClassesComeFirstAndNest) {
    EXPECT_THROW(CreateOleObject("Test.Fake"), EOleError);
    {
        // The name is matched without regard to case: registered as "Test.Fake", found as
        // "test.fake".
        ScopedOleClass fake("Test.Fake", [] { return std::make_shared<Fake>(); });
        Variant object = CreateOleObject("test.fake");
        EXPECT_EQ(OleCall(object, "Run").ToText(), "fake Run");
        {
            // The inner registration hides the outer one. Its factory yields a null object, which
            // raises EOleError instead of falling back to the outer factory; when the scope ends
            // the outer one answers again.
            ScopedOleClass failing("Test.Fake", [] { return std::shared_ptr<AutomationObject>(); });
            EXPECT_THROW(CreateOleObject("Test.Fake"), EOleError);
        }
        EXPECT_NO_THROW(CreateOleObject("Test.Fake"));
    }
    EXPECT_THROW(OleCall(Variant(), "Run"), EOleError);
}

TEST(Automation, PluginFromTheRegistryFile) {
    test::TempDir dir;
    // One usable class, one whose factory is absent from a real library, and one whose library
    // file does not exist.
    test::WriteFile(dir / "registry.reg",
                    std::string("Windows Registry Editor Version 5.00\n\n"
                                "[HKEY_CLASSES_ROOT\\Test.Echo]\n\"Library\"=\"") +
                        TEST_AUTOMATION_PLUGIN +
                        "\"\n\"Factory\"=\"CreateEcho\"\n\n"
                        "[HKEY_CLASSES_ROOT\\Test.NoEntry]\n\"Library\"=\"" +
                        TEST_AUTOMATION_PLUGIN +
                        "\"\n\"Factory\"=\"Missing\"\n\n"
                        "[HKEY_CLASSES_ROOT\\Test.NoFile]\n\"Library\"=\"/no/such.so\"\n"
                        "\"Factory\"=\"CreateEcho\"\n");
    test::EnvGuard env("VANTOR_REGISTRY", dir / "registry.reg");
    Variant echo = CreateOleObject("Test.Echo");
    Variant word = "ab";
    EXPECT_EQ(OleCall(echo, "Echo", {&word}).ToText(), "ab");
    // Arguments travel as pointers, so the method can change the caller's variable: "ab" becomes
    // "abab".
    OleCall(echo, "Twice", {&word});
    EXPECT_EQ(word.ToText(), "abab");
    try {
        OleCall(echo, "Fail");
        ADD_FAILURE();
    } catch (const EOleError& e) {
        EXPECT_STREQ(e.what(), "echo failed on purpose");
    }
    EXPECT_THROW(OleCall(echo, "Nope"), EOleError);
    for (const char* broken : {"Test.NoEntry", "Test.NoFile", "Test.Unknown"})
        EXPECT_THROW(CreateOleObject(broken), EOleError) << broken;
    Variant copy = echo; // reference-counted: the library stays while objects live
    echo = Variant();
    EXPECT_EQ(OleCall(copy, "Echo", {&word}).ToText(), "abab");
}

TEST(MessageBox, InstalledHandlerAnswers) {
    std::vector<std::string> seen;
    {
        ScopedPromptHandler handler(
            [&](const std::string& text, const std::string& caption, MsgButtons) {
                seen.push_back(caption + ":" + text);
                return MsgResult::Retry;
            });
        EXPECT_EQ(ShowMessageBox("hello", "Title", MsgButtons::AbortRetryIgnore), MsgResult::Retry);
    }
    EXPECT_EQ(seen, std::vector<std::string>{"Title:hello"});
    // Without a terminal the safe defaults are taken.
    EXPECT_EQ(ShowMessageBox("x", "", MsgButtons::AbortRetryIgnore), MsgResult::Abort);
    // The default depends on the buttons offered.
    EXPECT_EQ(ShowMessageBox("x", "", MsgButtons::YesNo), MsgResult::No);
    EXPECT_EQ(ShowMessageBox("x"), MsgResult::Ok);
}

} // namespace
} // namespace vantor
