// The PostgreSQL schema scripts are generated from the embedded ones, so the
// two cannot drift apart: regenerating them must give the committed files.
// A company database made with the schema of doubles is upgraded in place.
#include "DemoInstallation.h"
#include "HostProcess.h"
#include "TestSupport.h"
#include "batch/RunHistory.h"
#include "platform/Decimal.h"
#include "support/Utils.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace vantor {
namespace {

// Runs the vantor-sql program as a child process and checks its exit status and output, and also
// checks the host's built-in table statements against the schema script. The first two tests only
// compare texts with files of the source tree. The third works in a temporary folder with its own
// registry file and profile, and runs one init command three times. Its order matters: the second
// run must find what the first made, and the third sees a rewritten profile.
TEST(Schema, PostgresScriptsMatchTheirSource) {
    for (const char* name : {"company.sql", "connection.sql"}) {
        const std::string source = std::string(VANTOR_SOURCE_DIR) + "/schema/" + name;
        const test::ProcessResult r = test::RunProcess({VANTOR_SQL_EXE, "pg-ddl", source});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out,
                  test::ReadFile(std::string(VANTOR_SOURCE_DIR) + "/schema/postgresql/" + name))
            << name << " is stale: run vantor-sql pg-ddl schema/" << name << " > schema/postgresql/"
            << name;
    }
}

// The host makes the run history's tables in older databases itself; they
// must be the ones a new database gets.
TEST(Schema, RunHistoryTablesAsTheHostMakesThem) {
    const std::string schema =
        test::ReadFile(std::string(VANTOR_SOURCE_DIR) + "/schema/company.sql");
    // The match is on exact text, so even a difference in spacing fails. The "$$" marks are
    // dropped first and the script's closing semicolon is added: "$$T (...)" would be sought as "T
    // (...);".
    for (const char* ddl : kRunHistoryDdl)
        EXPECT_NE(schema.find(ReplaceText(ddl, "$$", "", false) + ";"), std::string::npos) << ddl;
}

// A company database on the server made with the schema of doubles and used
// by runs is converted in place, in one transaction: every amount and total
// keeps its cents, while a run is going nothing changes, and runs after it
// work.  An embedded database is not the upgrade's to convert.
TEST(Schema, UpgradeTurnsDoublesIntoDecimalsInPlace) {
    using test::DemoInstallation;
    DemoInstallation install;
    if (!install.pg) {
        const test::ProcessResult folder =
            test::RunProcess({VANTOR_SQL_EXE, "upgrade", install.data, "DEMO01"});
        EXPECT_EQ(folder.status, 2) << folder.out;
        EXPECT_NE(folder.out.find("is a folder of embedded databases"), std::string::npos)
            << folder.out;
        return;
    }
    install.pg->RunScript("public", "DROP SCHEMA DEMO01 CASCADE;");
    install.RunCompanyScript(
        "DEMO01", test::DoubleColumns(test::SchemaScript("company.sql")) +
                      test::ReadFile(std::string(VANTOR_SOURCE_DIR) + "/demo/company-demo.sql"));
    ASSERT_EQ(test::RunProcess(install.Args()).status, 0);
    // A total as doubles leave one.
    install.Execute("UPDATE DEMO01..PURTG SET TG017 = TG017 + 0.000000000203");
    auto money = [&](int places) {
        std::vector<std::string> rows;
        for (const char* statement :
             {"SELECT TG017, TG019, TG028, TG031, TG032 FROM DEMO01..PURTG ORDER BY TG001, TG002",
              "SELECT TH018, TH019, TH045, TH046, TH047, TH048 FROM DEMO01..PURTH ORDER BY "
              "TH001, TH002, TH003",
              "SELECT AMOUNT, TAX FROM DEMO01..BATCH_RUN_DOCS ORDER BY DOC_TYPE, DOC_NO"}) {
            const std::unique_ptr<TQvADOConnection> connection = install.Connect();
            TQvADOQuery q(connection.get());
            q.SQL().SetText(statement);
            q.Open();
            for (; !q.Eof(); q.Next())
                for (int i = 0; i < q.FieldCount(); ++i)
                    rows.push_back(FixedDecimalText(q.Fields(i).AsFloat(), places));
        }
        return rows;
    };
    const std::vector<std::string> cents = money(2);
    ASSERT_GT(cents.size(), 30u);
    auto type = [&] {
        return install.Rows("SELECT data_type FROM information_schema.columns WHERE "
                            "table_schema = 'demo01' AND table_name = 'purth' AND column_name = "
                            "'th019'");
    };
    ASSERT_EQ(type(), std::vector<std::string>{"double precision"});
    const std::string source = test::OnPostgresOdbc()
                                   ? test::PgDriverText(install.pg->Name()) + ";Username=postgres"
                                   : install.pg->LibpqText() + " user=postgres";
    const std::vector<std::string> upgrade = {VANTOR_SQL_EXE, "upgrade", source, "DEMO01"};

    // A run at work, as the history records it, refuses it.
    install.Execute("INSERT INTO DEMO01..BATCH_RUNS (RUN_KEY, BATCH_ID, COMPANY_ID, QUEUE_ID, "
                    "RUN_ID, ATTEMPT, STATE, STARTED, HOST_NAME, PROCESS_ID) VALUES ('GOING', "
                    "'VIRI01', 'DEMO01', 'Q1', 'R9', 1, 'started', '2027-01-04 10:00:00', '" +
                    ThisHostName() + "', " + std::to_string(::getpid()) + ")");
    const test::ProcessResult going = test::RunProcess(upgrade);
    EXPECT_EQ(going.status, 4) << going.out;
    EXPECT_NE(going.out.find("DEMO01 not upgraded, nothing changed: runs are going:\n  run VIRI01 "
                             "Q1/R9 attempt 1 (started, started 2027-01-04 10:00:00 on"),
              std::string::npos)
        << going.out;
    EXPECT_EQ(type(), std::vector<std::string>{"double precision"});
    install.Execute("DELETE FROM DEMO01..BATCH_RUNS WHERE RUN_KEY = 'GOING'");
    // So does a transaction holding the tables (a run's, inside it).
    {
        const std::unique_ptr<TQvADOConnection> connection = install.Connect();
        connection->StartTransaction();
        TQvADOQuery hold(connection.get());
        hold.SQL().SetText("UPDATE DEMO01..PURTH SET TH030 = TH030");
        hold.ExecSQL();
        const test::ProcessResult held = test::RunProcess(upgrade);
        EXPECT_EQ(held.status, 4) << held.out;
        EXPECT_NE(held.out.find("another session's transaction holds tables of DEMO01"),
                  std::string::npos)
            << held.out;
        connection->Rollback();
    }
    EXPECT_EQ(type(), std::vector<std::string>{"double precision"});

    const test::ProcessResult done = test::RunProcess(upgrade);
    EXPECT_EQ(done.status, 0) << done.out;
    EXPECT_EQ(done.out.rfind("Upgraded DEMO01 in one transaction: 62 columns of 8 tables are "
                             "decimals now",
                             0),
              0u)
        << done.out;
    EXPECT_NE(done.out.find("\n  PURTH: TH007, TH015"), std::string::npos) << done.out;
    EXPECT_EQ(type(), std::vector<std::string>{"numeric"});
    EXPECT_EQ(money(2), cents);
    // The noise is gone: four places hold what doubles spelled out.
    EXPECT_EQ(install.Rows("SELECT convert(varchar, TG017) FROM DEMO01..PURTG WHERE TG017 > "
                           "2028 AND TG017 < 2029"),
              std::vector<std::string>{"2028.2500"});
    const test::ProcessResult again = test::RunProcess(upgrade);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("DEMO01: nothing to upgrade; its 62 decimal columns are decimals"),
              std::string::npos)
        << again.out;
    // Runs after it work.
    EXPECT_EQ(test::RunProcess(install.Args({{"--run", "R2"}})).status, 0);
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..PURTG"), std::vector<std::string>{"8"});
}

// vantor-sql init makes the databases the installation's profile names, and
// keeps those that are there.
TEST(Schema, InitMakesTheProfilesDatabasesOnce) {
    test::TempDir dir;
    const std::string registry = dir / "registry.reg";
    test::WriteFile(registry, "Windows Registry Editor Version 5.00\r\n\r\n"
                              "[HKEY_LOCAL_MACHINE\\Software\\QVR\\Vantor]\r\n\"ServerPath\"=\"" +
                                  dir.Path() + "\"\r\n\r\n");
    auto profile = [&](const std::string& source) {
        test::WriteFile(dir / "VantorS.ini", "[DBE Setting]\nMainUserName=sa\nMainDBName=VANTOR\n"
                                             "MainServerName=" +
                                                 source + "\n");
    };
    profile(dir / "data");
    const std::vector<std::string> init = {VANTOR_SQL_EXE, "init",      "--registry", registry,
                                           "--demo",       "--company", "C2"};
    const test::ProcessResult made = test::RunProcess(init);
    ASSERT_EQ(made.status, 0) << made.out;
    for (const char* name : {"VANTOR", "DEMO01", "C2"})
        EXPECT_NE(made.out.find("Made " + dir / "data/" + name + ".db"), std::string::npos)
            << made.out;
    const test::ProcessResult rows = test::RunProcess(
        {VANTOR_SQL_EXE, "query", dir / "data", "VANTOR",
         "SELECT (SELECT COUNT(*) FROM CMSCO), (SELECT COUNT(*) FROM DEMO01..JHXA) > 0, "
         "(SELECT COUNT(*) FROM C2..PURTG)"});
    EXPECT_NE(rows.out.find("1 | 1 | 0"), std::string::npos) << rows.out;

    const test::ProcessResult again = test::RunProcess(init);
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("Kept " + dir / "data/DEMO01.db"), std::string::npos) << again.out;
    EXPECT_EQ(again.out.find("Made "), std::string::npos) << again.out;

    // Run as root in a folder another user owns (a service user's), the
    // databases it makes are that user's; in JSON, each says whose.
    if (::geteuid() == 0) {
        const std::string theirs = dir / "theirs";
        std::filesystem::create_directories(theirs);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        profile(theirs);
        const test::ProcessResult given = test::RunProcess(
            {VANTOR_SQL_EXE, "init", "--registry", registry, "--company", "C3", "--json"});
        EXPECT_EQ(given.status, 0) << given.out;
        struct stat info {};
        for (const char* name : {"VANTOR", "C3"}) {
            ASSERT_EQ(::stat((theirs + "/" + name + ".db").c_str(), &info), 0) << name;
            EXPECT_EQ(info.st_uid, 65534u) << name;
            EXPECT_EQ(info.st_gid, 65534u) << name;
        }
        EXPECT_NE(given.out.find("\"made\":true,\"owner\":"), std::string::npos) << given.out;
    }

    profile("host=/run/postgresql dbname=erp");
    const test::ProcessResult server = test::RunProcess(init);
    EXPECT_EQ(server.status, 2) << server.out;
    EXPECT_NE(server.out.find("not a folder of embedded databases: make its schemas with "
                              "vantor-sql create-schema"),
              std::string::npos)
        << server.out;
}

} // namespace
} // namespace vantor
