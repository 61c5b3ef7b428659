// The engine the tests run on, as a context object: what a test needs done
// or told in the engine's own terms (a script in its dialect, a fault of its
// claims, the words its messages hold) comes from here, so that a test of
// the queue, its claims and the programs is one text on every engine.  A
// hook answers false (or nothing) where the engine cannot be brought to
// that state at all; the test then has nothing to check there.
#pragma once

#include "DemoInstallation.h"
#include "platform/db/DbBackend.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor::test {

class TestBackend {
public:
    // The backend of this test process (VANTOR_TEST_BACKEND).
    static const TestBackend& Current();
    virtual ~TestBackend() = default;

    virtual const char* Name() const = 0;
    // Why a test of a server's own sessions (their ends, a proxy between
    // client and server, a pooler) has nothing to check here; nullptr
    // where the engine has them.
    virtual const char* WithoutSessions() const = 0;
    // Why a running run's progress is not in its queue entry until it ends
    // (nullptr: its heartbeat writes it there).
    virtual const char* WithoutLiveProgress() const = 0;

    // The Data Source the programs are given for the installation.
    std::string DataSource(const DemoInstallation& install) const { return install.dataSource; }
    // Runs a script of the engine's own dialect on a company database.
    virtual void RunScript(const DemoInstallation& install, const std::string& database,
                           const std::string& script) const = 0;
    // The system's schema statements (written for the embedded engine) as
    // this engine takes them.
    virtual std::string Ddl(const std::string& statements) const = 0;

    // What a test makes go wrong, and the words the message it causes holds.
    enum class Fault {
        // Every run process fails after it connected and before it could mark
        // its entry running.
        ClaimsRefused,
    };
    virtual void Cause(const DemoInstallation& install, Fault fault) const = 0;
    virtual std::string EngineMessage(Fault fault) const = 0;

    // Makes the store of the company's claims one the worker cannot write,
    // and the words its refusal holds; false where the claims live in the
    // server's sessions.
    virtual bool MakeClaimStoreUnwritable(const DemoInstallation& install,
                                          std::string& said) const = 0;
    // Makes the company database one that takes no writes from the
    // programs, and the words the refusal holds; false where a file cannot
    // be kept from its owner (the tests run as root).
    virtual bool MakeDatabaseReadOnly(const DemoInstallation& install, std::string& said) const = 0;
    // Inserts a row into a table as one made before its checks would have
    // taken it; false where the engine's column types refuse such a row
    // whatever the table says.
    virtual bool InsertPastChecks(const DemoInstallation& install, const std::string& database,
                                  const std::string& insert) const = 0;
    // Makes string literals of the company database read backslashes as
    // escapes (an older server setting); false where literals never do.
    virtual bool EscapeBackslashesInLiterals(const DemoInstallation& install) const = 0;
    // What claims of entries that ended left behind in the company's claim
    // store (the embedded engine's lock files), by name.
    virtual std::vector<std::string> ClaimLeftovers(const DemoInstallation& install) const = 0;
    // Leaves what a killed run process leaves behind of a claim, and where;
    // nothing where a claim ends with its holder's session.
    virtual std::optional<std::string> LeaveClaimBehind(const DemoInstallation& install) const = 0;
};

namespace backend_detail {

class Embedded final : public TestBackend {
public:
    const char* Name() const override { return "sqlite"; }
    const char* WithoutSessions() const override {
        return "a server's sessions: the embedded database has none";
    }
    const char* WithoutLiveProgress() const override {
        return "the embedded database's running run is its one writer: its heartbeat writes "
               "nothing";
    }
    void RunScript(const DemoInstallation& install, const std::string& database,
                   const std::string& script) const override {
        db::RunSqliteScript(install.data + "/" + database + ".db", script);
    }
    std::string Ddl(const std::string& statements) const override { return statements; }

    void Cause(const DemoInstallation& install, Fault) const override {
        // Every entry's lock file lies in the folder; a file put in its
        // place refuses them all.
        std::filesystem::remove_all(LockFolder(install));
        WriteFile(LockFolder(install), "not a folder\n");
    }
    std::string EngineMessage(Fault) const override { return "DEMO01.locks"; }

    bool MakeClaimStoreUnwritable(const DemoInstallation& install,
                                  std::string& said) const override {
        WriteFile(LockFolder(install), "not a folder\n");
        said = "The queue's lock folder ";
        return true;
    }
    bool MakeDatabaseReadOnly(const DemoInstallation&, std::string&) const override {
        return false;
    }
    bool InsertPastChecks(const DemoInstallation& install, const std::string& database,
                          const std::string& insert) const override {
        RunScript(install, database, "PRAGMA ignore_check_constraints = ON;\n" + insert + ";\n");
        return true;
    }
    bool EscapeBackslashesInLiterals(const DemoInstallation&) const override { return false; }
    std::vector<std::string> ClaimLeftovers(const DemoInstallation& install) const override {
        std::vector<std::string> left;
        for (const auto& f : std::filesystem::directory_iterator(LockFolder(install)))
            if (f.path().filename().string().rfind("entry-", 0) == 0)
                left.push_back(f.path().filename().string());
        return left;
    }
    std::optional<std::string> LeaveClaimBehind(const DemoInstallation& install) const override {
        const std::string file = LockFolder(install) + "/entry-0123456789abcdef.lock";
        WriteFile(file, "");
        return file;
    }

private:
    static std::string LockFolder(const DemoInstallation& install) {
        return install.data + "/DEMO01.locks";
    }
};

class Server final : public TestBackend {
public:
    const char* Name() const override { return "postgresql"; }
    const char* WithoutSessions() const override { return nullptr; }
    const char* WithoutLiveProgress() const override { return nullptr; }
    void RunScript(const DemoInstallation& install, const std::string& database,
                   const std::string& script) const override {
        install.pg->RunScript(database, script);
    }
    std::string Ddl(const std::string& statements) const override {
        return db::PostgresDdl(statements);
    }

    void Cause(const DemoInstallation& install, Fault) const override {
        // A claim on a server is a lock of the claimant's own session, which
        // nothing outside it can refuse: its mark of the entry is refused.
        RunScript(install, "DEMO01",
                  "CREATE FUNCTION refuse_claims() RETURNS trigger LANGUAGE plpgsql AS "
                  "'BEGIN RAISE EXCEPTION ''claims refused for the test''; END';\n"
                  "CREATE TRIGGER refuse_claims BEFORE UPDATE ON BATCH_QUEUE FOR EACH ROW "
                  "WHEN (NEW.STATE = 'running') EXECUTE FUNCTION refuse_claims();\n");
    }
    std::string EngineMessage(Fault) const override { return "claims refused for the test"; }

    bool MakeClaimStoreUnwritable(const DemoInstallation&, std::string&) const override {
        return false;
    }
    bool MakeDatabaseReadOnly(const DemoInstallation& install, std::string& said) const override {
        RunScript(install, "DEMO01",
                  "ALTER DATABASE " + install.pg->Name() +
                      " SET default_transaction_read_only = on;\n");
        said = "takes no writes from user ";
        return true;
    }
    bool InsertPastChecks(const DemoInstallation&, const std::string&,
                          const std::string&) const override {
        return false;
    }
    bool EscapeBackslashesInLiterals(const DemoInstallation& install) const override {
        RunScript(install, "DEMO01",
                  "ALTER DATABASE " + install.pg->Name() +
                      " SET standard_conforming_strings = off;\n");
        return true;
    }
    std::vector<std::string> ClaimLeftovers(const DemoInstallation&) const override { return {}; }
    std::optional<std::string> LeaveClaimBehind(const DemoInstallation&) const override {
        return std::nullopt;
    }
};

} // namespace backend_detail

inline const TestBackend& TestBackend::Current() {
    static const backend_detail::Embedded embedded;
    static const backend_detail::Server server;
    if (OnPostgres())
        return server;
    return embedded;
}

} // namespace vantor::test
