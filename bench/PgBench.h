// A throwaway PostgreSQL server for a benchmark run, started with the
// tests' script in a temporary folder and stopped at the end; databases on
// it come from the tests' PgDatabase.
#pragma once

#include "pg/PgServer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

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

    // The processor seconds the server's processes have used so far: the
    // postmaster's own and those of its children, ended (reaped by it) or
    // still running.  Unlike a run's time, what other work on the machine
    // does hardly moves it.
    double CpuSeconds() const {
        const std::string home = test::ReadFile(dir_.Path() + "/pg/server.info");
        const std::string pidFile = home.substr(0, home.find('\n')) + "/data/postmaster.pid";
        const long postmaster = std::atol(test::ReadFile(pidFile).c_str());
        const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
        double seconds = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream in(entry.path() / "stat");
            std::string stat((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream fields(stat.substr(close + 2));
            std::string state;
            long parent = 0;
            unsigned long long skip = 0, utime = 0, stime = 0;
            long long cutime = 0, cstime = 0;
            fields >> state >> parent;
            for (int i = 0; i < 9; ++i)
                fields >> skip;
            fields >> utime >> stime >> cutime >> cstime;
            const long pid = std::atol(name.c_str());
            if (pid == postmaster)
                seconds +=
                    static_cast<double>(utime + stime) + static_cast<double>(cutime + cstime);
            else if (parent == postmaster)
                seconds += static_cast<double>(utime + stime);
        }
        return seconds / tick;
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

private:
    test::TempDir dir_;
    std::string script_ = VANTOR_SOURCE_DIR "/tests/pg/pg-server.sh";
};

} // namespace vantor
