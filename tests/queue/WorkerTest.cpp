// The run queue and its workers, through the programs as an operator uses
// them: runs submitted, carried out by worker processes, and the ways those
// processes fail (killed, frozen, a run that crashes, a stop while running).
// Each runs on the embedded database, and once more on the PostgreSQL test
// server.
#include "QueueTestSupport.h"
#include "TestBackend.h"
#include "platform/db/DbBackend.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::ChildrenOf;
using test::DemoInstallation;
using test::FreePort;
using test::HostProcess;
using test::JsonText;
using test::QueueInstallation;
using test::Scrape;
using test::Series;
using test::WaitUntil;

// A run whose selection is slow to read (its statement held back by a lock
// the test holds, after the guard's reads went through) is shown reading
// it, with the rows read so far, wherever an operator looks: queue, its
// JSON and its page, and the worker's metrics; once its first receipt
// starts (and its first line waits for another lock of the test), it
// counts receipts again.
TEST(Worker, TellsWhichRunsReadTheirSelection) {
    if (const char* why = test::TestBackend::Current().WithoutLiveProgress())
        GTEST_SKIP() << why;
    QueueInstallation install(test::Selection("K0", 4, 5));
    install.RunCompanyScript(
        "DEMO01", "CREATE FUNCTION hold_run() RETURNS trigger LANGUAGE plpgsql AS "
                  "'BEGIN PERFORM pg_advisory_xact_lock_shared(4243); RETURN NEW; END';\n"
                  "CREATE TRIGGER hold_run AFTER INSERT ON PURTH FOR EACH ROW "
                  "EXECUTE FUNCTION hold_run();\n");
    TQvADOConnection holder, gate;
    for (TQvADOConnection* c : {&holder, &gate})
        c->SetConnectionString("Initial Catalog=VANTOR;User ID=" + install.user +
                               ";Data Source=" + install.LocalSource());
    TQvADOQuery line(&gate);
    line.SQL().SetText("SELECT pg_advisory_lock(4243)");
    line.Open();
    line.Close();
    TQvADOQuery lock(&holder);
    holder.StartTransaction();
    // Only the selection's own statement reads the suppliers.
    lock.SQL().SetText("LOCK TABLE DEMO01.PURMA IN ACCESS EXCLUSIVE MODE");
    lock.ExecSQL();
    auto waitsFor = [&](const std::string& event, const std::string& query) {
        return install
                   .Rows("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                         "current_database() AND wait_event = '" +
                         event + "' AND query ILIKE '" + query + "'")
                   .at(0) != "0";
    };
    const std::string port = std::to_string(FreePort());
    auto worker = install.Worker({"--metrics-listen", "127.0.0.1:" + port});
    const std::string entry = install.SubmitRun(0);
    const std::string rows =
        "vantor_run_selection_rows_read{company=\"DEMO01\",entry=\"" + entry + "\"}";
    const std::string runs = "vantor_worker_runs_reading_selection{company=\"DEMO01\"}";
    ASSERT_TRUE(WaitUntil(
        [&] {
            return install.Entry("R0", "SELECTION_ROWS") == "20" &&
                   waitsFor("relation", "%PURTC.*%PURMA%");
        },
        30s))
        << worker->Output();
    const test::ProcessResult text = install.Command({"queue", "--company", "DEMO01"});
    EXPECT_NE(text.out.find("try 1, reading the selection: 20 rows"), std::string::npos)
        << text.out;
    const test::ProcessResult json = install.Command({"queue", "--company", "DEMO01", "--json"});
    EXPECT_NE(json.out.find("\"readingSelection\":true,\"selectionRows\":20"), std::string::npos)
        << json.out;
    const std::string page = install.dir / "queue.html";
    ASSERT_EQ(install.Command({"queue", "--html", page, "--company", "DEMO01"}).status, 0);
    EXPECT_NE(test::ReadFile(page).find("reading the selection: 20 rows"), std::string::npos);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string scrape = Scrape(std::stoi(port));
            return Series(scrape, rows) == "20" && Series(scrape, runs) == "1";
        },
        30s))
        << Scrape(std::stoi(port));

    // Read: the run waits at its first line, and counts receipts.
    holder.Rollback();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return install.Entry("R0", "STATE, SELECTION_ROWS") == "running|" &&
                   waitsFor("advisory", "%PURTH%");
        },
        30s))
        << worker->Output();
    const test::ProcessResult working = install.Command({"queue", "--company", "DEMO01"});
    EXPECT_NE(working.out.find(" receipt(s), "), std::string::npos) << working.out;
    EXPECT_EQ(working.out.find("reading the selection"), std::string::npos) << working.out;
    const test::ProcessResult json2 = install.Command({"queue", "--company", "DEMO01", "--json"});
    EXPECT_NE(json2.out.find("\"readingSelection\":false,\"selectionRows\":null"),
              std::string::npos)
        << json2.out;
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string scrape = Scrape(std::stoi(port));
            return Series(scrape, runs) == "0" && scrape.find(rows) == std::string::npos;
        },
        30s))
        << Scrape(std::stoi(port));
    line.SQL().SetText("SELECT pg_advisory_unlock(4243)");
    line.Open();
    line.Close();
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("R0") == "done"; }, 60s)) << worker->Output();
    EXPECT_EQ(install.Entry("R0", "RECEIPTS_DONE, LINES_DONE, SELECTION_ROWS"), "4|20|");
    worker->Signal(SIGTERM);
    EXPECT_EQ(worker->Wait().status, 0);
}

TEST(Worker, CarriesOutQueuedRunsAsRunDoes) {
    std::string rows;
    for (int k = 0; k < 3; ++k)
        rows += test::Selection("K" + std::to_string(k), 3, 4);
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
    QueueInstallation install(rows);
    for (int k = 0; k < 3; ++k)
        install.SubmitRun(k);
    install.Submit("VIRI01", "R8", {"--job-params", test::OptionsFor({"FULL"})});
    // Not yet due.
    install.Submit("VIRI01", "LATER", {"--not-before", "+1h"});
    auto worker = install.Worker({"--slots", "2"});
    const auto ended = [&] {
        return install.Rows("SELECT COUNT(*) FROM DEMO01..BATCH_QUEUE WHERE STATE IN "
                            "('queued','running') AND RUN_ID<>'LATER'") ==
               std::vector<std::string>{"0"};
    };
    ASSERT_TRUE(WaitUntil(ended, 60s));
    // The same lines again under another run id: the guard refuses it, and a
    // refusal is not tried again.
    install.Submit("VIRI01", "R9", {"--job-params", test::OptionsFor({"FULL"})});
    ASSERT_TRUE(WaitUntil(ended, 60s));
    for (const char* run : {"R0", "R1", "R2", "R8"})
        EXPECT_EQ(install.Entry(run, "STATE, EXIT_CODE, TRIES"), "done|0|1") << run;
    // What each run did, as its progress line counts it: receipts, lines.
    for (const char* run : {"R0", "R1", "R2"})
        EXPECT_EQ(install.Entry(run, "RECEIPTS_DONE, LINES_DONE"), "3|12") << run;
    EXPECT_EQ(install.Entry("R8", "RECEIPTS_DONE, LINES_DONE"), "1|2");
    EXPECT_EQ(install.Entry("R9", "STATE, EXIT_CODE, TRIES"), "refused|1|1");
    EXPECT_NE(install.Entry("R9", "LAST_ERROR").find("exceed the ordered quantity"),
              std::string::npos);
    EXPECT_EQ(install.Entry("LATER"), "queued");
    EXPECT_EQ(install.Received(), std::make_pair(36LL, 0LL));
    // The history has the runs as run would have left them, with their logs.
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..BATCH_RUNS WHERE RUN_ID IN "
                           "('R0','R1','R2') AND STATE='done'"),
              std::vector<std::string>{"3"});

    // A done run holds its ids: submitted again, it is the entry that stands.
    const test::ProcessResult again = HostProcess(install.SubmitArgs("VIRI01", "R0")).Wait();
    EXPECT_NE(again.out.find("\"existing\":true"), std::string::npos) << again.out;

    const test::ProcessResult queue = install.Command({"queue", "--company", "DEMO01"});
    EXPECT_EQ(queue.status, 0) << queue.out;
    EXPECT_NE(queue.out.find("4 done, 0 rolled back, 0 failed, 1 refused"), std::string::npos)
        << queue.out;
    EXPECT_NE(queue.out.find("VIRI01 Q1/LATER  waiting"), std::string::npos) << queue.out;

    // An idle worker stops at once when told.
    worker->Signal(SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return !worker->Running(); }, 10s));
    EXPECT_EQ(worker->Ended(), 0) << worker->Output();
}

TEST(Worker, ARunThatCrashesTakesNothingElseDownAndEndsAsAPoisonRun) {
    QueueInstallation install;
    install.Submit("QTEST01", "crash");
    install.Submit("QTEST01", "plain");
    auto worker = install.Worker({"--max-deaths", "2"});
    ASSERT_TRUE(WaitUntil([&] { return install.AllEnded(); }, 60s));
    EXPECT_EQ(install.Entry("plain", "STATE, EXIT_CODE, LAST_ERROR"), "done|0|");
    // Two deaths in a row, then ended without a third try.
    EXPECT_EQ(install.Entry("crash", "STATE, TRIES, DEATHS"), "failed|3|2");
    EXPECT_NE(install.Entry("crash", "LAST_ERROR").find("poison"), std::string::npos)
        << install.Entry("crash", "LAST_ERROR");
    // The history settles the tries that died: none is left at work.
    EXPECT_EQ(install.Rows("SELECT STATE, COUNT(*) FROM DEMO01..BATCH_RUNS WHERE RUN_ID='crash' "
                           "GROUP BY STATE"),
              std::vector<std::string>{"failed|2"});
    EXPECT_TRUE(worker->Running());
    worker->Signal(SIGTERM);
    EXPECT_EQ(worker->Wait().status, 0);
}

TEST(Worker, ClaimsByPriorityThenDueTimeThenAge) {
    QueueInstallation install;
    install.Submit("QTEST01", "old");
    install.Submit("QTEST01", "low", {"--priority", "-5"});
    install.Submit("QTEST01", "new");
    install.Submit("QTEST01", "due", {"--not-before", "2026-01-01 00:00Z"});
    install.Submit("QTEST01", "high", {"--priority", "7"});
    install.Submit("QTEST01", "later", {"--priority", "9", "--not-before", "+1h"});
    // One slot: the runs are claimed one after another, in the queue's order
    // (a run with no time to wait for before one that waited for its time).
    auto worker = install.Worker({"--slots", "1"});
    ASSERT_TRUE(WaitUntil(
        [&] {
            return install.Rows("SELECT COUNT(*) FROM DEMO01..BATCH_QUEUE WHERE STATE<>'done' "
                                "AND RUN_ID<>'later' AND RUN_ID<>'warm-up'") ==
                   std::vector<std::string>{"0"};
        },
        60s));
    EXPECT_EQ(install.Rows("SELECT RUN_ID FROM DEMO01..BATCH_QUEUE WHERE STATE='done' ORDER BY "
                           "CLAIMED"),
              (std::vector<std::string>{"high", "old", "new", "due", "low"}));
    EXPECT_EQ(install.Entry("later"), "queued");
    worker->Signal(SIGTERM);
    EXPECT_EQ(worker->Wait().status, 0);
}

TEST(Worker, CancelStopsARunningRunAndKeepsNothingOfIt) {
    QueueInstallation install;
    install.Submit("QTEST01", "sleep30");
    auto worker = install.Worker();
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep30") == "running"; }, 30s))
        << install.Entry("sleep30", "STATE, TRIES, LAST_ERROR");
    // Its row is written, in its transaction.
    std::this_thread::sleep_for(500ms);
    const auto asked = std::chrono::steady_clock::now();
    const test::ProcessResult cancel =
        install.Command({"cancel", "--company", "DEMO01", "--queue", "Q1", "--run", "sleep30"});
    EXPECT_EQ(cancel.status, 0) << cancel.out;
    EXPECT_NE(cancel.out.find("Stopping:"), std::string::npos) << cancel.out;
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep30") == "cancelled"; }, 20s))
        << install.Entry("sleep30", "STATE, LAST_ERROR");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..QTEST"), std::vector<std::string>{"0"});
    // A cancel of what has ended says so.
    const test::ProcessResult late =
        install.Command({"cancel", "--company", "DEMO01", "--queue", "Q1", "--run", "sleep30"});
    EXPECT_NE(late.status, 0);
    worker->Signal(SIGTERM);
    EXPECT_EQ(worker->Wait().status, 0);
}

TEST(Worker, StopWaitsForItsRunsThenHandsBackWhatIsLeft) {
    QueueInstallation install;
    install.Submit("QTEST01", "sleep2");
    install.Submit("QTEST01", "sleep60");
    auto worker = install.Worker({"--drain-timeout", "5"});
    // On a server both run at once; on the embedded database one at a time,
    // and the other is not started once the worker stops.
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep2") == "running"; }, 30s))
        << install.Entry("sleep2", "STATE, TRIES, LAST_ERROR") << " / "
        << install.Entry("sleep60", "STATE, TRIES, LAST_ERROR") << "\n"
        << worker->Output();
    std::this_thread::sleep_for(300ms);
    worker->Signal(SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return !worker->Running(); }, 30s));
    EXPECT_EQ(worker->Ended(), 0) << worker->Output();
    // The short run finished; the long one went back, its try not counted,
    // and nothing of it stays.
    EXPECT_EQ(install.Entry("sleep2", "STATE"), "done");
    EXPECT_EQ(install.Entry("sleep60", "STATE, TRIES, DEATHS"), "queued|0|0");
    EXPECT_EQ(install.Rows("SELECT RUN_ID FROM DEMO01..QTEST"), std::vector<std::string>{"sleep2"});

    // A second signal hands back at once.
    auto next = install.Worker({"--drain-timeout", "120"});
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep60") == "running"; }, 30s));
    next->Signal(SIGTERM);
    std::this_thread::sleep_for(300ms);
    const auto stopped = std::chrono::steady_clock::now();
    next->Signal(SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return !next->Running(); }, 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 10s);
    EXPECT_EQ(install.Entry("sleep60", "STATE, DEATHS"), "queued|0");
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..QTEST WHERE RUN_ID='sleep60'"),
              std::vector<std::string>{"0"});
}

// A worker keeps a run process ready ahead of its run; one whose server
// session ended while it waited (an idle limit, a server restart) still
// claims and carries out the run it is given.
TEST(Worker, AStandbyWhoseSessionEndedStillCarriesOutItsRun) {
    if (const char* why = test::TestBackend::Current().WithoutSessions())
        GTEST_SKIP() << why;
    QueueInstallation install;
    auto worker = install.Worker();
    const std::string standby = "FROM pg_stat_activity WHERE datname = current_database() AND "
                                "application_name LIKE 'vantor-run:standby:%'";
    // The worker keeps two ready (one per slot); either may be handed the
    // run, so both lose their sessions.
    ASSERT_TRUE(WaitUntil(
        [&] { return install.Rows("SELECT COUNT(*) " + standby) == std::vector<std::string>{"2"}; },
        30s))
        << install.Rows("SELECT COUNT(*) " + standby).at(0) << "\n"
        << worker->Output();
    std::vector<std::string> ended;
    for (const std::string& name : install.Rows("SELECT application_name " + standby))
        ended.push_back("1|" + name.substr(name.rfind(':') + 1));
    install.Rows("SELECT COUNT(pg_terminate_backend(pid)) " + standby);
    install.Submit("QTEST01", "sleep0");
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep0") == "done"; }, 30s))
        << install.Entry("sleep0", "STATE, TRIES, LAST_ERROR") << "\n"
        << worker->Output();
    // Claimed at the first try by one of those processes, not by one
    // started after it failed.
    const std::string claimant = install.Entry("sleep0", "TRIES, WORKER_PID");
    EXPECT_NE(std::find(ended.begin(), ended.end(), claimant), ended.end()) << claimant << "\n"
                                                                            << worker->Output();
    EXPECT_EQ(install.Rows("SELECT RUN_ID FROM DEMO01..QTEST"), std::vector<std::string>{"sleep0"});
    worker->Signal(SIGTERM);
    EXPECT_EQ(worker->Wait().status, 0);
}

// A run process that stops answering (SIGSTOP) is fenced once silent for
// the lease and its run taken over: by its own worker, or, when the worker
// is frozen with it, by another one.
TEST(Worker, AFrozenRunIsFencedAndTakenOver) {
    for (const bool workerToo : {false, true}) {
        SCOPED_TRACE(workerToo ? "worker frozen too" : "run process frozen");
        QueueInstallation install;
        const int port = FreePort();
        auto worker = install.Worker(
            {"--lease", "3", "--metrics-listen", "127.0.0.1:" + std::to_string(port)});
        // A worker that has served a run claims the next one with the run
        // process it keeps ready.
        install.Submit("QTEST01", "sleep0");
        ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep0") == "done"; }, 30s))
            << install.Entry("sleep0", "STATE, TRIES, LAST_ERROR") << "\n"
            << worker->Output();
        install.Submit("QTEST01", "sleep3");
        ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep3") == "running"; }, 30s));
        const pid_t frozen = std::stoi(install.Entry("sleep3", "WORKER_PID"));
        ASSERT_GT(frozen, 0);
        std::unique_ptr<HostProcess> other;
        if (workerToo) {
            other = install.Worker({"--lease", "3"});
            worker->Signal(SIGSTOP);
        }
        ::kill(frozen, SIGSTOP);
        // Carried out by a new process; the frozen one, woken, can no
        // longer commit.
        ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep3") == "done"; }, 60s))
            << install.Entry("sleep3", "STATE, TRIES, LAST_ERROR") << "\n"
            << (other ? other->Output() : worker->Output());
        ::kill(frozen, SIGCONT);
        if (workerToo)
            worker->Signal(SIGCONT);
        // Woken, it tries to commit and ends; its try is over once it is
        // gone or a zombie (its worker reaps it).
        WaitUntil(
            [frozen] {
                std::ifstream stat("/proc/" + std::to_string(frozen) + "/stat");
                std::string line;
                std::getline(stat, line);
                const std::size_t name = line.rfind(')');
                return name == std::string::npos || line.compare(name, 3, ") Z") == 0;
            },
            30s);
        EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..QTEST WHERE RUN_ID='sleep3'"),
                  std::vector<std::string>{"1"});
        EXPECT_EQ(install.Entry("sleep3", "STATE, TRIES"), "done|2")
            << worker->Output() << (other ? "\n(the other worker)\n" + other->Output() : "");
        if (!workerToo) {
            // It fenced its own run process, and took the run over.
            const std::string scrape = Scrape(port);
            EXPECT_EQ(Series(scrape, "vantor_run_fencings_total{company=\"DEMO01\"}"), "1")
                << scrape;
            EXPECT_EQ(Series(scrape, "vantor_run_rescues_total{company=\"DEMO01\"}"), "1")
                << scrape;
        }
        for (auto* w : {worker.get(), other.get()})
            if (w) {
                w->Signal(SIGTERM);
                EXPECT_EQ(w->Wait().status, 0) << w->Output();
            }
    }
}

// A worker serving metrics: the queue as the database has it and what the
// worker's runs did, from its start to its drain, in the text a Prometheus
// server reads (promtool's check).
TEST(Worker, ServesMetricsFromStartToDrain) {
    QueueInstallation install(test::Selection("K0", 3, 4) + test::Selection("K1", 3, 4));
    install.SubmitRun(0);
    install.SubmitRun(1);
    install.Submit("QTEST01", "crash");
    const std::string port = std::to_string(FreePort());
    auto worker = install.Worker(
        {"--slots", "1", "--max-deaths", "2", "--metrics-listen", "127.0.0.1:" + port});
    ASSERT_TRUE(WaitUntil([&] { return install.AllEnded(); }, 60s));
    // Due a moment later, so that every submit is in before sleep30 runs:
    // on the embedded database a submit waits for a running run's commit.
    install.Submit("QTEST01", "sleep30", {"--not-before", "+8s"});
    install.Submit("QTEST01", "behind", {"--priority", "-1", "--not-before", "+8s"});
    install.Submit("QTEST01", "later", {"--not-before", "+1h"});
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep30") == "running"; }, 60s))
        << install.Entry("sleep30", "STATE, LAST_ERROR");
    std::string scrape;
    auto says = [&](const std::string& series, const std::string& value) {
        return WaitUntil(
            [&] {
                scrape = Scrape(std::stoi(port));
                return Series(scrape, series) == value;
            },
            10s);
    };
    const std::map<std::string, std::string> expected = {
        {"vantor_worker_up", "1"},
        {"vantor_worker_draining", "0"},
        {"vantor_worker_slots", "1"},
        {"vantor_worker_slots_in_use{company=\"DEMO01\"}", "1"},
        {"vantor_queue_runs{company=\"DEMO01\",state=\"queued\"}", "2"},
        {"vantor_runs_ended_total{company=\"DEMO01\",state=\"done\"}", "2"},
        // Killed twice, then ended as a poison run by the third claimant.
        {"vantor_runs_ended_total{company=\"DEMO01\",state=\"failed\"}", "1"},
        {"vantor_runs_ended_total{company=\"DEMO01\",state=\"cancelled\"}", "0"},
        {"vantor_run_rescues_total{company=\"DEMO01\"}", "2"},
        {"vantor_run_fencings_total{company=\"DEMO01\"}", "0"},
        {"vantor_run_retries_total{company=\"DEMO01\"}", "0"},
        {"vantor_lines_received_total{company=\"DEMO01\"}", "24"},
        {"vantor_receipts_total{company=\"DEMO01\"}", "6"},
        // K0, K1, the crash's first claim and sleep30: the takeovers had
        // been claimed before.
        {"vantor_run_claim_latency_seconds_count", "4"},
        {"vantor_run_duration_seconds_count", "3"},
        {"vantor_worker_reconnects_total", "0"},
        {"vantor_worker_last_outage_seconds", "0"},
    };
    // The queue is read every 2 s (a read from before the last submits
    // shows sleep30 alone), and what a run process tells comes a moment
    // after its entry says it: one scrape that says it all.
    // "behind" has waited since it became due.
    const auto waited = [&] {
        const std::string age =
            Series(scrape, "vantor_queue_oldest_queued_age_seconds{company=\"DEMO01\"}");
        double seconds = 0;
        return TextToFloat(age, seconds) && seconds > 0;
    };
    WaitUntil(
        [&] {
            scrape = Scrape(std::stoi(port));
            return waited() && std::all_of(expected.begin(), expected.end(), [&](const auto& e) {
                       return Series(scrape, e.first) == e.second;
                   });
        },
        10s);
    for (const auto& [series, value] : expected)
        EXPECT_EQ(Series(scrape, series), value) << series << "\n" << scrape;
    EXPECT_TRUE(waited()) << scrape;
    // What every exporter tells of itself: the version, and the process's
    // CPU, memory, descriptors and start.
    EXPECT_EQ(Series(scrape, std::string("vantor_build_info{version=\"") + VANTOR_VERSION + "\"}"),
              "1")
        << scrape;
    for (const char* series : {"process_cpu_seconds_total", "process_resident_memory_bytes",
                               "process_virtual_memory_bytes", "process_open_fds",
                               "process_max_fds", "process_start_time_seconds"}) {
        double value = 0;
        EXPECT_TRUE(TextToFloat(Series(scrape, series), value) && value > 0) << series << "\n"
                                                                             << scrape;
    }
    // The server the worker's session is on, as host:port alone: nothing
    // else of its Data Source.  A backend that cannot tell (the embedded
    // database, ODBC) shows none.
    std::vector<std::string> servers;
    for (std::size_t at = scrape.find("\nvantor_worker_server_info{server=\"");
         at != std::string::npos;
         at = scrape.find("\nvantor_worker_server_info{server=\"", at + 1)) {
        const std::size_t from = scrape.find('"', at) + 1;
        servers.push_back(scrape.substr(from, scrape.find('"', from) - from));
    }
    if (!db::IsPostgresDataSource(install.dataSource)) {
        EXPECT_TRUE(servers.empty()) << scrape;
    } else {
        ASSERT_EQ(servers.size(), 1u) << scrape;
        EXPECT_EQ(Series(scrape, "vantor_worker_server_info{server=\"" + servers[0] + "\"}"), "1");
        const std::size_t colon = servers[0].rfind(':');
        ASSERT_NE(colon, std::string::npos) << servers[0];
        EXPECT_EQ(servers[0].find_first_of("= ,"), std::string::npos) << servers[0];
        EXPECT_GT(std::stoi(servers[0].substr(colon + 1)), 0) << servers[0];
        EXPECT_NE(install.dataSource.find(servers[0].substr(colon + 1)), std::string::npos)
            << servers[0];
    }
    const std::string saved = install.dir / "scrape.txt";
    test::WriteFile(saved, scrape);
    const test::ProcessResult check =
        HostProcess({"/bin/sh", "-c", "\"$0\" check metrics < \"$1\"", VANTOR_PROMTOOL, saved})
            .Wait();
    EXPECT_EQ(check.status, 0) << check.out << scrape;
    EXPECT_EQ(check.out, "") << scrape;
    // The README's example alerts fire on these series, and only when they should.
    const test::ProcessResult rules =
        HostProcess({VANTOR_PROMTOOL, "test", "rules",
                     std::string(VANTOR_SOURCE_DIR) + "/tests/queue/prometheus-alerts-test.yml"})
            .Wait();
    EXPECT_EQ(rules.status, 0) << rules.out;

    // A second worker cannot take the port, and says so.
    const test::ProcessResult taken =
        install.Worker({"--metrics-listen", "127.0.0.1:" + port})->Wait();
    EXPECT_NE(taken.status, 0);
    EXPECT_NE(taken.out.find("Cannot serve metrics on 127.0.0.1:" + port), std::string::npos)
        << taken.out;

    const test::ProcessResult cancel =
        install.Command({"cancel", "--company", "DEMO01", "--queue", "Q1", "--run", "sleep30"});
    EXPECT_EQ(cancel.status, 0) << cancel.out;
    EXPECT_TRUE(says("vantor_runs_ended_total{company=\"DEMO01\",state=\"done\"}", "3")) << scrape;
    EXPECT_EQ(Series(scrape, "vantor_runs_ended_total{company=\"DEMO01\",state=\"cancelled\"}"),
              "1");
    // Only a run not yet due is queued.
    EXPECT_TRUE(says("vantor_queue_oldest_queued_age_seconds{company=\"DEMO01\"}", "0")) << scrape;

    // Draining: said until the worker ends.
    install.Submit("QTEST01", "sleep30b");
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep30b") == "running"; }, 30s));
    worker->Signal(SIGTERM);
    EXPECT_TRUE(says("vantor_worker_draining", "1")) << scrape;
    worker->Signal(SIGTERM);
    EXPECT_EQ(worker->Wait().status, 0) << worker->Output();
    EXPECT_EQ(Scrape(std::stoi(port)), "");
}

// What --metrics-listen takes, and what it refuses with the reason.
TEST(Worker, RefusesAMetricsAddressItCannotUse) {
    QueueInstallation install;
    const std::pair<const char*, const char*> cases[] = {
        {"9464", "no port"},
        {":9464", "no address"},
        {"::1:9464", "in brackets"},
        {"127.0.0.1:65536", "from 0 to 65535"},
        {"127.0.0.1:http", "from 0 to 65535"},
        {"127.0.0.1:", "from 0 to 65535"},
    };
    for (const auto& [address, why] : cases) {
        const test::ProcessResult r = install.Worker({"--metrics-listen", address})->Wait();
        EXPECT_EQ(r.status, 2) << address << "\n" << r.out;
        EXPECT_NE(r.out.find(why), std::string::npos) << address << "\n" << r.out;
    }
    // An address that is not this machine's: said at the start.
    const test::ProcessResult r = install.Worker({"--metrics-listen", "192.0.2.1:9464"})->Wait();
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("Cannot serve metrics on 192.0.2.1:9464"), std::string::npos) << r.out;
}

// Behind a pooler that lends server sessions per transaction, a worker's
// claims and wake-ups would be another client's: it refuses to serve, and
// says why.  (The tests run once more through a pooler in session mode,
// where workers serve as on the server itself.)
TEST(Worker, RefusesToServeThroughATransactionPool) {
    if (const char* why = test::TestBackend::Current().WithoutSessions())
        GTEST_SKIP() << why;
    QueueInstallation install;
    const std::string pool = install.dir / "pool";
    const std::string script = std::string(VANTOR_SOURCE_DIR) + "/tests/pg/pgbouncer.sh";
    const test::ProcessResult started =
        HostProcess({"/bin/bash", script, "start", pool, test::PgServerDir(), VANTOR_PGBOUNCER,
                     "transaction", std::to_string(FreePort())})
            .Wait();
    ASSERT_EQ(started.status, 0) << started.out;
    struct Stop {
        std::string script, pool;
        ~Stop() { HostProcess({"/bin/bash", script, "stop", pool}).Wait(); }
    } stop{script, pool};
    const std::string info = test::ReadFile(pool + "/server.info");
    const std::string home = info.substr(0, info.find('\n'));
    const std::string port =
        info.substr(info.find('\n') + 1, info.rfind('\n') - info.find('\n') - 1);
    const std::string profile = install.server + "/VantorS.ini";
    std::string text = test::ReadFile(profile);
    const std::string direct = install.pg->LibpqText();
    ASSERT_NE(text.find(direct), std::string::npos) << text;
    text.replace(text.find(direct), direct.size(),
                 "host=" + home + " port=" + port + " dbname=" + install.pg->Name());
    test::WriteFile(profile, text);

    auto worker = install.Worker();
    ASSERT_TRUE(WaitUntil([&] { return !worker->Running(); }, 30s));
    EXPECT_EQ(worker->Ended(), 2) << worker->Output();
    EXPECT_NE(worker->Output().find("does not keep a server session of its own"), std::string::npos)
        << worker->Output();
    EXPECT_NE(worker->Output().find("session mode"), std::string::npos) << worker->Output();
}

// Started by a service manager (its notify socket given), a worker says it
// is ready once it serves, that its loop turns as often as the watchdog
// asks, and that it stops when told to.
TEST(Worker, TellsItsServiceManagerReadyAliveAndStopping) {
    QueueInstallation install;
    const std::string path = install.dir / "notify";
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // What the worker said within the time given, one message a line.
    auto heard = [&](std::chrono::milliseconds within) {
        std::string said;
        const auto until = std::chrono::steady_clock::now() + within;
        for (auto now = std::chrono::steady_clock::now(); now < until;
             now = std::chrono::steady_clock::now()) {
            pollfd in{fd, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
            if (::poll(&in, 1, static_cast<int>(left)) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                said.append(buffer, static_cast<std::size_t>(n)).push_back('\n');
        }
        return said;
    };
    auto count = [](const std::string& text, const std::string& word) {
        std::size_t n = 0;
        for (std::size_t at = text.find(word); at != std::string::npos;
             at = text.find(word, at + 1))
            ++n;
        return n;
    };
    HostProcess worker({"/usr/bin/env", "NOTIFY_SOCKET=" + path, "WATCHDOG_USEC=200000",
                        VANTOR_BATCH_EXE, "worker", "--company", "DEMO01", "--registry",
                        install.registry, "--modules", VANTOR_MODULE_DIR},
                       true);
    std::string said;
    for (int i = 0; i < 300 && said.find("READY=1") == std::string::npos; ++i)
        said += heard(100ms);
    ASSERT_NE(said.find("READY=1\nSTATUS=serving company DEMO01"), std::string::npos) << said;
    // Every 100 ms: half the watchdog's interval, whatever the poll's.
    EXPECT_GE(count(heard(1000ms), "WATCHDOG=1"), 5u);
    worker.Signal(SIGTERM);
    EXPECT_EQ(worker.Wait().status, 0);
    said = heard(200ms);
    EXPECT_NE(said.find("STOPPING=1\nSTATUS=stopping"), std::string::npos) << said;
    ::close(fd);
}

// Workers and run processes killed at random while they carry out runs of
// one company, limited to two at once: every run ends done, no order line
// is received twice, and never more than two runs hold the company at once.
TEST(Worker, KilledWorkersAndRunsLoseNothingAndKeepTheCompanyLimit) {
    const int runs = 8;
    std::string rows;
    for (int k = 0; k < runs; ++k)
        rows += test::Selection("K" + std::to_string(k), 6, 5);
    QueueInstallation install(rows);
    for (int k = 0; k < runs; ++k)
        install.SubmitRun(k);
    const std::vector<std::string> options = {"--slots",      "2",   "--company-limit", "2",
                                              "--max-deaths", "100", "--lease",         "3"};
    std::vector<std::unique_ptr<HostProcess>> workers;
    for (int w = 0; w < 3; ++w)
        workers.push_back(install.Worker(options));
    auto lastStart = std::chrono::steady_clock::now();
    std::mt19937 random(20261213);
    int kills = 0, most = 0;
    // Sampled often on one session (the runs of the embedded database take
    // a few tens of milliseconds each), killed now and then.
    const auto sampler = install.Connect();
    auto nextKill = std::chrono::steady_clock::now();
    const auto until = nextKill + 90s;
    while (!QueueInstallation::AllEnded(*sampler) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
        // Runs going on now: entries marked running by a run process that
        // is alive (marked only once it holds a slot; read before the
        // processes, so that one that ended meanwhile is not counted).
        const std::vector<std::string> marked = QueueInstallation::Rows(
            *sampler, "SELECT WORKER_PID FROM DEMO01..BATCH_QUEUE WHERE STATE='running'");
        std::vector<pid_t> holders;
        for (auto& w : workers)
            for (pid_t child : ChildrenOf(w->Pid()))
                holders.push_back(child);
        int going = 0;
        for (const std::string& pid : marked)
            going +=
                std::count(holders.begin(), holders.end(), static_cast<pid_t>(std::stoll(pid)));
        most = std::max(most, going);
        if (kills >= 12 || std::chrono::steady_clock::now() < nextKill)
            continue;
        nextKill =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(50 + random() % 200);
        // Mostly a run process; now and then a whole worker, replaced.
        if (random() % 4 == 0) {
            auto& victim = workers[random() % workers.size()];
            victim->Signal(SIGKILL);
            victim->Wait();
            victim = install.Worker(options);
            lastStart = std::chrono::steady_clock::now();
            ++kills;
        } else if (!holders.empty()) {
            ::kill(holders[random() % holders.size()], SIGKILL);
            ++kills;
        }
    }
    EXPECT_TRUE(install.AllEnded());
    for (int k = 0; k < runs; ++k)
        EXPECT_EQ(install.Entry("R" + std::to_string(k)), "done") << "R" << k;
    EXPECT_EQ(install.Received(), std::make_pair(runs * 6 * 5LL, 0LL));
    // A worker signalled before it has set up its signal handling dies of
    // the signal: the last one started is given the time to.
    std::this_thread::sleep_until(lastStart + 1s);
    for (auto& w : workers)
        w->Signal(SIGTERM);
    for (auto& w : workers)
        EXPECT_EQ(w->Wait().status, 0);
    EXPECT_LE(most, 2);
    EXPECT_GT(most, 0);
}

} // namespace
} // namespace vantor
