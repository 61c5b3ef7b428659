// The PostgreSQL schema scripts are generated from the embedded ones, so the
// two cannot drift apart: regenerating them must give the committed files.
#include "HostProcess.h"
#include "TestSupport.h"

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

} // namespace
} // namespace vantor
