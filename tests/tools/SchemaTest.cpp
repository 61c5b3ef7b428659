// The PostgreSQL schema scripts are generated from the embedded ones, so the
// two cannot drift apart: regenerating them must give the committed files.
#include "HostProcess.h"
#include "TestSupport.h"
#include "batch/RunHistory.h"
#include "support/Utils.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace vantor {
namespace {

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
    for (const char* ddl : kRunHistoryDdl)
        EXPECT_NE(schema.find(ReplaceText(ddl, "$$", "", false) + ";"), std::string::npos) << ddl;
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
