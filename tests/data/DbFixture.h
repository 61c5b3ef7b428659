// The connection's own database VANTOR and the company database COMP01 for
// tests, both made from the repository's schema scripts, plus the
// connection text that reaches them: embedded files in a temporary folder,
// or, when the tests run against PostgreSQL (VANTOR_TEST_BACKEND), two
// schemas of a fresh database on the test server.
#pragma once

#include "TestSupport.h"
#include "pg/PgServer.h"
#include "platform/db/DbBackend.h"

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

namespace vantor::test {

inline std::string SchemaScript(const std::string& name) {
    return ReadFile(std::string(VANTOR_SOURCE_DIR) + "/schema/" + name);
}

// A schema script as it was before its numbers were decimals: doubles.
inline std::string DoubleColumns(const std::string& script) {
    return std::regex_replace(script, std::regex(R"(REAL\(\d+, \d+\))"), "REAL");
}

// The company database is made with the schema of doubles, as an older
// database has it, for the runs that follow its upgrade (the scenarios run
// once so on the server).
inline bool OnDoubleSchema() {
    const char* old = std::getenv("VANTOR_TEST_DOUBLE_SCHEMA");
    return old && std::string(old) == "1";
}

struct DbFixture {
    TempDir dir;
    std::string folder = dir / "data";
    std::optional<PgDatabase> pg;
    // MainServerName of a profile: the folder, or the DSN.
    std::string dataSource = folder;

    explicit DbFixture(const std::string& companyRows = "", const std::string& ownRows = "") {
        std::filesystem::create_directories(folder);
        if (OnPostgres()) {
            pg.emplace(dir);
            dataSource = pg->DataSource();
        }
        RunScript("VANTOR", SchemaScript("connection.sql") + ownRows);
        const std::string company = SchemaScript("company.sql");
        RunScript("COMP01", (OnDoubleSchema() ? DoubleColumns(company) : company) + companyRows);
    }

    // Runs a script of schema statements and rows on a database of the
    // installation, made when missing.
    void RunScript(const std::string& database, const std::string& script) const {
        if (pg)
            pg->RunScript(database, db::PostgresDdl(script));
        else
            db::RunSqliteScript(folder + "/" + database + ".db", script);
    }

    std::string ConnectionText(int commandTimeout = 5) const {
        return "Provider=SQLOLEDB.1;Password=;Persist Security Info=True;User ID=" +
               std::string(pg ? "postgres" : "sa") +
               ";Initial Catalog=VANTOR;Data Source=" + dataSource +
               ";Auto Translate=False;Connect Timeout=300;Extended Properties=\"Command "
               "Timeout=" +
               std::to_string(commandTimeout) + "\"";
    }
};

} // namespace vantor::test
