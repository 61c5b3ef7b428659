// The console in a real browser: Debian's Chromium, driven by the script
// console-browser.mjs through puppeteer-core (bash setup.sh test fetches it
// into the build tree).  This side makes the installation (accounts, runs
// committed whose approvals did not finish, to abandon and to resume),
// starts a console and a worker on it, and runs the script, which does what
// people do in the browser and writes screenshots of the pages at a phone's
// and a desktop's width.
#include "ConsoleTestSupport.h"
#include "console/ConsoleAccounts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

TEST(ConsoleInABrowser, PeopleStartFollowAndSettleRuns) {
    const std::string modules = std::string(VANTOR_E2E_DIR) + "/node_modules/puppeteer-core";
    ASSERT_TRUE(std::filesystem::exists(modules))
        << "no " << modules << ": bash setup.sh test fetches it";
    ASSERT_TRUE(std::filesystem::exists(VANTOR_CHROMIUM))
        << "no " << VANTOR_CHROMIUM << ": bash setup.sh test installs it";
    test::QueueInstallation install;
    const std::string accounts = install.dir / "console-accounts";
    const std::string password = "correct horse";
    TPasswordFile(accounts).Set("olga", TConsoleRole::Operator, password);
    TPasswordFile(accounts).Set("vera", TConsoleRole::Viewer, password);
    TPasswordFile(accounts).Set("clara", TConsoleRole::Clerk, password);
    // A run that committed its receipts and whose process went before it
    // approved them: what an operator abandons.
    std::string left;
    {
        const auto connection = install.Connect();
        TRunHistory history(*connection, "DEMO01");
        history.EnsureTables();
        left = test::AddHistoryRun(history, "C1", run_state::kCommitted, {"S001"});
        install.Execute("UPDATE DEMO01..BATCH_RUNS SET PROCESS_ID=0 WHERE RUN_KEY='" + left + "'");
    }
    // And one of the job that did the same for real: what an operator
    // resumes.
    const test::ProcessResult ran =
        test::RunProcess(install.Args({{"--job-params", test::OptionsFor({"A01"})}}));
    ASSERT_EQ(ran.status, 0) << ran.out;
    const std::string unapproved =
        install.Rows("SELECT RUN_KEY FROM DEMO01..BATCH_RUNS WHERE RUN_ID='R1'").at(0);
    install.Execute("UPDATE DEMO01..BATCH_RUNS SET STATE='committed', PROCESS_ID=0, ENDED=NULL "
                    "WHERE RUN_KEY='" +
                    unapproved + "'");
    install.Execute("UPDATE DEMO01..BATCH_RUN_DOCS SET APPROVED=NULL WHERE RUN_KEY='" + unapproved +
                    "'");
    install.Execute("UPDATE DEMO01..PURTG SET TG013='N'");
    test::ConsoleProcess console(install, accounts);
    // One death is enough for a run that crashes to end as failed.
    auto worker = install.Worker({"--max-deaths", "1"});

    const char* shotsFromEnvironment = std::getenv("VANTOR_CONSOLE_SCREENSHOTS");
    const std::string shots = shotsFromEnvironment && *shotsFromEnvironment
                                  ? std::string(shotsFromEnvironment)
                                  : std::string(install.dir / "screenshots");
    std::filesystem::create_directories(shots);
    const std::string settings = install.dir / "browser.json";
    {
        std::ofstream out(settings);
        out << "{\"url\":\"http://" << console.Host() << "/\",\"password\":\"" << password
            << "\",\"program\":\"" << VANTOR_BATCH_EXE << "\",\"registry\":\"" << install.registry
            << "\",\"browser\":\"" << VANTOR_CHROMIUM << "\",\"profile\":\""
            << std::string(install.dir / "profile") << "\",\"screenshots\":\"" << shots
            << "\",\"modules\":\"" << VANTOR_E2E_DIR << "\",\"resume\":\"" << unapproved
            << "\",\"abandon\":\"" << left << "\"}\n";
    }
    // In a process group of its own with the browser it starts: one that
    // outstays its deadline is ended with its browser.
    test::HostProcess script({VANTOR_NODE,
                              std::string(VANTOR_SOURCE_DIR) + "/tests/console/console-browser.mjs",
                              settings},
                             true);
    WaitUntil([&] { return !script.Running(); }, 50s);
    script.Signal(SIGKILL, true);
    const test::ProcessResult browsed = script.Wait();
    EXPECT_EQ(browsed.status, 0) << browsed.out << "\nconsole:\n"
                                 << console.Process().OutputSoFar() << "\nworker:\n"
                                 << worker->OutputSoFar();
    // What the browser did is in the database.
    EXPECT_EQ(install.Entry("later", "STATE, LAST_ERROR"), "cancelled|cancelled by olga (console)");
    EXPECT_EQ(install.Entry("sleep60", "STATE"), "cancelled");
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..BATCH_QUEUE WHERE RUN_ID LIKE 'B_' AND "
                           "STATE='cancelled'"),
              std::vector<std::string>{"3"});
    EXPECT_EQ(install.Rows("SELECT USER_ID FROM DEMO01..BATCH_QUEUE WHERE QUEUE_ID='WEB'"),
              std::vector<std::string>{"clara"});
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..BATCH_QUEUE WHERE RUN_ID='crash'"),
              std::vector<std::string>{"2"});
    EXPECT_EQ(install.Rows("SELECT STATE FROM DEMO01..BATCH_RUNS WHERE RUN_KEY='" + left + "'"),
              std::vector<std::string>{"abandoned"});
    EXPECT_EQ(
        install.Rows("SELECT STATE FROM DEMO01..BATCH_RUNS WHERE RUN_KEY='" + unapproved + "'"),
        std::vector<std::string>{"done"});
    worker->Signal(SIGTERM);
    worker->WaitAtMost(20s);
}

} // namespace
} // namespace vantor
