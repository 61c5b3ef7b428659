// The purchase-receipt job run as operators run it: the real host program,
// the real module and service plug-ins, on a demo installation made in a
// temporary folder.  Bad requests must be refused before anything is
// written; a killed run leaves all of its receipts or none, and a complete
// log or none.
#include "DemoInstallation.h"
#include "HostProcess.h"
#include "data/QvADO.h"
#include "support/Password.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>

namespace vantor {
namespace {

namespace fs = std::filesystem;
using test::DemoInstallation;

TEST(RunSafety, BadRequestsAreRefusedBeforeAnythingIsWritten) {
    const std::string huge(100 * 1024, 'Q');
    const struct {
        const char* name;
        std::map<std::string, std::string> changes;
        std::string batchId;
        int status;
        std::string message;
        // Changes the installation before the run.
        std::function<void(DemoInstallation&)> prepare;
        // The run got as far as its log (which then tells the failure).
        bool logged = false;
    } cases[] = {
        {"empty company", {{"--company", ""}}, "VIRI01", 1, "No CompanyID !!", nullptr},
        {"company with a dash",
         {{"--company", "A-B"}},
         "VIRI01",
         1,
         "无法启动后端柜台(Counter)",
         nullptr},
        {"company as a path",
         {{"--company", "../DEMO01"}},
         "VIRI01",
         1,
         "无法启动后端柜台(Counter): \"../DEMO01\" is not a plain database name",
         nullptr},
        {"empty database", {{"--database", ""}}, "VIRI01", 1, "No Connection !!", nullptr},
        {"queue as a path",
         {{"--queue", "../x"}},
         "VIRI01",
         1,
         "Invalid QueueID: \"../x\" names the log file and must not hold a path separator !!",
         nullptr},
        {"queue a separator", {{"--queue", "/"}}, "VIRI01", 1, "Invalid QueueID: \"/\"", nullptr},
        {"run with a control character",
         {{"--run", "R\x01"}},
         "VIRI01",
         1,
         "Invalid RunID: it names the log file and must not hold control characters !!",
         nullptr},
        {"run of 100 kB",
         {{"--run", huge}},
         "VIRI01",
         1,
         "together they are 102402 bytes long and name the log file, at most 200",
         nullptr},
        {"batch id as a path", {}, "../../some/lib", 2, "is not a plain name", nullptr},
        {"missing registry",
         {{"--registry", "/nonexistent/registry.reg"}},
         "VIRI01",
         2,
         "registry file /nonexistent/registry.reg cannot be read",
         nullptr},
        {"missing profile",
         {},
         "VIRI01",
         3,
         "VantorS.ini does not exist",
         [](DemoInstallation& d) { fs::remove(d.server + "/VantorS.ini"); }},
        {"profile without a data source",
         {},
         "VIRI01",
         3,
         "names no Data Source (\"MainServerName\" in [DBE Setting])",
         [](DemoInstallation& d) { d.WriteProfile("[DBE Setting]\nMainDBName=VANTOR\n"); }},
        {"missing selection table",
         {},
         "VIRI01",
         1,
         "no such table",
         [](DemoInstallation& d) {
             db::RunSqliteScript(d.data + "/DEMO01.db", "DROP TABLE JHXA;");
         },
         true},
        // The run history cannot claim the run: it is not started.
        {"busy database", {}, "VIRI01", 3, "The database is busy", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool busy = std::string(c.name) == "busy database";
        DemoInstallation install("", busy ? 1 : 30);
        if (c.prepare)
            c.prepare(install);
        // Another connection holds the company database for writing.
        std::optional<TQvADOConnection> holder;
        std::optional<TQvADOQuery> hold;
        if (busy) {
            holder.emplace();
            holder->SetConnectionString("Initial Catalog=VANTOR;Data Source=" + install.data);
            hold.emplace(&*holder);
            hold->SQL().SetText("UPDATE DEMO01..CMSSY SET SY002 = SY002 WHERE SY001 = 'SYS070'");
            holder->StartTransaction();
            hold->ExecSQL();
        }
        const test::ProcessResult r = test::RunProcess(install.Args(c.changes, c.batchId));
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        if (holder)
            holder->Rollback();
        EXPECT_EQ(install.Count("PURTG"), 0);
        EXPECT_EQ(install.Count("PURTH"), 0);
        if (c.logged)
            EXPECT_NE(test::ReadFile(install.logs + "/Q1R1.htm").find(c.message),
                      std::string::npos);
        else
            EXPECT_EQ(install.LogFiles(), std::vector<std::string>{});
    }
}

TEST(RunSafety, FailuresAfterTheWorkAreReportedAndDataStaysText) {
    // An item name with markup and a script handler, and a receipt type
    // whose approval the service refuses (the receipt is approved already).
    DemoInstallation install(
        "UPDATE INVMB SET MB002 = '</PRE><h1>big</h1><img src=x onerror=\"alert(1)\">' "
        "WHERE MB001 = 'I100';\n");
    // The log folder cannot be made: a regular file stands in its path.
    test::WriteFile(install.dir / "blocker", "");
    install.WriteProfile("[DBE Setting]\nMainDBName=VANTOR\nMainServerName=" + install.data +
                         "\n[BATCH Setting]\nBATCHPath=" + install.dir / "blocker/logs" + "\n");
    test::ProcessResult r = test::RunProcess(install.Args());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Write To LogFile Error!! cannot create the log folder " +
                         install.dir / "blocker/logs/"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(install.Count("PURTG"), 4); // the receipts themselves stand

    // With a log folder: the markup shows as text and the charset is declared.
    install.WriteProfile("[DBE Setting]\nMainDBName=VANTOR\nMainServerName=" + install.data +
                         "\n[BATCH Setting]\nBATCHPath=" + install.logs + "\n");
    db::RunSqliteScript(install.data + "/DEMO01.db",
                        "DELETE FROM PURTH; DELETE FROM PURTG; "
                        "UPDATE CMSSY SET SY002 = 'N' WHERE SY001 = 'SYS060';");
    r = test::RunProcess(install.Args({{"--run", "R2"}}));
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string log = test::ReadFile(install.logs + "/Q1R2.htm");
    EXPECT_NE(log.find("&lt;/PRE&gt;&lt;h1&gt;big&lt;/h1&gt;&lt;img src=x onerror=&quot;alert(1)"
                       "&quot;&gt;"),
              std::string::npos);
    EXPECT_EQ(log.find("<h1>"), std::string::npos);
    EXPECT_EQ(log.find("onerror=\""), std::string::npos);
    EXPECT_EQ(log.rfind("<HTML>\r\n<HEAD><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
                        "charset=UTF-8\"></HEAD>\r\n<BODY>\r\n",
                        0),
              0u);

    // Approving again fails for every receipt: each failure reaches the result.
    db::RunSqliteScript(install.data + "/DEMO01.db",
                        "DELETE FROM PURTH; DELETE FROM PURTG; "
                        "UPDATE CMSSY SET SY002 = 'Y' WHERE SY001 = 'SYS060';"
                        "CREATE TRIGGER refuse BEFORE UPDATE OF TG013 ON PURTG "
                        "BEGIN SELECT RAISE(ABORT, 'approval refused'); END;");
    r = test::RunProcess(install.Args({{"--run", "R3"}}));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Call TransManager(ZIDI09) Error !! PR01-"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("approval refused"), std::string::npos) << r.out;
}

// The progress window reads its language files when it first shows, for a
// job like this one only at approval, after the commit: a damaged one is
// found before anything is written, and the message names the file and
// where in it.
TEST(RunSafety, ADamagedLanguageFileRefusesTheRunBeforeAnyWrite) {
    const struct {
        const char* name;
        std::string text;
        std::string says;
    } cases[] = {
        {"not well-formed", "<TfrmStatus>\n  <CaptionT Msg=\"x\">\n</TfrmStatus>\n",
         "cannot be read: line 3: "},
        {"a list line beyond any list",
         "<TfrmStatus>\n<Label1 Items_200000000=\"x\"/>\n</TfrmStatus>\n",
         "cannot be read: line 2: the attribute Items_200000000 names list line 200000000"},
        {"an internal entity",
         "<!DOCTYPE R [<!ENTITY e \"EXT\">]><TfrmStatus><CaptionB Msg=\"x&e;\"/></TfrmStatus>",
         "cannot be read: the document declares entities"},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DemoInstallation install;
        const std::string file = install.client + "/MultiLanguage/ENG/TfrmStatus.Lng";
        test::WriteFile(file, c.text);
        const auto started = std::chrono::steady_clock::now();
        const test::ProcessResult r =
            test::RunProcess(install.Args({{"--run", "R" + std::to_string(++run)}}));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("The language file " + file + " " + c.says), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("nothing was written"), std::string::npos) << r.out;
        EXPECT_EQ(install.Count("PURTG"), 0);
        EXPECT_EQ(install.Count("PURTH"), 0);
        // Mended, the same run goes through.
        test::WriteFile(file, "<TfrmStatus/>");
        const test::ProcessResult again =
            test::RunProcess(install.Args({{"--run", "R" + std::to_string(run) + "b"}}));
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_EQ(install.Count("PURTG"), 4);
    }
}

TEST(RunSafety, AUtf16ProfileIsRead) {
    DemoInstallation install;
    std::string text = "[DBE Setting]\r\nMainDBName=VANTOR\r\nMainServerName=" + install.data +
                       "\r\n[BATCH Setting]\r\nBATCHPath=" + install.logs + "\r\n";
    std::string utf16 = "\xFF\xFE";
    for (char c : text) {
        utf16 += c;
        utf16 += '\0';
    }
    install.WriteProfile(utf16);
    const test::ProcessResult r = test::RunProcess(install.Args());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(install.Count("PURTG"), 4);
}

// Selection rows enough for a run of a second or more: copies of the demo's
// rows under the option value K01, spread over the demo's orders.
std::string ManyRows(int rows) {
    return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
           std::to_string(rows - 1) +
           ")\nINSERT INTO JHXA SELECT 'PR01', 'F01', JHXA003, JHXA004, 'K01', printf('%06d', i), "
           "JHXA007, JHXA008, JHXA009, JHXA010, JHXA011, JHXA012, JHXA013, JHXA014, JHXA015 "
           "FROM n JOIN (SELECT * FROM JHXA WHERE JHXA005 = 'A01' AND JHXA009 = '0001') "
           "ORDER BY i;\n";
}

TEST(RunSafety, AKilledRunLeavesAllOrNothing) {
    const char* options =
        R"(["", "<callvelmorerpwork><option><v value=\"K01\"/></option></callvelmorerpwork>", "Y", ""])";
    const int rows = 3000;
    // A whole run first: how long it takes and what it writes.
    long long receipts = 0, lines = 0;
    double seconds = 0;
    {
        DemoInstallation install(ManyRows(rows));
        const auto start = std::chrono::steady_clock::now();
        const test::ProcessResult r = test::RunProcess(install.Args({{"--job-params", options}}));
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(r.status, 0) << r.out;
        receipts = install.Count("PURTG");
        lines = install.Count("PURTH");
        ASSERT_GT(receipts, 0);
        ASSERT_EQ(lines, 2 * rows);
        std::printf("A whole run of %d lines takes %.2f s\n", 2 * rows, seconds);
    }
    for (double at : {0.15, 0.35, 0.55, 0.75, 0.9, 0.97}) {
        SCOPED_TRACE(at);
        DemoInstallation install(ManyRows(rows));
        test::HostProcess run(install.Args({{"--job-params", options}}));
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds * at));
        run.Kill();
        const long long written = install.Count("PURTH");
        EXPECT_TRUE(written == 0 || written == lines) << written;
        const long long headers = install.Count("PURTG");
        EXPECT_TRUE(headers == 0 || headers == receipts) << headers;
        for (const std::string& file : install.LogFiles()) {
            const std::string log = test::ReadFile(file);
            EXPECT_TRUE(log.size() > 9 && log.compare(log.size() - 9, 9, "</HTML>\r\n") == 0)
                << file << " is cut short";
        }
    }
}

} // namespace
} // namespace vantor
