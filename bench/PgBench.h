// A throwaway PostgreSQL server for a benchmark run, started with the
// tests' script in a temporary folder and stopped at the end; databases on
// it come from the tests' PgDatabase.
#pragma once

#include "pg/PgServer.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vantor {

class PgServer {
public:
    PgServer() {
        // The server runs as "postgres" when the bench runs as root.
        std::filesystem::permissions(dir_.Path(), std::filesystem::perms(0755));
        if (std::system(("bash " + script_ + " start " + dir_.Path() + "/pg").c_str()) != 0)
            throw std::runtime_error("the PostgreSQL server did not start");
        ::setenv("VANTOR_PG_DIR", (dir_.Path() + "/pg").c_str(), 1);
        // The databases are dropped and made again for every pair: the
        // server's notices of that would bury the figures.
        ::setenv("PGOPTIONS", "-c client_min_messages=warning", 0);
    }
    ~PgServer() { std::system(("bash " + script_ + " stop " + dir_.Path() + "/pg").c_str()); }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

private:
    test::TempDir dir_;
    std::string script_ = VANTOR_SOURCE_DIR "/tests/pg/pg-server.sh";
};

} // namespace vantor
