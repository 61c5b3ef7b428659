// The progress bar as an operator sees it: the host run under a
// pseudo-terminal, with the texts of the installation's language files.
#include "DemoInstallation.h"
#include "HostProcess.h"
#include "Terminal.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantor {
namespace {

using test::DemoInstallation;

using test::RunOnTerminal;
using test::TerminalRun;

// The last state of the bar: the text after the last carriage return of the
// line the bar ended on.
std::string LastBar(const std::string& screen) {
    // The bar redraws its line with "\r" and clears its end; the terminal
    // turns the final line feed into "\r\n".
    const std::size_t end = screen.find("\r\n");
    if (end == std::string::npos)
        return {};
    std::string line = screen.substr(0, end);
    line = line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1);
    for (std::size_t clear; (clear = line.find("\x1b[K")) != std::string::npos;)
        line.erase(clear, 3);
    return line;
}

TEST(ProgressBar, TextsFromTheLanguageFiles) {
    DemoInstallation install;
    // The approval phase's start sets the title and line from CaptionT and
    // LblT; showing the window then applies its file, whose root caption and
    // Label1 caption win.
    std::filesystem::create_directories(install.client + "/MultiLanguage/ENG");
    test::WriteFile(install.client + "/MultiLanguage/ENG/TfrmStatus.Lng",
                    "<TfrmStatus Caption=\"Receipts\"><Label1 Caption=\"being approved\"/>"
                    "<CaptionT Msg=\"Approval\"/><LblT Msg=\"Approving\"/></TfrmStatus>");
    const TerminalRun run = RunOnTerminal(install.Args(), 80, {{"LC_ALL", "C"}});
    EXPECT_EQ(run.status, 0) << run.screen;
    const std::string bar = LastBar(run.screen);
    EXPECT_EQ(bar.rfind("Receipts being approved [", 0), 0u) << run.screen;
    EXPECT_NE(bar.find("] 100%"), std::string::npos) << bar;
    EXPECT_LT(bar.size(), 80u);
}

// What the terminal shows of each redraw: the texts between carriage
// returns, cleared ends taken out.
std::vector<std::string> Redraws(const std::string& screen) {
    std::vector<std::string> drawn;
    std::string line;
    for (std::size_t i = 0; i <= screen.size(); ++i) {
        if (i == screen.size() || screen[i] == '\r' || screen[i] == '\n') {
            for (std::size_t clear; (clear = line.find("\x1b[K")) != std::string::npos;)
                line.erase(clear, 3);
            drawn.push_back(line);
            line.clear();
        } else {
            line += screen[i];
        }
    }
    return drawn;
}

TEST(ProgressBar, TheWorkLineWhileReceiptsAreMade) {
    // A line of receipts and lines done while the job works, fitted to a
    // narrow terminal, and wiped before the approval bar draws.
    DemoInstallation install;
    const TerminalRun run = RunOnTerminal(install.Args(), 40, {{"LC_ALL", "C"}});
    EXPECT_EQ(run.status, 0) << run.screen;
    const std::vector<std::string> drawn = Redraws(run.screen);
    const auto first =
        std::find(drawn.begin(), drawn.end(), "VIRI01: receipts 0/4, lines 0/7 (0%)");
    const auto last =
        std::find(drawn.begin(), drawn.end(), "VIRI01: receipts 4/4, lines 7/7 (100%)");
    ASSERT_NE(first, drawn.end()) << run.screen;
    ASSERT_NE(last, drawn.end()) << run.screen;
    EXPECT_LT(first, last);
    // Wiped: an empty redraw, and then the approval bar.
    ASSERT_LT(last + 2, drawn.end());
    EXPECT_EQ(*(last + 1), "") << run.screen;
    EXPECT_NE((last + 2)->find("]   0%"), std::string::npos) << run.screen;
    for (const std::string& line : drawn) {
        if (line.rfind("VIRI01: ", 0) == 0) {
            EXPECT_LT(line.size(), 40u) << line;
        }
    }

    // Not on a terminal, and not with --json: no line.
    const test::ProcessResult piped = test::RunProcess(install.Args({{"--run", "R2"}}));
    EXPECT_EQ(piped.out.find("receipts 0/"), std::string::npos) << piped.out;
    std::vector<std::string> json = install.Args({{"--run", "R3"}});
    json.push_back("--json");
    const TerminalRun quiet = RunOnTerminal(json, 80, {{"LC_ALL", "C"}});
    EXPECT_EQ(quiet.status, 0) << quiet.screen;
    EXPECT_EQ(quiet.screen.find("receipts 0/"), std::string::npos) << quiet.screen;
}

TEST(ProgressBar, TheDemoPacksInEnglishAndChinese) {
    const struct {
        const char* locale;
        std::string bar;
    } cases[] = {
        {"C", "Approval progress Approval processing-[Q1] ["},
        {"zh_CN.UTF-8", "审核作业进度显示 审核作业处理进度-[Q1] ["},
        {"zh_TW.BIG5", ConvertCharset("審核作業進度顯示 審核作業處理進度-[Q1] [", "UTF-8", "BIG5")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        DemoInstallation install;
        std::filesystem::copy(std::string(VANTOR_SOURCE_DIR) + "/demo/MultiLanguage",
                              install.client + "/MultiLanguage",
                              std::filesystem::copy_options::recursive);
        const TerminalRun run = RunOnTerminal(
            install.Args(), 120, {{"LC_ALL", c.locale}, {"LOCPATH", VANTOR_LOCALE_DIR}});
        EXPECT_EQ(run.status, 0) << run.screen;
        EXPECT_EQ(LastBar(run.screen).rfind(c.bar, 0), 0u) << run.screen;
    }
}

TEST(ProgressBar, TraditionalInstallationsConvertTheSimplifiedDefaults) {
    // No language file for the window: its simplified defaults, converted
    // into Taiwan's characters (審核, not the general traditional 審覈).
    DemoInstallation install;
    test::WriteFile(install.client + "/VantorC.ini", "[CodePage]\nUICodePage=950\n");
    const TerminalRun run = RunOnTerminal(
        install.Args(), 120, {{"LC_ALL", "zh_TW.BIG5"}, {"LOCPATH", VANTOR_LOCALE_DIR}});
    EXPECT_EQ(run.status, 0) << run.screen;
    EXPECT_EQ(
        LastBar(run.screen)
            .rfind(ConvertCharset("審核作業進度顯示 審核作業處理進度-[Q1] [", "UTF-8", "BIG5"), 0),
        0u)
        << run.screen;

    // Without the translation library the progress window, and so the run,
    // cannot be made.
    test::TempDir modules;
    std::filesystem::copy_file(std::string(VANTOR_MODULE_DIR) + "/VIRI01S.so",
                               modules / "VIRI01S.so");
    const test::ProcessResult r =
        test::RunProcess(install.Args({{"--modules", modules.Path()}, {"--run", "R2"}}));
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("Load Library libRovovovide.so Error!"), std::string::npos) << r.out;
}

// scramble-password and console passwd at a terminal ask twice and show
// nothing of what is typed; two different answers do nothing.  Piped,
// scramble-password reads one line.
TEST(Terminal, PasswordsAreAskedTwiceWithoutEcho) {
    const test::TempDir dir;
    const std::string accounts = dir / "console-accounts";
    const std::vector<std::vector<std::string>> commands = {
        {VANTOR_BATCH_EXE, "scramble-password"},
        {VANTOR_BATCH_EXE, "console", "passwd", "olga", "--accounts", accounts}};
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[1]);
        const TerminalRun same =
            RunOnTerminal(args, 80, {{"LC_ALL", "C"}},
                          {{"Password: ", "Sesame-4711\n"}, {"Again: ", "Sesame-4711\n"}});
        EXPECT_EQ(same.status, 0) << same.screen;
        EXPECT_EQ(same.screen.find("Sesame"), std::string::npos) << same.screen;
        const TerminalRun differ =
            RunOnTerminal(args, 80, {{"LC_ALL", "C"}},
                          {{"Password: ", "one-one-one\n"}, {"Again: ", "two-two-two\n"}});
        // What was typed will not do: a usage error, as the table of exit
        // statuses has it.
        EXPECT_EQ(differ.status, 2) << differ.screen;
        EXPECT_NE(differ.screen.find("the two passwords differ"), std::string::npos)
            << differ.screen;
        if (args[1] == "scramble-password") {
            const test::ProcessResult piped = test::RunProcess(
                {"/bin/sh", "-c",
                 "printf 'Sesame-4711\\n' | " VANTOR_BATCH_EXE " scramble-password"});
            ASSERT_EQ(piped.status, 0) << piped.out;
            EXPECT_NE(same.screen.find(piped.out.substr(0, piped.out.find('\n'))),
                      std::string::npos)
                << same.screen;
        }
    }
    // The password typed is the account's.
    EXPECT_NE(test::ReadFile(accounts).find("olga:viewer:$argon2id$"), std::string::npos);
}

} // namespace
} // namespace vantor
