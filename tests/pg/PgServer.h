// The throwaway PostgreSQL server of the tests (started by pg-server.sh as a
// ctest fixture) and a fresh database on it for one test, reached through a
// DSN in a private ODBC configuration.
#pragma once

#include "TestSupport.h"
#include "platform/db/DbBackend.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace vantor::test {

// "postgresql" when the tests run against the server (through libpq, or
// through ODBC when VANTOR_TEST_BACKEND is "postgresql-odbc", or through
// the PgBouncer in front of it when it is "postgresql-pgbouncer"), else
// "sqlite".
inline std::string TestBackendName() {
    const char* backend = std::getenv("VANTOR_TEST_BACKEND");
    const std::string name = backend ? backend : "";
    return name == "postgresql" || name == "postgresql-odbc" || name == "postgresql-pgbouncer"
               ? "postgresql"
               : "sqlite";
}

inline bool OnPostgres() {
    return TestBackendName() == "postgresql";
}

// The server is reached through its ODBC driver rather than libpq.
inline bool OnPostgresOdbc() {
    const char* backend = std::getenv("VANTOR_TEST_BACKEND");
    return backend && std::string(backend) == "postgresql-odbc";
}

// The folder that tells of the running server (server.info, odbcinst.ini).
inline std::string PgServerDir() {
    if (const char* dir = std::getenv("VANTOR_PG_DIR"); dir && *dir)
        return dir;
#ifdef VANTOR_PGBOUNCER_TEST_DIR
    if (const char* backend = std::getenv("VANTOR_TEST_BACKEND");
        backend && std::string(backend) == "postgresql-pgbouncer")
        return VANTOR_PGBOUNCER_TEST_DIR;
#endif
#ifdef VANTOR_PG_TEST_DIR
    return VANTOR_PG_TEST_DIR;
#else
    throw std::runtime_error("VANTOR_PG_DIR names no PostgreSQL test server");
#endif
}

// The folder of the server's socket (libpq's "host").
inline std::string PgSocketDir() {
    const std::string info = ReadFile(PgServerDir() + "/server.info");
    return info.substr(0, info.find('\n'));
}

inline std::string PgPort() {
    const std::string info = ReadFile(PgServerDir() + "/server.info");
    // The second line (a third names the server's own folder).
    const std::size_t line = info.find('\n');
    std::string port = info.substr(line + 1);
    port = port.substr(0, port.find('\n'));
    while (!port.empty() && port.back() == '\r')
        port.pop_back();
    return port;
}

// The hosts and the ports of a set of servers (the fourth and fifth lines
// of its server.info), or nothing for a server alone.
inline std::vector<std::string> PgSetHostsAndPorts() {
    std::vector<std::string> lines;
    std::string info = ReadFile(PgServerDir() + "/server.info");
    for (std::size_t at = 0; at < info.size();) {
        const std::size_t end = std::min(info.find('\n', at), info.size());
        lines.push_back(info.substr(at, end - at));
        at = end + 1;
    }
    if (lines.size() < 5)
        return {};
    return {lines[3], lines[4]};
}

// A driver connection text to a database of the server.
inline std::string PgDriverText(const std::string& database) {
    return "Driver={PostgreSQL Unicode};Servername=" + PgSocketDir() + ";Port=" + PgPort() +
           ";Database=" + database;
}

// A new database, dropped at the end; a DSN of its own ODBCINI (set for the
// scope, so that child processes see it too) reaches it. The driver is found
// through the server folder's odbcinst.ini: unixODBC reads ODBCSYSINI once per
// process and keeps it, so a folder of one test would be looked in again by a
// later test of the same process once that folder is gone (its cache of what
// it read lasts 20 seconds, which hid it in short suites).
class PgDatabase {
public:
    explicit PgDatabase(const TempDir& dir)
        : name_("vt_" + std::to_string(::getpid()) + "_" + std::to_string(Counter()++)),
          odbcsysini_("ODBCSYSINI", PgServerDir()), odbcini_("ODBCINI", dir / "odbc.ini") {
        WriteFile(dir / "odbc.ini",
                  "[" + name_ + "]\nDriver=PostgreSQL Unicode\nServername=" + PgSocketDir() +
                      "\nPort=" + PgPort() + "\nDatabase=" + name_ + "\n");
        Admin("CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING 'UTF8'");
    }
    ~PgDatabase() {
        try {
            Admin("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        } catch (const std::exception&) {
        }
    }
    PgDatabase(const PgDatabase&) = delete;
    PgDatabase& operator=(const PgDatabase&) = delete;

    const std::string& Name() const { return name_; }
    // The DSN is named after the database: unixODBC keeps what it read of
    // odbc.ini for a while, so a name is never given two meanings.
    const std::string& Dsn() const { return name_; }
    // libpq's connection text for the database: the test server named as
    // the one reachable server of a set of two, the first not there (a
    // failed node), so that every test through libpq goes through a Data
    // Source of several servers, as an installation on a set has it.
    // On a set of servers of the tests' own (tests/pg/pg-set.sh, whose
    // server.info names its hosts and ports after the primary's), the set.
    std::string LibpqText() const {
        if (const std::vector<std::string> set = PgSetHostsAndPorts(); !set.empty())
            return "host=" + set[0] + " port=" + set[1] + " dbname=" + name_;
        return "host=" + PgSocketDir() + "/failed-node," + PgSocketDir() + " port=" + PgPort() +
               "," + PgPort() + " dbname=" + name_;
    }
    // The Data Source of a profile or connection text: the libpq text, or
    // the DSN when the tests run through ODBC.
    std::string DataSource() const { return OnPostgresOdbc() ? Dsn() : LibpqText(); }

    // Runs a script of the server's own dialect with the search path set to
    // schema (made when missing).
    // Through libpq: unixODBC may not have read this database's DSN yet.
    void RunScript(const std::string& schema, const std::string& script) const {
        db::RunPostgresScript(
            db::ConnectionSettings::Parse("Data Source=" + LibpqText() + ";User ID=postgres"),
            "CREATE SCHEMA IF NOT EXISTS " + schema + ";\nSET search_path TO " + schema + ";\n" +
                script);
    }

private:
    static std::atomic<int>& Counter() {
        static std::atomic<int> counter{0};
        return counter;
    }
    void Admin(const std::string& statement) const {
        db::RunOdbcScript(db::ConnectionSettings::Parse(
                              "Data Source=\"" + PgDriverText("postgres") + "\";User ID=postgres"),
                          statement);
    }

    std::string name_;
    EnvGuard odbcsysini_;
    EnvGuard odbcini_;
};

} // namespace vantor::test
