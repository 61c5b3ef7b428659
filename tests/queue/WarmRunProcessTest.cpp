// A worker's run process that concluded its entry cleanly serves the next
// one it is handed, its module loaded and its connection kept: what a run
// in such a process leaves (receipts, their documents, the history, the
// log, the entry) is what a fresh process leaves, and a process that might
// carry something of its last run over ends instead of serving again.
#include "QueueTestSupport.h"
#include "TestBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::QueueInstallation;
using test::WaitUntil;

// Text that differs between two runs of the same work in two installations
// (times, stamps, the installation's folder) made alike.
std::string Alike(std::string text, const QueueInstallation& install) {
    const std::string folder = install.dir.Path();
    for (std::size_t at; (at = text.find(folder)) != std::string::npos;)
        text.replace(at, folder.size(), "DIR");
    static const std::regex times(
        R"(\d{4}-\d\d-\d\d[ T]\d\d:\d\d:\d\d(\.\d+)?|\d\d:\d\d:\d\d(\.\d+)?|\d{12,})");
    return std::regex_replace(text, times, "T");
}

// Everything a run leaves that a reader of the company's database or of
// the logs finds, times and ids apart.
std::vector<std::string> WhatTheRunsLeft(const QueueInstallation& install) {
    std::vector<std::string> left;
    const auto add = [&](const std::string& what, const std::string& statement) {
        for (const std::string& row : install.Rows(statement))
            left.push_back(what + ": " + Alike(row, install));
    };
    add("entry", "SELECT RUN_ID, STATE, EXIT_CODE, TRIES, DEATHS, RECEIPTS_DONE, LINES_DONE, "
                 "LAST_ERROR FROM DEMO01..BATCH_QUEUE ORDER BY RUN_ID");
    add("run", "SELECT RUN_ID, ATTEMPT, STATE, COMMITS, ROLLBACKS, RECEIPTS, RESULT_CODES, "
               "RESULT_TEXT FROM DEMO01..BATCH_RUNS ORDER BY RUN_ID, ATTEMPT");
    add("document", "SELECT R.RUN_ID, D.DOC_TYPE, D.DOC_NO, D.TO_APPROVAL, D.SUPPLIER, "
                    "D.CURRENCY, D.LINES, D.AMOUNT, D.TAX, D.APPROVED FROM DEMO01..BATCH_RUN_DOCS "
                    "D JOIN DEMO01..BATCH_RUNS R ON R.RUN_KEY=D.RUN_KEY ORDER BY D.DOC_TYPE, "
                    "D.DOC_NO");
    add("header", "SELECT * FROM DEMO01..PURTG ORDER BY TG001, TG002");
    add("line", "SELECT * FROM DEMO01..PURTH ORDER BY TH001, TH002, TH003");
    for (const std::string& row :
         install.Rows("SELECT RUN_ID, LOG_FILE FROM DEMO01..BATCH_RUNS ORDER BY RUN_ID, ATTEMPT")) {
        const std::string file = row.substr(row.find('|') + 1);
        left.push_back("log of " + row.substr(0, row.find('|')) + ": " +
                       (file.empty() ? "none" : Alike(test::ReadFile(file), install)));
    }
    return left;
}

// The process ids that carried the runs out, in the order they were run.
std::vector<std::string> Claimants(const QueueInstallation& install,
                                   const std::vector<std::string>& runs) {
    std::vector<std::string> pids;
    for (const std::string& run : runs)
        pids.push_back(install.Entry(run, "WORKER_PID"));
    return pids;
}

// The same runs through one worker process after another, and through a
// fresh process each: the same receipts, documents, history, logs and
// entries.  Among them a run the over-receipt guard refuses and one that
// selects nothing, each followed by a run that must not see anything of it.
TEST(WarmRunProcess, ServesRunAfterRunAsFreshProcessesWould) {
    std::string rows;
    for (int k = 0; k < 4; ++k)
        rows += test::Selection("K" + std::to_string(k), 2 + k, 3);
    // Order lines FULL-0/0001 and 0002, selected by FULL at their whole
    // ordered quantity: a second run of it would receive them beyond it.
    rows += "INSERT INTO PURTC VALUES ('PO09', 'FULL-0', '20261201', 'S001', 'RMB', 1, 'Net 30', "
            "'1', 0.13, 'N');\n";
    for (const char* line : {"0001", "0002"})
        rows += std::string("INSERT INTO PURTD VALUES ('PO09', 'FULL-0', '") + line +
                "', 'I100', 100, 2.5, '20261210', 'L1', 'W01', 'D1', 'PCS', 0, 'P1', 0);\n"
                "INSERT INTO JHXA VALUES ('PR01', 'F01', 'S001', '20261212', 'FULL', '', 'PO09', "
                "'FULL-0', '" +
                line + "', 'I100', 'W01', '', 'L01', '', 100);\n";
    const auto submitAll = [](const QueueInstallation& install) {
        install.SubmitRun(0);
        install.Submit("VIRI01", "FULL", {"--job-params", test::OptionsFor({"FULL"})});
        install.SubmitRun(1);
        install.Submit("VIRI01", "FULL-AGAIN", {"--job-params", test::OptionsFor({"FULL"})});
        install.SubmitRun(2);
        install.Submit("VIRI01", "NOTHING", {"--job-params", test::OptionsFor({"NONE"})});
        install.SubmitRun(3);
    };
    const std::vector<std::string> runs = {"R0", "FULL", "R1", "FULL-AGAIN", "R2", "NOTHING", "R3"};
    std::vector<std::string> left[2];
    std::vector<std::string> pids[2];
    for (const bool warm : {true, false}) {
        SCOPED_TRACE(warm ? "one process after another" : "a fresh process each");
        QueueInstallation install(rows);
        submitAll(install);
        // One slot: the runs go one after another in the queue's order.  No
        // memory bound: a build with sanitizers holds hundreds of MB.
        auto worker = install.Worker(
            {"--slots", "1", "--runs-per-process", warm ? "1000" : "1", "--process-memory", "0"});
        ASSERT_TRUE(WaitUntil([&] { return install.AllEnded(); }, 120s)) << worker->Output();
        // On a server the process kept the sessions its runs opened, as
        // many as a run needs: each named for its last run, none left over
        // from an earlier one.
        if (warm && !test::TestBackend::Current().WithoutSessions()) {
            const std::string last = install.Entry("R3", "WORKER_APP");
            const std::vector<std::string> kept =
                install.Rows("SELECT application_name FROM pg_stat_activity WHERE "
                             "application_name LIKE 'vantor-run:%:" +
                             install.Entry("R3", "WORKER_PID") + "'");
            EXPECT_FALSE(kept.empty());
            EXPECT_EQ(kept, std::vector<std::string>(kept.size(), last));
        }
        worker->Signal(SIGTERM);
        EXPECT_EQ(worker->Wait().status, 0);
        left[warm] = WhatTheRunsLeft(install);
        pids[warm] = Claimants(install, runs);
        // The work was done: the runs received their lines, and the second
        // run of FULL was refused by the guard.
        EXPECT_EQ(install.Entry("R3", "STATE, RECEIPTS_DONE, LINES_DONE"), "done|5|15");
        EXPECT_EQ(install.Entry("FULL", "STATE, RECEIPTS_DONE, LINES_DONE"), "done|1|2");
        EXPECT_EQ(install.Entry("FULL-AGAIN", "STATE"), "refused");
    }
    EXPECT_EQ(left[true], left[false]);
    // One process carried every run out; fresh ones, one each.
    EXPECT_EQ(std::set<std::string>(pids[true].begin(), pids[true].end()).size(), 1u)
        << testing::PrintToString(pids[true]);
    EXPECT_EQ(std::set<std::string>(pids[false].begin(), pids[false].end()).size(), runs.size())
        << testing::PrintToString(pids[false]);
}

// What ends a run process rather than let it serve another entry: a run
// that raised, its number of runs, a memory bound, and its module replaced
// while it served.  In each case the runs still end as they would, and the
// process that follows is another one.
TEST(WarmRunProcess, EndsWhereItMightCarrySomethingOver) {
    struct Case {
        const char* Name;
        std::vector<std::string> Options;
        std::vector<std::string> Runs;
        // Before the run of that index is submitted, its module is replaced.
        int ReplaceBefore;
        // Runs by the same process as the one before them.
        std::vector<bool> SameAsBefore;
        std::vector<std::string> States;
    };
    const std::vector<Case> cases = {
        {"a run that raised",
         {},
         {"plain1", "raise1", "plain2", "plain3"},
         -1,
         {false, true, false, true},
         {"done", "failed", "done", "done"}},
        {"its number of runs",
         {"--runs-per-process", "2"},
         {"a", "b", "c", "d", "e"},
         -1,
         {false, true, false, true, false},
         {"done", "done", "done", "done", "done"}},
        {"its memory bound",
         {"--process-memory", "1"},
         {"a", "b", "c"},
         -1,
         {false, false, false},
         {"done", "done", "done"}},
        {"its module replaced",
         {},
         {"a", "b", "c", "d"},
         2,
         {false, true, false, true},
         {"done", "done", "done", "done"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QueueInstallation install;
        // A module folder of the test's own, whose module can be replaced as
        // an installation replaces it: a new file renamed over the old.
        const std::filesystem::path modules = std::filesystem::path(install.dir.Path()) / "modules";
        std::filesystem::create_directories(modules);
        const auto install_module = [&] {
            const std::filesystem::path next = modules / "QTEST01S.so.new";
            std::filesystem::copy_file(std::filesystem::path(VANTOR_MODULE_DIR) / "QTEST01S.so",
                                       next, std::filesystem::copy_options::overwrite_existing);
            std::filesystem::rename(next, modules / "QTEST01S.so");
        };
        install_module();
        std::vector<std::string> options = {"--slots", "1", "--modules", modules.string()};
        options.insert(options.end(), c.Options.begin(), c.Options.end());
        // No memory bound but the case's own: a build with sanitizers holds
        // hundreds of MB.
        if (std::find(options.begin(), options.end(), "--process-memory") == options.end())
            options.insert(options.end(), {"--process-memory", "0"});
        auto worker = install.Worker(options);
        // One at a time, each waited for: the next is handed to whichever
        // process is free by then.
        for (std::size_t n = 0; n < c.Runs.size(); ++n) {
            if (static_cast<int>(n) == c.ReplaceBefore)
                install_module();
            install.Submit("QTEST01", c.Runs[n]);
            ASSERT_TRUE(WaitUntil([&] { return install.AllEnded(); }, 30s)) << c.Runs[n] << "\n"
                                                                            << worker->Output();
        }
        const std::vector<std::string> pids = Claimants(install, c.Runs);
        for (std::size_t n = 0; n < c.Runs.size(); ++n) {
            EXPECT_EQ(install.Entry(c.Runs[n]), c.States[n]) << c.Runs[n];
            if (n > 0) {
                EXPECT_EQ(pids[n] == pids[n - 1], c.SameAsBefore[n])
                    << c.Runs[n] << " " << testing::PrintToString(pids) << "\n"
                    << worker->Output();
            }
        }
        worker->Signal(SIGTERM);
        EXPECT_EQ(worker->Wait().status, 0);
    }
}

// On a server a warm process keeps the sessions its runs opened: the next
// run is served by the same server processes, each renamed for it first,
// so that what fences a run (its sessions ended by their name) reaches
// every session it uses, and none still carries the name of a run that
// ended.
TEST(WarmRunProcess, KeepsItsSessionsRenamedForEachRun) {
    if (const char* why = test::TestBackend::Current().WithoutSessions())
        GTEST_SKIP() << why;
    QueueInstallation install;
    auto worker = install.Worker({"--slots", "1", "--process-memory", "0"});
    // The server processes of the sessions named for a run, while it runs.
    const auto sessionsOf = [&](const std::string& run) {
        const std::string app = install.Entry(run, "WORKER_APP");
        return install.Rows("SELECT pid FROM pg_stat_activity WHERE application_name='" + app +
                            "' ORDER BY pid");
    };
    std::vector<std::string> sessions[3];
    std::string apps[3];
    for (int n = 0; n < 3; ++n) {
        const std::string run = "sleep1-" + std::to_string(n);
        install.Submit("QTEST01", run);
        // Its row written in its transaction: every session it uses is open.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return install.Entry(run) == "running" &&
                       std::stoi(install
                                     .Rows("SELECT COUNT(*) FROM pg_locks WHERE relation = "
                                           "(SELECT oid FROM pg_class WHERE relname = 'qtest') AND "
                                           "mode = 'RowExclusiveLock'")
                                     .at(0)) > 0;
            },
            30s))
            << worker->Output();
        sessions[n] = sessionsOf(run);
        apps[n] = install.Entry(run, "WORKER_APP");
        if (n > 0) {
            // None is left with the name of the run before.
            EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM pg_stat_activity WHERE "
                                   "application_name='" +
                                   apps[n - 1] + "'"),
                      std::vector<std::string>{"0"});
        }
        ASSERT_TRUE(WaitUntil([&] { return install.Entry(run) == "done"; }, 30s))
            << worker->Output();
    }
    // The first run opened them (its claim's and the job's), the others
    // took them over.
    EXPECT_GE(sessions[0].size(), 2u) << testing::PrintToString(sessions[0]);
    EXPECT_EQ(sessions[1], sessions[0]);
    EXPECT_EQ(sessions[2], sessions[0]);
    EXPECT_EQ(install.Rows("SELECT RUN_ID FROM DEMO01..QTEST ORDER BY RUN_ID"),
              (std::vector<std::string>{"sleep1-0", "sleep1-1", "sleep1-2"}));
    worker->Signal(SIGTERM);
    EXPECT_EQ(worker->Wait().status, 0);
}

} // namespace
} // namespace vantor
