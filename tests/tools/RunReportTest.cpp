// The report of a run, as the person who checks a run reads it: a table on
// the terminal, and an HTML page that a browser shows at phone and desktop
// widths.
#include "DemoInstallation.h"
#include "HostProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vantor {
namespace {

using test::DemoInstallation;

std::vector<std::string> ReportArgs(const DemoInstallation& install,
                                    const std::vector<std::string>& more) {
    std::vector<std::string> args = {VANTOR_BATCH_EXE, "report", "VIRI01", "--queue", "Q1",
                                     "--company",      "DEMO01", "--run",  "R1",      "--registry",
                                     install.registry};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(RunReport, TableAndPageOfARun) {
    DemoInstallation install;
    const test::ProcessResult run = test::RunProcess(install.Args());
    EXPECT_EQ(run.status, 0);
    // The run lists what it created; a large one its first receipts only.
    EXPECT_EQ(run.out.rfind("Receipts created:\n   TYPE  NUMBER", 0), 0u) << run.out;

    const test::ProcessResult table = test::RunProcess(ReportArgs(install, {}));
    EXPECT_EQ(table.status, 0) << table.out;
    for (
        const char* part :
        {"VIRI01 run Q1/R1, attempt 1\n", "State:            done\n", "Refused numbers:  0\n",
         "TYPE  NUMBER       SUPPLIER                     CURRENCY  LINES   AMOUNT     TAX  "
         "TO APPROVAL  APPROVED\n",
         // The supplier by code and name; amounts with their currency's
         // decimals (two for RMB and USD, none for JPY).
         "  S001 Shanghai Fasteners Co.  RMB           2  2028.25  263.67          yes       yes\n",
         "  S002 Pacific Bearing Inc.    USD           3   536.00   69.68",
         "  S003 Osaka Wire Works        JPY           1    15000    1500",
         "  S001 Shanghai Fasteners Co.  RMB           1    72.00    0.00           no         -\n",
         // What the approved column's words mean.
         "Approved: yes = accepted by the approval service, refused = refused by it, ? = "
         "handed over and no answer recorded, - = not handed to approval.\n",
         "Result text:\n   Commits: 4 Records, RollBacks: 0 Records;"})
        EXPECT_NE(table.out.find(part), std::string::npos) << part << "\n" << table.out;

    test::TempDir dir;
    const std::string page = dir / "report.html";
    const test::ProcessResult html = test::RunProcess(ReportArgs(install, {"--html", page}));
    EXPECT_EQ(html.status, 0) << html.out;
    const std::string text = test::ReadFile(page);
    for (const char* part :
         {"<!DOCTYPE html>", "<meta charset=\"utf-8\">", "name=\"viewport\"",
          "<td data-label=\"Number\">2", "<td data-label=\"Approved\">yes</td>",
          "<td data-label=\"Supplier\">S002 Pacific Bearing Inc.</td>",
          "<td data-label=\"Amount\" class=\"num\">536.00</td>", "href=\"file:///", "Q1R1.htm\">"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    // Self-contained: nothing fetched from elsewhere.
    for (const char* outside : {"<script", "<link", "src=", "http://", "https://"})
        EXPECT_EQ(text.find(outside), std::string::npos) << outside;

    // Nothing is left to do with a done run; a rehearsal of ids that never
    // ran for real has its report too.
    EXPECT_EQ(table.out.find("Next step"), std::string::npos) << table.out;
    std::vector<std::string> rehearse = install.Args({{"--run", "R7"}});
    rehearse.push_back("--dry-run");
    EXPECT_EQ(test::RunProcess(rehearse).status, 0);
    std::vector<std::string> rehearsal = ReportArgs(install, {});
    rehearsal[8] = "R7";
    const test::ProcessResult dry = test::RunProcess(rehearsal);
    EXPECT_EQ(dry.status, 0) << dry.out;
    EXPECT_EQ(dry.out.rfind("VIRI01 run Q1/R7, attempt 1 (dry run)\n", 0), 0u) << dry.out;
    // A log that is gone is said to be.
    std::filesystem::remove(install.logs + "/Q1R1.htm");
    const test::ProcessResult gone = test::RunProcess(ReportArgs(install, {}));
    EXPECT_NE(gone.out.find("Log:              log not found at " + install.logs + "/Q1R1.htm"),
              std::string::npos)
        << gone.out;

    const test::ProcessResult none = test::RunProcess(ReportArgs(install, {"--attempt", "7"}));
    EXPECT_EQ(none.status, 4) << none.out;
    EXPECT_NE(none.out.find("no run VIRI01 Q1/R1, attempt 7"), std::string::npos) << none.out;
}

TEST(RunReport, AGuardRefusalListsItsOrderLines) {
    DemoInstallation install;
    ASSERT_EQ(test::RunProcess(install.Args()).status, 0);
    // The guard on: the same lines again under another run id are refused.
    const std::string profile = install.server + "/VantorS.ini";
    test::WriteFile(profile, test::ReadFile(profile) + "OverReceiptTolerance=0\n");
    const test::ProcessResult refused = test::RunProcess(install.Args({{"--run", "R2"}}));
    EXPECT_EQ(refused.status, 1) << refused.out;

    std::vector<std::string> args = ReportArgs(install, {});
    args[8] = "R2";
    const test::ProcessResult table = test::RunProcess(args);
    EXPECT_EQ(table.status, 0) << table.out;
    for (const char* part :
         {"Refused by the over-receipt guard:\n   ORDER LINE             SELECTION  ORDERED  "
          "RECEIVED  SELECTED  ALLOWED\n",
          "   PO01-20261201001-0001  A01           1000      1000      1000     1000\n"})
        EXPECT_NE(table.out.find(part), std::string::npos) << part << "\n" << table.out;

    test::TempDir dir;
    args.insert(args.end(), {"--html", dir / "report.html"});
    ASSERT_EQ(test::RunProcess(args).status, 0);
    EXPECT_NE(test::ReadFile(dir / "report.html")
                  .find("<td data-label=\"ORDER LINE\">PO01-20261201001-0001</td>"),
              std::string::npos);
}

TEST(RunReport, EveryTextIsEscaped) {
    DemoInstallation install;
    // A run the approval did not finish, abandoned with a reason full of markup.
    {
        test::EnvGuard kill("VANTOR_TEST_KILL_POINT", "committed");
        EXPECT_NE(test::RunProcess(install.Args()).status, 0);
    }
    // Its report says what to do next.
    const test::ProcessResult unfinished = test::RunProcess(ReportArgs(install, {}));
    EXPECT_NE(unfinished.out.find("Next step:  its approvals did not finish: hand the receipts "
                                  "over with vantor-batch resume VIRI01 --queue Q1 --company "
                                  "DEMO01 --run R1 --user admin --database DEMO01 --registry " +
                                  install.registry + ", or end"),
              std::string::npos)
        << unfinished.out;
    const test::ProcessResult abandoned = test::RunProcess(
        {VANTOR_BATCH_EXE, "abandon", "VIRI01", "--queue", "Q1", "--company", "DEMO01", "--run",
         "R1", "--registry", install.registry, "--reason", "<script>alert(1)</script> & \"more\""});
    EXPECT_EQ(abandoned.status, 0) << abandoned.out;
    test::TempDir dir;
    const std::string page = dir / "report.html";
    EXPECT_EQ(test::RunProcess(ReportArgs(install, {"--html", page})).status, 0);
    const std::string text = test::ReadFile(page);
    EXPECT_EQ(text.find("<script>"), std::string::npos);
    EXPECT_NE(text.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;more&quot;"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("class=\"state abandoned\""), std::string::npos);
}

// The page in a browser (Debian's chromium, which the test command
// installs): its receipts are in the document the browser built, and the
// screenshots at a phone's and a desktop's width are kept beside the test
// (doc/run-report.png is the desktop one).
TEST(RunReport, ABrowserShowsTheReceipts) {
    const std::string browser = "/usr/bin/chromium";
    if (!std::filesystem::exists(browser))
        GTEST_SKIP() << "no " << browser << " (bash setup.sh test installs it)";
    DemoInstallation install;
    EXPECT_EQ(test::RunProcess(install.Args()).status, 0);
    test::TempDir dir;
    const std::string page = dir / "report.html";
    ASSERT_EQ(test::RunProcess(ReportArgs(install, {"--html", page})).status, 0);
    const std::vector<std::string> headless = {
        browser,         "--headless",        "--no-sandbox",
        "--disable-gpu", "--hide-scrollbars", "--user-data-dir=" + dir / "profile"};
    std::vector<std::string> dump = headless;
    dump.push_back("--dump-dom");
    dump.push_back("file://" + page);
    const test::ProcessResult dom = test::RunProcess(dump);
    ASSERT_EQ(dom.status, 0) << dom.out;
    // The demo's four receipts, each a row of the table the browser built.
    int rows = 0;
    for (std::size_t at = 0;
         (at = dom.out.find("<td data-label=\"Number\">", at)) != std::string::npos; ++at)
        ++rows;
    EXPECT_EQ(rows, 4) << dom.out;
    EXPECT_NE(dom.out.find("<td data-label=\"Supplier\">S003 Osaka Wire Works</td>"),
              std::string::npos)
        << dom.out;
    for (const auto& [name, size] :
         {std::pair<std::string, std::string>{"phone", "390,900"}, {"desktop", "1000,700"}}) {
        std::vector<std::string> shot = headless;
        shot.push_back("--window-size=" + size);
        shot.push_back("--screenshot=" + std::filesystem::current_path().string() + "/run-report-" +
                       name + ".png");
        shot.push_back("file://" + page);
        const test::ProcessResult r = test::RunProcess(shot);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_GT(std::filesystem::file_size("run-report-" + name + ".png"), 10000u) << name;
    }
}

} // namespace
} // namespace vantor
