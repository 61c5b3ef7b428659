// Embedded databases in a temporary folder for tests: the connection's own
// database VANTOR.db and the company database COMP01.db, both made from the
// repository's schema scripts, plus the connection text that reaches them.
#pragma once

#include "TestSupport.h"
#include "platform/db/DbBackend.h"

#include <string>

namespace vantor::test {

inline std::string SchemaScript(const std::string& name) {
    return ReadFile(std::string(VANTOR_SOURCE_DIR) + "/schema/" + name);
}

struct DbFixture {
    TempDir dir;
    std::string folder = dir / "data";

    explicit DbFixture(const std::string& companyRows = "", const std::string& ownRows = "") {
        std::filesystem::create_directories(folder);
        db::RunSqliteScript(folder + "/VANTOR.db", SchemaScript("connection.sql") + ownRows);
        db::RunSqliteScript(folder + "/COMP01.db", SchemaScript("company.sql") + companyRows);
    }

    std::string ConnectionText(int commandTimeout = 5) const {
        return "Provider=SQLOLEDB.1;Password=;Persist Security Info=True;User ID=sa;Initial "
               "Catalog=VANTOR;Data Source=" +
               folder +
               ";Auto Translate=False;Connect Timeout=300;Extended Properties=\"Command "
               "Timeout=" +
               std::to_string(commandTimeout) + "\"";
    }
};

} // namespace vantor::test
