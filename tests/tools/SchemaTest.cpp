// The PostgreSQL schema scripts are generated from the embedded ones, so the
// two cannot drift apart: regenerating them must give the committed files.
#include "HostProcess.h"
#include "TestSupport.h"
#include "batch/RunHistory.h"
#include "support/Utils.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace vantor
