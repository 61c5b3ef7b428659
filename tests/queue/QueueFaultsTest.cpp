// The queue at the network's edges and under rows it did not write: a claim
// whose connection went silent or was ended, connections lost mid-run, a run
// process that fails before it can claim, rows another system inserted with
// SQL (a priority that is no number, an ISO 8601 due time, an id of any
// length and characters), a cancel and a drain, and what each leaves in the
// queue, the history and the lock folder.  On the embedded database and on
// the PostgreSQL test server (faults injected through a proxy there).
#include "FaultProxy.h"
#include "QueueTestSupport.h"
#include "TestBackend.h"
#include "platform/Guid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::HostProcess;
using test::QueueInstallation;
using test::TestBackend;
using test::WaitUntil;

const TestBackend& backend = TestBackend::Current();

std::string ServerSocket() {
    return test::PgSocketDir() + "/.s.PGSQL." + test::PgPort();
}

// The profile's Data Source through proxy (TCP on loopback), the rest of
// the profile as the installation has it.
void UseProxy(const QueueInstallation& install, const test::FaultProxy& proxy) {
    install.WriteProfile(
        "[DBE Setting]\nMainUserName=" + install.user +
        "\nMainDBName=VANTOR\nMainServerName=host=127.0.0.1 port=" + std::to_string(proxy.Port()) +
        " dbname=" + install.pg->Name() +
        "\nMainCommandTimeOut=30\n[BATCH Setting]\nBATCHPath=" + install.logs + "\n");
}

// The sessions of a run process, by the application name its entry holds.
std::string SessionsOf(const std::string& app) {
    return "FROM pg_stat_activity WHERE datname = current_database() AND application_name = '" +
           app + "'";
}

// The history of a run id: its attempts' states, oldest first.
std::string Attempts(const QueueInstallation& install, const std::string& run) {
    std::string states;
    for (const std::string& s : install.Rows("SELECT STATE FROM DEMO01..BATCH_RUNS WHERE RUN_ID='" +
                                             run + "' AND DRY_RUN=0 ORDER BY ATTEMPT"))
        states += (states.empty() ? "" : ",") + s;
    return states;
}

std::string QtestRows(const QueueInstallation& install, const std::string& run) {
    return install.Rows("SELECT COUNT(*) FROM DEMO01..QTEST WHERE RUN_ID='" + run + "'").at(0);
}

// An entry inserted with SQL, as another system queues a run.
void InsertEntry(const QueueInstallation& install, const std::string& entry, const std::string& run,
                 const std::string& priority = "0", const std::string& notBefore = "") {
    install.Execute("INSERT INTO DEMO01..BATCH_QUEUE (ENTRY_ID, BATCH_ID, COMPANY_ID, QUEUE_ID, "
                    "RUN_ID, USER_ID, DATABASE_NAME, JOB_PARAMS, PRIORITY, NOT_BEFORE, SUBMITTED, "
                    "STATE) VALUES ('" +
                    entry + "', 'QTEST01', 'DEMO01', 'Q1', '" + run +
                    "', 'erp', 'DEMO01', '[\"\", \"\", \"Y\", \"\"]', " + priority + ", '" +
                    notBefore + "', '" + QueueStamp() + "', 'queued')");
}

// A claim whose connection alone is lost while the run's own session goes
// on (the server's side closed and the client's left open and silent, as a
// NAT or firewall that forgot the flow does; or that one server process
// ended): the run commits once, whoever carries it out, and the entry and
// the history say so.  On a server only: the embedded database's claim and
// writes are one process's.
TEST(QueueFaults, AClaimWhoseConnectionAloneIsLostCommitsOnce) {
    if (const char* why = backend.WithoutSessions())
        GTEST_SKIP() << why;
    for (const bool halfOpen : {true, false}) {
        SCOPED_TRACE(halfOpen ? "half open" : "ended by the server");
        QueueInstallation install;
        test::FaultProxy proxy(ServerSocket(), test::FaultProxy::Fault::None);
        UseProxy(install, proxy);
        // The run process stops itself at two thirds of the lease and its
        // worker records why before the lease is out: a lease of 6 s leaves
        // that record two seconds, also on a loaded machine under the
        // sanitizers, and a job of 8 s stops well before it would commit.
        auto worker = install.Worker({"--lease", "6"});
        install.Submit("QTEST01", "sleep8");
        // Another worker beside it, which sees the claim free the moment
        // the server let it go.
        auto other = install.Worker({"--lease", "6"});
        // The job has written its row and sleeps in its transaction.
        std::string app;
        ASSERT_TRUE(WaitUntil(
            [&] {
                app = install.Entry("sleep8", "WORKER_APP");
                return !app.empty() && install.Rows("SELECT COUNT(*) " + SessionsOf(app) +
                                                    " AND state = 'idle in transaction'")
                                               .at(0) == "1";
            },
            30s))
            << worker->OutputSoFar();
        const std::vector<std::string> claim =
            install.Rows("SELECT l.pid FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                         "WHERE l.locktype = 'advisory' AND l.granted AND a.application_name = '" +
                         app + "'");
        ASSERT_EQ(claim.size(), 1u);
        if (halfOpen)
            ASSERT_TRUE(proxy.HalfOpen(std::stoi(claim[0])));
        else
            install.Rows("SELECT pg_terminate_backend(" + claim[0] + ")");
        ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep8") == "done"; }, 60s))
            << install.Entry("sleep8", "STATE, TRIES, DEATHS, LAST_ERROR") << "\n"
            << worker->OutputSoFar();
        // Let a late commit of the first try come, if it could.
        std::this_thread::sleep_for(4s);
        EXPECT_EQ(QtestRows(install, "sleep8"), "1") << worker->OutputSoFar();
        const std::string attempts = Attempts(install, "sleep8");
        EXPECT_EQ(std::count(attempts.begin(), attempts.end(), ','), 1) << attempts;
        EXPECT_EQ(attempts.substr(attempts.find(',') + 1), "done") << attempts;
        EXPECT_EQ(attempts.find("started"), std::string::npos) << attempts;
        // A lost connection is a fault the run's process tells, not a death.
        EXPECT_EQ(install.Entry("sleep8", "STATE, TRIES, DEATHS"), "done|2|0")
            << worker->OutputSoFar() << "\n(the other worker)\n"
            << other->OutputSoFar();
        for (auto* w : {worker.get(), other.get()}) {
            w->Signal(SIGTERM);
            EXPECT_EQ(w->Wait().status, 0) << w->Output();
        }
    }
}

// Lost connections are faults, tried again after a wait, never deaths nor a
// verdict: every session of the run process ended three times in one run
// (as three server restarts end them), or only the job's own session once
// (the job records the loss and rolls back by itself).
TEST(QueueFaults, LostConnectionsAreTriedAgainNeverDeathsNorAVerdict) {
    if (const char* why = backend.WithoutSessions())
        GTEST_SKIP() << why;
    const struct {
        const char* what;
        bool jobOnly;
        int times;
    } cases[] = {{"every session, three times", false, 3}, {"the job's session, once", true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QueueInstallation install;
        auto worker = install.Worker();
        install.Submit("QTEST01", "sleep2");
        for (int time = 1; time <= c.times; ++time) {
            std::string app;
            ASSERT_TRUE(WaitUntil(
                [&] {
                    app = install.Entry("sleep2", "WORKER_APP");
                    return install.Entry("sleep2") == "running" && !app.empty() &&
                           install.Rows("SELECT COUNT(*) " + SessionsOf(app) +
                                        " AND state = 'idle in transaction'")
                                   .at(0) == "1";
                },
                60s))
                << "time " << time << ": " << install.Entry("sleep2", "STATE, TRIES, LAST_ERROR")
                << "\n"
                << worker->OutputSoFar();
            install.Rows("SELECT COUNT(pg_terminate_backend(pid)) " + SessionsOf(app) +
                         (c.jobOnly ? " AND state = 'idle in transaction'" : ""));
            // Gone before it is looked for again.
            ASSERT_TRUE(WaitUntil(
                [&] {
                    return install.Entry("sleep2", "WORKER_APP") != app ||
                           install.Entry("sleep2") != "running" ||
                           install.Rows("SELECT COUNT(*) " + SessionsOf(app) +
                                        " AND state = 'idle in transaction'")
                                   .at(0) == "0";
                },
                30s));
        }
        ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep2") == "done"; }, 90s))
            << install.Entry("sleep2", "STATE, TRIES, DEATHS, LAST_ERROR") << "\n"
            << worker->OutputSoFar();
        EXPECT_EQ(install.Entry("sleep2", "TRIES, DEATHS"), std::to_string(c.times + 1) + "|0");
        EXPECT_EQ(QtestRows(install, "sleep2"), "1");
        const std::string attempts = Attempts(install, "sleep2");
        EXPECT_EQ(attempts.find("started"), std::string::npos) << attempts;
        EXPECT_EQ(attempts.substr(attempts.rfind(',') + 1), "done") << attempts;
        worker->Signal(SIGTERM);
        EXPECT_EQ(worker->Wait().status, 0);
    }
}

// A run process that fails before it can claim its entry (the embedded
// database's lock folder cannot be made; the server refuses the entry's
// mark) counts a try with its error and waits, so that the entry ends
// failed after its retries instead of being started again and again, and
// the company's other runs go on.
TEST(QueueFaults, AFailureBeforeTheClaimCountsAndWaitsNotAStorm) {
    QueueInstallation install;
    auto worker = install.Worker({"--max-retries", "2"});
    ASSERT_TRUE(
        WaitUntil([&] { return worker->OutputSoFar().find("serving") != std::string::npos; }, 30s))
        << worker->OutputSoFar();
    // After the worker started: it serves, and then every claim fails.
    backend.Cause(install, TestBackend::Fault::ClaimsRefused);
    install.Submit("QTEST01", "first", {"--priority", "5"});
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("first") == "failed"; }, 60s))
        << install.Entry("first", "STATE, TRIES, LAST_ERROR") << "\n"
        << worker->OutputSoFar();
    EXPECT_EQ(install.Entry("first", "TRIES"), "3");
    EXPECT_NE(install.Entry("first", "LAST_ERROR")
                  .find(backend.EngineMessage(TestBackend::Fault::ClaimsRefused)),
              std::string::npos)
        << install.Entry("first", "LAST_ERROR");
    // Three tries: three run processes, not hundreds.
    const std::string out = worker->OutputSoFar();
    std::size_t failures = 0;
    for (std::size_t at = out.find("ended with status"); at != std::string::npos;
         at = out.find("ended with status", at + 1))
        ++failures;
    EXPECT_LE(failures, 4u) << out;
    worker->Signal(SIGTERM);
    EXPECT_EQ(worker->Wait().status, 0);
}

// Rows another system inserted with SQL: an id of any length and any
// characters (a "/" among them) is claimed, fenced when its process stops
// answering and taken over, and leaves no lock file once it ended; a due
// time written with a "T" (ISO 8601) is due at that time, not a day later.
TEST(QueueFaults, RowsInsertedWithSqlAreServedAsSubmittedOnes) {
    QueueInstallation install;
    install.Submit("QTEST01", "warm-up");
    const std::string longId =
        "erp-42:purchase-receipt:nightly:2027-01-04T02:00:00Z:" + CreateGuidText() + "/a";
    InsertEntry(install, longId, "sleep3");
    // Due a minute ago and in an hour, in ISO 8601's form.
    InsertEntry(install, "iso-past", "past", "0",
                QueueStamp(0, -60).substr(0, 10) + "T" + QueueStamp(0, -60).substr(11, 8));
    InsertEntry(install, "iso-later", "later", "0",
                QueueStamp(0, 3600).substr(0, 10) + "T" + QueueStamp(0, 3600).substr(11, 8) + "Z");
    auto worker = install.Worker({"--lease", "2"});
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep3") == "running"; }, 30s))
        << install.Entry("sleep3", "STATE, TRIES, LAST_ERROR") << "\n"
        << worker->OutputSoFar();
    const pid_t frozen = std::stoi(install.Entry("sleep3", "WORKER_PID"));
    ::kill(frozen, SIGSTOP);
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep3") == "done"; }, 60s))
        << install.Entry("sleep3", "STATE, TRIES, LAST_ERROR") << "\n"
        << worker->OutputSoFar();
    ::kill(frozen, SIGCONT);
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("past") == "done"; }, 30s))
        << install.Entry("past", "STATE, TRIES, LAST_ERROR");
    EXPECT_EQ(install.Entry("sleep3", "TRIES"), "2");
    EXPECT_EQ(QtestRows(install, "sleep3"), "1");
    EXPECT_EQ(install.Entry("later"), "queued");
    // What claims left behind: those of the entry still queued, at most.
    EXPECT_LE(backend.ClaimLeftovers(install).size(), 1u);
    // A leftover of a process that was killed goes with queue prune.
    if (const std::optional<std::string> left = backend.LeaveClaimBehind(install)) {
        const test::ProcessResult pruned =
            install.Command({"queue", "prune", "--older-than", "30", "--company", "DEMO01"});
        EXPECT_EQ(pruned.status, 0) << pruned.out;
        EXPECT_FALSE(std::filesystem::exists(*left));
    }
    worker->Signal(SIGTERM);
    EXPECT_EQ(worker->Wait().status, 0);
}

// A priority that is no whole number: refused by the table where it is
// made now; in an embedded table made before it refused such values, the
// row is skipped by the workers and shown by the queue command, and the
// company's other runs go on.
TEST(QueueFaults, ARowThatCannotBeReadIsSkippedAndShown) {
    QueueInstallation install;
    install.Submit("QTEST01", "good");
    EXPECT_THROW(InsertEntry(install, "bad-priority", "bad", "'high'"), std::exception);
    // As a table made before the check would have taken it.
    const bool unreadable = backend.InsertPastChecks(
        install, "DEMO01",
        "INSERT INTO BATCH_QUEUE (ENTRY_ID, BATCH_ID, COMPANY_ID, QUEUE_ID, RUN_ID, USER_ID, "
        "DATABASE_NAME, PRIORITY, SUBMITTED) VALUES ('bad-priority', 'QTEST01', 'DEMO01', 'Q1', "
        "'bad', 'erp', 'DEMO01', 'high', '" +
            QueueStamp() + "')");
    if (unreadable)
        install.Submit("QTEST01", "after");
    auto worker = install.Worker();
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("good") == "done"; }, 30s))
        << worker->OutputSoFar();
    if (unreadable) {
        ASSERT_TRUE(WaitUntil([&] { return install.Entry("after") == "done"; }, 30s))
            << worker->OutputSoFar();
        const test::ProcessResult queue = install.Command({"queue", "--company", "DEMO01"});
        EXPECT_EQ(queue.status, 0) << queue.out;
        EXPECT_NE(queue.out.find("Unreadable"), std::string::npos) << queue.out;
        EXPECT_NE(queue.out.find("entry bad-priority"), std::string::npos) << queue.out;
        const test::ProcessResult json =
            install.Command({"queue", "--company", "DEMO01", "--json"});
        EXPECT_EQ(json.status, 0) << json.out;
        EXPECT_NE(json.out.find("\"unreadable\":[{\"entry\":\"bad-priority\""), std::string::npos)
            << json.out;
    }
    worker->Signal(SIGTERM);
    EXPECT_EQ(worker->Wait().status, 0);
}

// A cancel of a running run is recorded by the worker that ran it, as
// cancelled in the queue and the history, with who asked; no other worker
// claims the entry for it.
TEST(QueueFaults, ACancelIsRecordedByTheWorkerThatRanTheRun) {
    QueueInstallation install;
    auto first = install.Worker();
    install.Submit("QTEST01", "sleep30");
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep30") == "running"; }, 30s))
        << first->OutputSoFar();
    // Another worker beside it, which must leave the entry alone.
    auto second = install.Worker();
    const std::string ran = install.Entry("sleep30", "WORKER");
    const test::ProcessResult cancel = install.Command(
        {"cancel", "--company", "DEMO01", "--queue", "Q1", "--run", "sleep30", "--user", "ops7"});
    EXPECT_EQ(cancel.status, 0) << cancel.out;
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep30") == "cancelled"; }, 20s))
        << install.Entry("sleep30", "STATE, LAST_ERROR") << "\n"
        << first->OutputSoFar();
    EXPECT_EQ(install.Entry("sleep30", "TRIES, WORKER, EXIT_CODE, LAST_ERROR"),
              "1|" + ran + "|4|cancelled by ops7");
    EXPECT_EQ(Attempts(install, "sleep30"), "cancelled");
    EXPECT_EQ(QtestRows(install, "sleep30"), "0");
    EXPECT_NE(first->OutputSoFar().find("cancelled: cancelled by ops7"), std::string::npos)
        << first->OutputSoFar();
    for (auto* w : {first.get(), second.get()}) {
        w->Signal(SIGTERM);
        EXPECT_EQ(w->Wait().status, 0) << w->Output();
    }
    EXPECT_EQ(second->Output().find("sleep30"), std::string::npos) << second->Output();
}

// A run handed back by a worker that stops is recorded so in the history
// (rolled back, with why), and its next try is the run's next attempt.
TEST(QueueFaults, AHandedBackRunIsRecordedAsSuch) {
    QueueInstallation install;
    install.Submit("QTEST01", "sleep4");
    auto worker = install.Worker({"--drain-timeout", "1"});
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep4") == "running"; }, 30s));
    std::this_thread::sleep_for(300ms);
    worker->Signal(SIGTERM);
    EXPECT_EQ(worker->Wait().status, 0);
    EXPECT_EQ(install.Entry("sleep4", "STATE, TRIES"), "queued|0");
    EXPECT_EQ(Attempts(install, "sleep4"), "rolled back");
    EXPECT_NE(install
                  .Rows("SELECT RESULT_TEXT FROM DEMO01..BATCH_RUNS WHERE RUN_ID='sleep4' AND "
                        "ATTEMPT=1")
                  .at(0)
                  .find("Handed back"),
              std::string::npos);
    auto next = install.Worker();
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep4") == "done"; }, 30s))
        << next->OutputSoFar();
    EXPECT_EQ(Attempts(install, "sleep4"), "rolled back,done");
    next->Signal(SIGTERM);
    EXPECT_EQ(next->Wait().status, 0);
}

} // namespace
} // namespace vantor
