// A set of PostgreSQL servers with automatic failover for one test (a
// monitor and two data nodes, tests/pg/pg-set.sh), built when made and
// removed when gone.  While it lives, the tests' server is the set: the
// databases of DemoInstallation are made on its primary and reached through
// a Data Source that names both nodes.
#pragma once

#include "HostProcess.h"
#include "PgServer.h"
#include "TestSupport.h"

#include <chrono>
#include <stdexcept>
#include <string>

namespace vantor::test {

class PgSet {
public:
    PgSet() : dir_(tmp_ / "set"), server_("VANTOR_PG_DIR", dir_) {
        const ProcessResult started = Script({"start"});
        if (started.status != 0)
            throw std::runtime_error("the set of servers did not start: " + started.out);
    }
    ~PgSet() { Script({"stop"}); }
    PgSet(const PgSet&) = delete;
    PgSet& operator=(const PgSet&) = delete;

    // Kills every process of the primary's node at once (kill -9); the
    // node's name.
    std::string KillPrimary() const {
        const ProcessResult killed = Script({"kill-primary"});
        if (killed.status != 0)
            throw std::runtime_error("the primary could not be killed: " + killed.out);
        return Trim(killed.out);
    }
    // A planned switchover: the primary hands over to its standby and
    // becomes the standby; returns once the set has its new primary.
    void Switchover() const {
        const ProcessResult done = Script({"switchover"});
        if (done.status != 0)
            throw std::runtime_error("the switchover failed: " + done.out);
    }
    // Starts a killed node again: it rejoins as a standby by itself.
    void Restart(const std::string& node) const { Script({"restart", node}); }
    // The state the node last reported to the set's monitor ("secondary",
    // "primary", ...).
    std::string State(const std::string& node) const { return Trim(Script({"state", node}).out); }
    // The port of the node the set's monitor has as primary ("" for none).
    std::string PrimaryPort() const { return Trim(Script({"primary"}).out); }

private:
    ProcessResult Script(std::vector<std::string> args) const {
        args.insert(args.begin(),
                    {"/bin/bash", std::string(VANTOR_SOURCE_DIR) + "/tests/pg/pg-set.sh"});
        args.push_back(dir_);
        return HostProcess(args).WaitAtMost(std::chrono::minutes(3));
    }
    static std::string Trim(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }

    TempDir tmp_;
    std::string dir_;
    EnvGuard server_;
};

} // namespace vantor::test
