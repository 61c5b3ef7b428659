// The job on a PostgreSQL server, as an installation with several
// application servers runs it: concurrent runs on one database, and the
// failures of a server (a wrong DSN, a server that is down, a login it
// refuses, a connection lost in the middle of a run).  These tests run only
// against the test server (VANTOR_TEST_BACKEND=postgresql).
#include "DemoInstallation.h"
#include "FaultProxy.h"
#include "HostProcess.h"
#include "Terminal.h"
#include "TestBackend.h"
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace vantor {
namespace {

using test::DemoInstallation;

#define SKIP_UNLESS_ON_SERVER()                                                                    \
    if (const char* why = test::TestBackend::Current().WithoutSessions())                          \
    GTEST_SKIP() << why

// Starts runs R0.. of the selections K0.. at once.
std::vector<std::unique_ptr<test::HostProcess>> StartRuns(const DemoInstallation& install,
                                                          int runs) {
    std::vector<std::unique_ptr<test::HostProcess>> processes;
    for (int r = 0; r < runs; ++r)
        processes.push_back(std::make_unique<test::HostProcess>(
            install.Args({{"--run", "R" + std::to_string(r)},
                          {"--job-params", test::OptionsFor({"K" + std::to_string(r)})}})));
    return processes;
}

// Adds a line to the profile's [BATCH Setting] section (its last).
void AddBatchSetting(const DemoInstallation& install, const std::string& line) {
    const std::string profile = install.server + "/VantorS.ini";
    test::WriteFile(profile, test::ReadFile(profile) + line + "\n");
}

TEST(ServerDatabase, ConcurrentRunsOnOneDatabase) {
    SKIP_UNLESS_ON_SERVER();
    // Disjoint selections with the over-receipt guard on: the runs lock
    // order lines that no other run wants, so none waits on another's.
    const int runs = 8, orders = 12, lines = 5;
    std::string rows;
    for (int r = 0; r < runs; ++r)
        rows += test::Selection("K" + std::to_string(r), orders, lines);
    DemoInstallation install(rows);
    AddBatchSetting(install, "OverReceiptTolerance=0");
    std::vector<std::unique_ptr<test::HostProcess>> processes = StartRuns(install, runs);
    for (auto& p : processes) {
        const test::ProcessResult r = p->Wait();
        EXPECT_EQ(r.status, 0) << r.out;
    }
    // Every selected line written once, under one receipt per order.
    EXPECT_EQ(install.Rows("SELECT COUNT(*), COUNT(DISTINCT TH011 + '/' + TH012 + '/' + TH013) "
                           "FROM DEMO01..PURTH WHERE TH012 LIKE 'K%'"),
              std::vector<std::string>{std::to_string(runs * orders * lines) + "|" +
                                       std::to_string(runs * orders * lines)});
    EXPECT_EQ(install.Rows("SELECT COUNT(*), COUNT(DISTINCT TG002) FROM DEMO01..PURTG "
                           "WHERE TG001='PR01' AND TG002 IN (SELECT TH002 FROM DEMO01..PURTH "
                           "WHERE TH012 LIKE 'K%')"),
              std::vector<std::string>{std::to_string(runs * orders) + "|" +
                                       std::to_string(runs * orders)});
    // Header totals equal the sums of their lines.
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..PURTG G WHERE ABS(TG017 - (SELECT "
                           "SUM(TH019) FROM DEMO01..PURTH WHERE TH001=G.TG001 AND "
                           "TH002=G.TG002)) > 0.001"),
              std::vector<std::string>{"0"});
}

// Order lines OV-o/0001.. ordered 10 each; the selection K<r> takes all of
// orders r and r+1 (of 8, in a ring) at their ordered quantity, so that
// neighbouring runs share an order and only one of them may receive it.
std::string OverlappingSelections(int runs, int lines) {
    std::string sql;
    for (int o = 0; o < runs; ++o) {
        const std::string order = "OV-" + std::to_string(o);
        sql += "INSERT INTO PURTC VALUES ('PO09', '" + order +
               "', '20261201', 'S001', 'RMB', 1, 'Net 30', '1', 0.13, 'N');\n";
        for (int l = 1; l <= lines; ++l)
            sql += "INSERT INTO PURTD VALUES ('PO09', '" + order + "', '" +
                   std::to_string(1000 + l).substr(1) +
                   "', 'I100', 10, 2.5, '20261210', 'L1', 'W01', 'D1', 'PCS', 0, 'P1', 0);\n";
    }
    for (int r = 0; r < runs; ++r)
        for (int o : {r, (r + 1) % runs})
            for (int l = 1; l <= lines; ++l)
                sql += "INSERT INTO JHXA VALUES ('PR01', 'F01', 'S001', '20261212', 'K" +
                       std::to_string(r) + "', '', 'PO09', 'OV-" + std::to_string(o) + "', '" +
                       std::to_string(1000 + l).substr(1) +
                       "', 'I100', 'W01', '', 'L01', '', 10);\n";
    return sql;
}

TEST(ServerDatabase, OverlappingRunsNeverReceiveBeyondTheTolerance) {
    SKIP_UNLESS_ON_SERVER();
    const int runs = 8, lines = 25;
    DemoInstallation install(OverlappingSelections(runs, lines));
    AddBatchSetting(install, "OverReceiptTolerance=0");
    std::vector<std::unique_ptr<test::HostProcess>> processes = StartRuns(install, runs);
    int done = 0;
    for (auto& p : processes) {
        const test::ProcessResult r = p->Wait();
        if (r.status == 0) {
            ++done;
            continue;
        }
        // A refused run says so and exits 1: the guard saw what an earlier
        // run received.
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("exceed the ordered quantity by more than 0%"), std::string::npos)
            << r.out;
    }
    EXPECT_GE(done, 1);
    EXPECT_LE(done, runs / 2);
    std::cout << runs << " overlapping runs: " << done << " received, " << runs - done
              << " refused by the guard\n";
    // No order line over its ordered quantity; each run wrote all or nothing.
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..PURTD WHERE TD002 LIKE 'OV-%' AND "
                           "(SELECT SUM(TH007) FROM DEMO01..PURTH WHERE TH011=TD001 AND "
                           "TH012=TD002 AND TH013=TD003) > TD008"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..PURTH WHERE TH012 LIKE 'OV-%'"),
              std::vector<std::string>{std::to_string(done * 2 * lines)});
}

// Selection rows committed while the runs go (a line selected a second
// time, after a run's guard looked): the guard holds for what the runs
// write, not only for what they saw first.
TEST(ServerDatabase, TheGuardHoldsForLinesThatJoinWhileRunsGo) {
    SKIP_UNLESS_ON_SERVER();
    const int runs = 8, lines = 25;
    DemoInstallation install(OverlappingSelections(runs, lines));
    AddBatchSetting(install, "OverReceiptTolerance=0");
    std::atomic<bool> done{false};
    int added = 0;
    std::thread inserter([&] {
        TQvADOConnection connection;
        connection.SetConnectionString("Initial Catalog=VANTOR;User ID=" + install.user +
                                       ";Data Source=" + install.LocalSource());
        TQvADOQuery insert(&connection);
        insert.SQL().SetText("INSERT INTO DEMO01..JHXA VALUES ('PR01', 'F01', 'S001', "
                             "'20261212', :K, '', 'PO09', :O, :L, 'I100', 'W01', '', 'L01', '', "
                             "10)");
        for (int i = 0; !done && i < 2000; ++i) {
            const int r = i % runs, l = 1 + (i / runs) % lines;
            insert.BindValues({"K" + std::to_string(r), "OV-" + std::to_string((r + i) % runs),
                               std::to_string(1000 + l).substr(1)});
            insert.ExecSQL();
            ++added;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::unique_ptr<test::HostProcess>> processes = StartRuns(install, runs);
    for (auto& p : processes) {
        const test::ProcessResult r = p->Wait();
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.out;
    }
    done = true;
    inserter.join();
    EXPECT_GT(added, 0);
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..PURTD WHERE TD002 LIKE 'OV-%' AND "
                           "(SELECT SUM(TH007) FROM DEMO01..PURTH WHERE TH011=TD001 AND "
                           "TH012=TD002 AND TH013=TD003) > TD008"),
              std::vector<std::string>{"0"});
}

TEST(ServerDatabase, ARunWaitsOnlyForTheOrderLinesItShares) {
    SKIP_UNLESS_ON_SERVER();
    DemoInstallation install(test::Selection("HELD", 2, 3) + test::Selection("FREE", 2, 3),
                             /*commandTimeout=*/2);
    AddBatchSetting(install, "OverReceiptTolerance=0");
    // Another session holds the order lines of HELD, as a run that has not
    // committed yet does.
    TQvADOConnection holder;
    holder.SetConnectionString("Initial Catalog=VANTOR;User ID=" + install.user +
                               ";Data Source=" + install.LocalSource());
    holder.StartTransaction();
    TQvADOQuery lock(&holder);
    lock.SQL().SetText("SELECT TD001 FROM DEMO01..PURTD AS PURTD WITH (UPDLOCK) WHERE TD002 LIKE "
                       "'HELD-%' ORDER BY TD001,TD002,TD003");
    for (lock.Open(); !lock.Eof(); lock.Next()) {
    }
    lock.Close();

    // The other session keeps its locks for the whole run: a run that
    // waited on them would be refused after the command timeout.
    const test::ProcessResult free = test::RunProcess(
        install.Args({{"--run", "RF"}, {"--job-params", test::OptionsFor({"FREE"})}}));
    EXPECT_EQ(free.status, 0) << free.out;

    const test::ProcessResult held = test::RunProcess(
        install.Args({{"--run", "RH"}, {"--job-params", test::OptionsFor({"HELD"})}}));
    EXPECT_EQ(held.status, 1) << held.out;
    EXPECT_NE(held.out.find("another run holds order lines of this selection"), std::string::npos)
        << held.out;
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..PURTH WHERE TH012 LIKE 'HELD-%'"),
              std::vector<std::string>{"0"});
    holder.Rollback();

    // Once the other session has finished, the same run goes through.
    const test::ProcessResult again = test::RunProcess(
        install.Args({{"--run", "RH2"}, {"--job-params", test::OptionsFor({"HELD"})}}));
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..PURTH WHERE TH012 LIKE 'HELD-%'"),
              std::vector<std::string>{"6"});
}

TEST(ServerDatabase, ServerFailuresAreNamedAndWriteNothing) {
    SKIP_UNLESS_ON_SERVER();
    DemoInstallation install;
    test::TempDir nowhere; // a socket folder no server listens in
    const struct {
        const char* name;
        std::string profile;
        std::string message;
    } cases[] = {
        {"unknown DSN", "MainUserName=postgres\nMainServerName=nosuchdsn\n",
         "Cannot connect to the ODBC data source \"nosuchdsn\": Data source name not found"},
        {"server down",
         "MainUserName=postgres\nMainServerName=\"Driver={PostgreSQL Unicode};Servername=" +
             nowhere.Path() + ";Port=5\"\n",
         "Cannot connect to the ODBC data source \"Driver={PostgreSQL Unicode};Servername=" +
             nowhere.Path() + ";Port=5\": "},
        {"login refused", "MainUserName=nobody\nMainServerName=" + install.dataSource + "\n",
         "role \"nobody\" does not exist"},
        // A password in the driver text is never shown, whichever road.
        {"server down, password in the text",
         "MainUserName=postgres\nMainServerName=\"Driver={PostgreSQL Unicode};Servername=" +
             nowhere.Path() + ";Port=5;PWD=Sesame-4711\"\n",
         "Cannot connect to the ODBC data source \"Driver={PostgreSQL Unicode};Servername=" +
             nowhere.Path() + ";Port=5;PWD=***;\": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install.WriteProfile("[DBE Setting]\nMainDBName=VANTOR\n" + c.profile +
                             "[BATCH Setting]\nBATCHPath=" + install.logs + "\n");
        const test::ProcessResult r = test::RunProcess(install.Args());
        EXPECT_NE(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Sesame"), std::string::npos) << r.out;
    }
    EXPECT_EQ(install.Count("PURTG"), 0);
    EXPECT_EQ(install.Count("PURTH"), 0);
}

TEST(ServerDatabase, ALostConnectionRollsTheRunBack) {
    SKIP_UNLESS_ON_SERVER();
    DemoInstallation install(test::Selection("L1", 20, 5));
    // The run's first receipt line waits, inside its transaction, for a lock
    // that this test holds: the connection is cut while the run has written
    // and not committed, however fast the server takes the lines.
    install.pg->RunScript("DEMO01",
                          "CREATE FUNCTION hold_run() RETURNS trigger LANGUAGE plpgsql AS "
                          "'BEGIN PERFORM pg_advisory_xact_lock_shared(4242); RETURN NEW; END';\n"
                          "CREATE TRIGGER hold_run AFTER INSERT ON PURTH FOR EACH ROW "
                          "EXECUTE FUNCTION hold_run();\n");
    TQvADOConnection holder;
    holder.SetConnectionString("Initial Catalog=VANTOR;User ID=" + install.user +
                               ";Data Source=" + install.LocalSource());
    TQvADOQuery lock(&holder);
    lock.SQL().SetText("SELECT pg_advisory_lock(4242), pg_backend_pid()");
    lock.Open();
    const std::string holderPid = lock.Fields(1).AsString();
    lock.Close();

    const long long before = install.Count("PURTH");
    test::HostProcess run(install.Args({{"--job-params", test::OptionsFor({"L1"})}}));
    const std::string others = " FROM pg_stat_activity WHERE datname = current_database() AND "
                               "pid <> pg_backend_pid() AND pid <> " +
                               holderPid;
    bool waiting = false;
    for (int i = 0; i < 3000 && !waiting; ++i) {
        waiting = install
                      .Rows("SELECT COUNT(*)" + others +
                            " AND wait_event_type = 'Lock' AND wait_event = 'advisory'")
                      .at(0) != "0";
        if (!waiting)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waiting) {
        // Only once the sessions that the run had are gone is the lock let
        // go, so that nothing of the run can go on.
        const std::vector<std::string> cut = install.Rows("SELECT pid" + others);
        install.Rows("SELECT COUNT(pg_terminate_backend(pid))" + others);
        std::string pids;
        for (const std::string& pid : cut)
            pids += (pids.empty() ? "" : ",") + pid;
        for (int i = 0; i < 500; ++i) {
            if (install.Rows("SELECT COUNT(*) FROM pg_stat_activity WHERE pid IN (" + pids + ")")
                    .at(0) == "0")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    lock.SQL().SetText("SELECT pg_advisory_unlock(4242)");
    lock.Open();
    lock.Close();
    const test::ProcessResult r = run.Wait();
    ASSERT_TRUE(waiting) << "the run never reached its first line: " << r.out;
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(install.Count("PURTH"), before) << r.out;
    EXPECT_EQ(install.Count("PURTG"), 0) << r.out;
}

// The terminal's line while a selection is slow to read: its statement is
// held back by a lock this test holds (as a large sort or many cold pages
// would hold it), after the guard's reads of the selection went through.
// The line says that the selection is being read, with the rows those reads
// had, until the first receipt; then it counts the receipts.
TEST(ServerDatabase, TheWorkLineTellsThatTheSelectionIsRead) {
    SKIP_UNLESS_ON_SERVER();
    DemoInstallation install(test::Selection("L1", 4, 5));
    const std::string profile = install.server + "/VantorS.ini";
    test::WriteFile(profile, test::ReadFile(profile) + "OverReceiptTolerance=0\n");
    TQvADOConnection holder;
    holder.SetConnectionString("Initial Catalog=VANTOR;User ID=" + install.user +
                               ";Data Source=" + install.LocalSource());
    holder.StartTransaction();
    TQvADOQuery lock(&holder);
    // Only the selection's own statement reads the suppliers.
    lock.SQL().SetText("LOCK TABLE DEMO01.PURMA IN ACCESS EXCLUSIVE MODE");
    lock.ExecSQL();

    const std::string reading = "VIRI01: reading the selection: 20 rows";
    bool held = false;
    std::string shownWhileHeld;
    auto watch = [&](const std::string& screen) {
        if (held || screen.find(reading) == std::string::npos)
            return;
        held = true;
        // The selection's statement waits for the lock: what the terminal
        // shows meanwhile.
        bool waits = false;
        for (int i = 0; i < 2000 && !waits; ++i) {
            waits = install
                        .Rows("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                              "current_database() AND wait_event_type = 'Lock' AND query ILIKE "
                              "'%PURTC.*%PURMA%'")
                        .at(0) != "0";
            if (!waits)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (waits) {
            shownWhileHeld = screen.substr(screen.rfind('\r') + 1);
            for (std::size_t clear; (clear = shownWhileHeld.find("\x1b[K")) != std::string::npos;)
                shownWhileHeld.erase(clear, 3);
        }
        holder.Rollback();
    };
    const test::TerminalRun run =
        test::RunOnTerminal(install.Args({{"--job-params", test::OptionsFor({"L1"})}}), 80,
                            {{"LC_ALL", "C"}}, {}, watch);
    if (!held)
        holder.Rollback();
    EXPECT_EQ(run.status, 0) << run.screen;
    ASSERT_TRUE(held) << run.screen;
    EXPECT_EQ(shownWhileHeld, reading) << run.screen;
    const std::size_t start = run.screen.find("VIRI01: reading the selection: 0 rows");
    const std::size_t read = run.screen.find(reading);
    const std::size_t work = run.screen.find("VIRI01: receipts 0/4, lines 0/20 (0%)");
    EXPECT_LT(start, read) << run.screen;
    EXPECT_LT(read, work) << run.screen;
    EXPECT_NE(work, std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find("VIRI01: receipts 4/4, lines 20/20 (100%)"), std::string::npos)
        << run.screen;
}

// The installation's Data Source through a fault proxy (TCP on loopback),
// with extra libpq settings where the tests run on libpq.
std::string ProxiedSource(const DemoInstallation& install, const test::FaultProxy& proxy,
                          const std::string& extra = "") {
    const std::string port = std::to_string(proxy.Port());
    if (test::OnPostgresOdbc())
        return "\"Driver={PostgreSQL Unicode};Servername=127.0.0.1;Port=" + port +
               ";Database=" + install.pg->Name() + "\"";
    return "host=127.0.0.1 port=" + port + " dbname=" + install.pg->Name() + extra;
}

std::string ServerSocket() {
    return test::PgSocketDir() + "/.s.PGSQL." + test::PgPort();
}

// The profile names source; a connection is given as long as a statement
// (a stalled log-in is bounded by the connect timeout).
void UseSource(const DemoInstallation& install, const std::string& source, int timeout) {
    install.WriteProfile("[DBE Setting]\nMainUserName=" + install.user +
                         "\nMainDBName=VANTOR\nMainServerName=" + source +
                         "\nMainCommandTimeOut=" + std::to_string(timeout) +
                         "\nMainConnectionTimeOut=" + std::to_string(timeout) +
                         "\n[BATCH Setting]\nBATCHPath=" + install.logs + "\n");
}

// Whatever becomes of the answer to COMMIT, every selected order line ends
// on one receipt or on none, the history says which, and running the same
// ids again never receives a second time.
TEST(ServerDatabase, ALostCommitAnswerNeverReceivesTwice) {
    SKIP_UNLESS_ON_SERVER();
    using Fault = test::FaultProxy::Fault;
    const int timeout = 2;
    const struct {
        const char* name;
        Fault fault;
        bool committed;   // the server committed the run's work
        int status;       // the run's exit status
        const char* said; // in what the run printed
    } cases[] = {
        {"answer cut", Fault::CutAfterCommit, true, 0, "done"},
        {"answer stalled", Fault::StallAfterCommit, true, 0, "done"},
        {"commit cut", Fault::CutBeforeCommit, false, 1, "the server had not committed"},
        {"commit stalled", Fault::StallBeforeCommit, false, 3, "outcome unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DemoInstallation install(test::Selection("LC", 3, 4), timeout);
        test::FaultProxy proxy(ServerSocket(), c.fault);
        UseSource(install, ProxiedSource(install, proxy), timeout);
        const auto args = install.Args({{"--job-params", test::OptionsFor({"LC"})}});
        const auto start = std::chrono::steady_clock::now();
        const test::ProcessResult r = test::RunProcess(args);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(proxy.Struck()) << r.out;
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        // Every wait is bounded: the command timeout plus the margin, for
        // the lost answer and again for the read that settles it.
        EXPECT_LT(seconds, 2 * (timeout + 5) + 5) << r.out;
        const std::string lines = c.committed ? "12" : "0";
        EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..PURTH WHERE TH012 LIKE 'LC-%'"),
                  std::vector<std::string>{lines})
            << r.out;

        // The same ids again: refused when the first committed, else it
        // receives, once the server has ended the first transaction.
        proxy.Release();
        for (int i = 0; i < 500; ++i) {
            if (install
                    .Rows("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                          "current_database() AND state LIKE 'idle in transaction%'")
                    .at(0) == "0")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const test::ProcessResult again = test::RunProcess(args);
        EXPECT_EQ(again.status, c.committed ? 4 : 0) << again.out;
        EXPECT_EQ(
            install.Rows("SELECT COUNT(*), COUNT(DISTINCT TH011 + '/' + TH012 + '/' + TH013) FROM "
                         "DEMO01..PURTH WHERE TH012 LIKE 'LC-%'"),
            std::vector<std::string>{"12|12"})
            << again.out;
        const std::vector<std::string> states =
            install.Rows("SELECT STATE FROM DEMO01..BATCH_RUNS WHERE RUN_ID='R1' ORDER BY ATTEMPT");
        EXPECT_EQ(states.back(), "done") << again.out;
        if (c.committed) {
            EXPECT_EQ(states.size(), 1u);
        }
    }
}

// A connection cut anywhere in a run is a fault, said to be one whatever
// the engine's words (another try may pass), never a verdict; a run that
// exits 0 is done and recorded, even when the connection went just after
// COMMIT's answer.
TEST(ServerDatabase, ACutConnectionIsAFaultAndACleanExitIsRecorded) {
    SKIP_UNLESS_ON_SERVER();
    using Fault = test::FaultProxy::Fault;
    const int timeout = 2;
    const int orders = 6, lines = 10;
    std::string rows = test::Selection("CF0", orders, lines) + test::Selection("CA", orders, lines);
    for (int t = 1; t <= 12; ++t)
        rows += test::Selection("CF" + std::to_string(t), orders, lines);
    DemoInstallation install(rows, timeout);
    auto args = [&](const std::string& selection, const std::string& run) {
        return install.Args({{"--job-params", test::OptionsFor({selection})}, {"--run", run}});
    };
    auto withJson = [](std::vector<std::string> a) {
        a.push_back("--json");
        return a;
    };
    auto ended = [&](const std::string& run) {
        return install
            .Rows("SELECT STATE, CASE WHEN ENDED IS NULL OR ENDED='' THEN 'no end' ELSE 'ended' "
                  "END, CASE WHEN RESULT_TEXT LIKE 'Commits:%' THEN 'text' ELSE 'no text' END, "
                  "CASE WHEN LOG_FILE LIKE '%.htm' THEN 'log' ELSE 'no log' END FROM "
                  "DEMO01..BATCH_RUNS WHERE RUN_ID='" +
                  run + "' ORDER BY ATTEMPT DESC")
            .at(0);
    };

    // Cut just after COMMIT's answer reached the run.
    {
        test::FaultProxy proxy(ServerSocket(), Fault::CutAfterCommitAnswered);
        UseSource(install, ProxiedSource(install, proxy), timeout);
        const test::ProcessResult r = test::RunProcess(args("CA", "ANSWERED"));
        EXPECT_TRUE(proxy.Struck()) << r.out;
        if (r.status == 0)
            EXPECT_EQ(ended("ANSWERED"), "done|ended|text|log") << r.out;
        else
            EXPECT_TRUE(r.status == 3 && r.out.find("resume") != std::string::npos) << r.out;
    }

    // A clean run tells which connections a run makes and how much each
    // sends; then each is cut at a third and at two thirds of it.
    std::vector<long long> sizes;
    {
        test::FaultProxy proxy(ServerSocket(), Fault::None);
        UseSource(install, ProxiedSource(install, proxy), timeout);
        const test::ProcessResult r = test::RunProcess(args("CF0", "T0"));
        ASSERT_EQ(r.status, 0) << r.out;
        for (int c = 1; c <= proxy.Accepted(); ++c)
            sizes.push_back(proxy.SentBy(c));
    }
    int trial = 0;
    for (std::size_t connection = 1; connection <= sizes.size() && trial < 12; ++connection)
        for (int third = 1; third <= 2 && trial < 12; ++third) {
            ++trial;
            const long long byte = std::max(1LL, sizes[connection - 1] * third / 3);
            SCOPED_TRACE("connection " + std::to_string(connection) + " cut at byte " +
                         std::to_string(byte) + " of " + std::to_string(sizes[connection - 1]));
            test::FaultProxy proxy(ServerSocket(), Fault::CutAtByte, static_cast<int>(connection),
                                   byte);
            UseSource(install, ProxiedSource(install, proxy), timeout);
            const std::string run = "T" + std::to_string(trial);
            const test::ProcessResult r =
                test::RunProcess(withJson(args("CF" + std::to_string(trial), run)));
            EXPECT_EQ(r.out.find("internal SAVEPOINT"), std::string::npos) << r.out;
            if (r.status == 0) {
                EXPECT_NE(r.out.find("\"failure\":null"), std::string::npos) << r.out;
                EXPECT_EQ(ended(run), "done|ended|text|log") << r.out;
            } else if (proxy.Struck()) {
                const bool fault = r.out.find("\"failure\":\"transient\"") != std::string::npos ||
                                   r.out.find("\"failure\":\"unknown\"") != std::string::npos;
                EXPECT_TRUE(fault) << r.out;
            }
        }
}

// Runs cut or stalled at many points of their connections' traffic: every
// selected order line is received once or not at all, the history says
// which, no run waits past the bound, and a resume or a run again settles
// it.  VANTOR_SOAK_TRIALS sets how many cut points are tried (tests/pg/
// soak.sh runs many); the figures are printed at the end.
TEST(ServerDatabase, SoakCutsAndStallsAnywhere) {
    SKIP_UNLESS_ON_SERVER();
    using Fault = test::FaultProxy::Fault;
    const char* wanted = std::getenv("VANTOR_SOAK_TRIALS");
    const int trials = wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : 12;
    const int timeout = 2, orders = 10, lines = 20;
    const double bound = 2 * (timeout + 5) + 5;
    std::string rows = test::Selection("SK0", orders, lines);
    for (int t = 1; t <= trials; ++t)
        rows += test::Selection("SK" + std::to_string(t), orders, lines);
    DemoInstallation install(rows, timeout);
    auto args = [&](int t) {
        return install.Args({{"--job-params", test::OptionsFor({"SK" + std::to_string(t)})},
                             {"--run", "T" + std::to_string(t)}});
    };
    auto received = [&](int t) {
        return install
            .Rows("SELECT COUNT(*), COUNT(DISTINCT TH011 + '/' + TH012 + '/' + TH013) "
                  "FROM DEMO01..PURTH WHERE TH012 LIKE 'SK" +
                  std::to_string(t) + "-%'")
            .at(0);
    };
    auto state = [&](int t) {
        const std::vector<std::string> states =
            install.Rows("SELECT STATE FROM DEMO01..BATCH_RUNS WHERE RUN_ID='T" +
                         std::to_string(t) + "' ORDER BY ATTEMPT DESC");
        return states.empty() ? std::string("none") : states.front();
    };
    const std::string all = std::to_string(orders * lines) + "|" + std::to_string(orders * lines);

    // A clean run through the proxy tells which connections a run makes and
    // how much each sends.
    std::vector<long long> sizes;
    {
        test::FaultProxy proxy(ServerSocket(), Fault::None);
        UseSource(install, ProxiedSource(install, proxy), timeout);
        const test::ProcessResult r = test::RunProcess(args(0));
        ASSERT_EQ(r.status, 0) << r.out;
        for (int c = 1; c <= proxy.Accepted(); ++c)
            sizes.push_back(proxy.SentBy(c));
    }
    ASSERT_FALSE(sizes.empty());

    int twice = 0, committed = 0, undone = 0, unknown = 0;
    double longest = 0;
    for (int t = 1; t <= trials; ++t) {
        const bool stall = t % 4 == 0;
        const int connection = 1 + (t - 1) % static_cast<int>(sizes.size());
        const long long size = std::max(1LL, sizes[static_cast<std::size_t>(connection - 1)]);
        const long long byte = 1 + (static_cast<long long>(t) * 7919) % size;
        SCOPED_TRACE("trial " + std::to_string(t) + ": connection " + std::to_string(connection) +
                     (stall ? " stalled" : " cut") + " at byte " + std::to_string(byte) + " of " +
                     std::to_string(size));
        test::FaultProxy proxy(ServerSocket(), stall ? Fault::StallAtByte : Fault::CutAtByte,
                               connection, byte);
        UseSource(install, ProxiedSource(install, proxy), timeout);
        const auto start = std::chrono::steady_clock::now();
        const test::ProcessResult r = test::RunProcess(args(t));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        longest = std::max(longest, seconds);
        EXPECT_LT(seconds, bound) << r.out;
        proxy.Release();
        for (int i = 0; i < 500; ++i) {
            if (install
                    .Rows("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                          "current_database() AND state LIKE 'idle in transaction%'")
                    .at(0) == "0")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // All or nothing, and the history agrees.
        const std::string got = received(t);
        EXPECT_TRUE(got == "0|0" || got == all) << got << "\n" << r.out;
        const std::string first = state(t);
        const bool kept = first == "committed" || first == "approving" || first == "done";
        EXPECT_EQ(kept, got != "0|0") << first << "\n" << r.out;
        committed += kept;
        unknown += r.status == 3 && !kept;
        undone += !kept && r.status != 3;

        // Settled by what the operator would do: resume a committed run, run
        // the same ids again otherwise.
        UseSource(install, install.dataSource, timeout);
        if (first == "committed" || first == "approving") {
            std::vector<std::string> resume;
            for (const std::string& a : args(t)) {
                if (!resume.empty() && resume.back() == "--job-params")
                    resume.pop_back();
                else
                    resume.push_back(a == "run" ? "resume" : a);
            }
            const test::ProcessResult settled = test::RunProcess(resume);
            EXPECT_EQ(settled.status, 0) << settled.out;
        } else if (first != "done") {
            const test::ProcessResult settled = test::RunProcess(args(t));
            EXPECT_EQ(settled.status, 0) << settled.out;
        }
        const std::string after = received(t);
        EXPECT_EQ(after, all);
        twice +=
            after != all && after.substr(0, after.find('|')) != after.substr(after.find('|') + 1);
        EXPECT_EQ(state(t), "done");
    }
    std::cout << "soak: " << trials << " cut points over " << sizes.size()
              << " connections of a run of " << orders * lines << " lines; " << committed
              << " committed, " << undone << " rolled back, " << unknown
              << " stopped with exit 3 (history unreadable or outcome unknown) at first; lines "
                 "received twice: "
              << twice << "; longest run " << longest << " s (bound " << bound << " s)\n";
}

// Numbers that another run's open transaction holds are refused at once,
// not each after a lock timeout, and the log counts them.
TEST(ServerDatabase, NumbersHeldByAnOpenRunAreRefusedAtOnce) {
    SKIP_UNLESS_ON_SERVER();
    const int timeout = 10;
    DemoInstallation install(test::Selection("HN", 1, 2), timeout);
    TQvADOConnection holder;
    holder.SetConnectionString("Initial Catalog=VANTOR;User ID=" + install.user +
                               ";Data Source=" + install.LocalSource());
    holder.StartTransaction();
    TQvADOQuery hold(&holder);
    hold.SQL().SetText("INSERT INTO DEMO01..PURTG (TG001, TG002) VALUES ('PR01', :N)");
    const std::string today = FormatDateTime("yyyymmdd", Now());
    for (int i = 1; i <= 4; ++i) {
        hold.BindValues({today + "00" + std::to_string(i)});
        hold.ExecSQL();
    }
    const auto start = std::chrono::steady_clock::now();
    const test::ProcessResult r = test::RunProcess(
        install.Args({{"--job-params", test::OptionsFor({"HN"})}, {"--run", "HN1"}}));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    holder.Rollback();
    EXPECT_EQ(r.status, 0) << r.out;
    // One lock timeout alone would be 10 s; four held numbers were 40.
    EXPECT_LT(seconds, timeout) << r.out;
    EXPECT_EQ(install.Rows("SELECT TG002 FROM DEMO01..PURTG WHERE TG001='PR01' AND TG002 LIKE '" +
                           today + "%'"),
              std::vector<std::string>{today + "005"});
    const std::string log = test::ReadFile(install.logs + "/Q1HN1.htm");
    EXPECT_NE(log.find("Receipt numbers refused: 4"), std::string::npos) << log;
}

// A password never leaves the connection: not through a lost connection, a
// refused statement, an unknown outcome or a refused login, and not in
// what the run prints, its JSON, its result text and history, its log, its
// report or the alert files.  Through libpq it is written into the Data
// Source (which draws a warning); through ODBC it comes from the profile's
// scrambled password into the driver's connection text.  The login is one
// the server admits with its password only, so each run that gets in shows
// that the password went all the way.
TEST(ServerDatabase, APasswordInTheDataSourceIsNeverShown) {
    SKIP_UNLESS_ON_SERVER();
    using Fault = test::FaultProxy::Fault;
    const std::string secret = "Sesame-4711", wrong = "Wrong-0815";
    const bool odbc = test::OnPostgresOdbc();
    const std::string role = "vt_pw_" + std::to_string(::getpid());
    const std::string admin = "Data Source=host=" + test::PgSocketDir() +
                              " port=" + test::PgPort() + " dbname=postgres;User ID=postgres";
    // Dropped once the installation's database is.
    struct DropRole {
        std::string admin, role;
        ~DropRole() {
            try {
                db::RunPostgresScript(db::ConnectionSettings::Parse(admin),
                                      "DROP ROLE IF EXISTS " + role);
            } catch (const std::exception&) {
            }
        }
    } dropRole{admin, role};
    db::RunPostgresScript(db::ConnectionSettings::Parse(admin),
                          "CREATE ROLE " + role + " LOGIN SUPERUSER PASSWORD '" + secret +
                              "' IN ROLE vantor_passworded");
    DemoInstallation install(test::Selection("PW", 1, 2), 2);
    test::TempDir alerts;
    test::EnvGuard alertDir("VANTOR_ALERT_DIR", alerts.Path());
    const struct {
        const char* name;
        Fault fault;
        std::string run;
        std::string password;
        const char* said; // in what the run printed: it got in, or was refused
    } cases[] = {
        {"lost connection", Fault::CutBeforeCommit, "PW1", secret, nullptr},
        {"outcome unknown", Fault::StallBeforeCommit, "PW2", secret, nullptr},
        {"refused statement", Fault::None, "PW3", secret, "pw_refused"},
        {"refused login", Fault::None, "PW4", wrong, "password authentication failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault == Fault::None)
            // The server refuses the run's first line.
            install.pg->RunScript("DEMO01", "ALTER TABLE PURTH DROP CONSTRAINT IF EXISTS "
                                            "pw_refused; ALTER TABLE PURTH ADD CONSTRAINT "
                                            "pw_refused CHECK (TH012 NOT LIKE 'PW-%')");
        test::FaultProxy proxy(ServerSocket(), c.fault);
        install.WriteProfile(
            "[DBE Setting]\nMainUserName=" + role +
            (odbc ? "\nXXXXXX=" + EncodeSQLSa(c.password) : "") + "\nMainDBName=VANTOR\n" +
            "MainServerName=" +
            (odbc ? ProxiedSource(install, proxy)
                  : ProxiedSource(install, proxy, " user=" + role + " password=" + c.password)) +
            "\nMainCommandTimeOut=2\nMainConnectionTimeOut=2\n[BATCH Setting]\nBATCHPath=" +
            install.logs + "\n");
        std::vector<std::string> args =
            install.Args({{"--job-params", test::OptionsFor({"PW"})}, {"--run", c.run}});
        args.push_back("--json");
        const test::ProcessResult r = test::RunProcess(args);
        EXPECT_NE(r.status, 0) << r.out;
        // The server is named by host and port (through ODBC a lost
        // connection is the driver's own words).
        const std::string port = std::to_string(proxy.Port());
        if (c.fault != Fault::None) {
            EXPECT_TRUE(proxy.Struck()) << r.out;
        }
        if (c.fault == Fault::StallBeforeCommit || (c.fault != Fault::None && !odbc)) {
            EXPECT_NE(r.out.find(odbc ? "Servername=127.0.0.1;Port=" + port
                                      : "host=127.0.0.1 port=" + port),
                      std::string::npos)
                << r.out;
        }
        if (c.said) {
            EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        }
        // Said, never shown: a Data Source that carries a password draws a
        // warning; the profile's password is where it belongs.
        EXPECT_EQ(r.out.find("carries a password") != std::string::npos, !odbc) << r.out;
        EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(wrong), std::string::npos) << r.out;
        proxy.Release();
    }
    UseSource(install, install.dataSource, 2);
    const std::string page = install.dir / "report.htm";
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {VANTOR_BATCH_EXE, "history", "--company", "DEMO01", "--json", "--registry",
              install.registry},
             {VANTOR_BATCH_EXE, "report", "VIRI01", "--queue", "Q1", "--company", "DEMO01", "--run",
              "PW1", "--html", page, "--registry", install.registry}}) {
        const test::ProcessResult r = test::RunProcess(command);
        EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    }
    for (const std::string& row :
         install.Rows("SELECT RESULT_TEXT || ' ' || RESULT_CODES FROM DEMO01..BATCH_RUNS"))
        EXPECT_EQ(row.find(secret), std::string::npos) << row;
    for (const std::string& folder : {install.logs, alerts.Path(), install.dir.Path()}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file() && entry.path().filename() != "VantorS.ini") {
                EXPECT_EQ(test::ReadFile(entry.path().string()).find(secret), std::string::npos)
                    << entry.path();
            }
        }
    }
}

} // namespace
} // namespace vantor
