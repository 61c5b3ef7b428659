// The run queue itself, through the programs as an operator uses them:
// submits and their keys, prune, timers on several machines, the queue's
// page, and a queue table made by an older version.  Each runs on the
// embedded database, and once more on the PostgreSQL test server.
#include "QueueTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::HostProcess;
using test::JsonText;
using test::QueueInstallation;
using test::WaitUntil;

TEST(RunQueue, ASubmitOfARunAlreadyQueuedAddsNothing) {
    QueueInstallation install;
    const std::string first = install.Submit("VIRI01", "R1", {"--key", "nightly@1"});
    ASSERT_FALSE(first.empty());
    // The same ids, or the same key under other ids: the entry that stands.
    for (const std::vector<std::string>& again :
         {std::vector<std::string>{"R1"}, {"R2", "--key", "nightly@1"}}) {
        const test::ProcessResult r =
            HostProcess(
                install.SubmitArgs("VIRI01", again[0],
                                   std::vector<std::string>(again.begin() + 1, again.end())))
                .Wait();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("\"existing\":true"), std::string::npos) << r.out;
        EXPECT_EQ(JsonText(r.out, "entry"), first);
    }
    // Its times say their zone.
    const test::ProcessResult listed =
        install.Command({"queue", "--company", "DEMO01", "--json", "--utc"});
    EXPECT_TRUE(std::regex_search(listed.out,
                                  std::regex("\"submitted\":\"[0-9-]{10}T[0-9:]{8}\\.[0-9]{3}Z\"")))
        << listed.out;
    // In text, the state the entry stands in is said once.
    const test::ProcessResult inText = install.Command(
        {"submit", "VIRI01", "--company", "DEMO01", "--queue", "Q1", "--run", "R1"});
    EXPECT_NE(inText.out.find("as entry " + first +
                              " (a run with the same ids is queued); nothing was added"),
              std::string::npos)
        << inText.out;

    // Eight submitters of one key at once: one entry, and every one of them
    // is told its id.
    std::vector<std::unique_ptr<HostProcess>> racing;
    for (int i = 0; i < 8; ++i)
        racing.push_back(std::make_unique<HostProcess>(
            install.SubmitArgs("VIRI01", "N" + std::to_string(i), {"--key", "nightly@2"})));
    std::set<std::string> told;
    int added = 0;
    for (auto& p : racing) {
        const test::ProcessResult r = p->Wait();
        EXPECT_EQ(r.status, 0) << r.out;
        told.insert(JsonText(r.out, "entry"));
        added += r.out.find("\"existing\":false") != std::string::npos;
    }
    EXPECT_EQ(added, 1);
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..BATCH_QUEUE WHERE SUBMIT_KEY='nightly@2'"),
              std::vector<std::string>{"1"});

    // A cancelled entry leaves its ids and key to a new submit.
    const test::ProcessResult cancel =
        install.Command({"cancel", "--company", "DEMO01", "--queue", "Q1", "--run", "R1"});
    EXPECT_EQ(cancel.status, 0) << cancel.out;
    EXPECT_NE(cancel.out.find("Cancelled:"), std::string::npos) << cancel.out;
    EXPECT_EQ(install.Entry("R1"), "cancelled");
    // It never started: said so, not as an exit status of -1.
    const test::ProcessResult shown = install.Command({"queue", "--company", "DEMO01"});
    EXPECT_NE(shown.out.find(" cancelled "), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find(", not started"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("exit -1"), std::string::npos) << shown.out;
    // Nothing left to cancel is a refusal, as for abandon and resume.
    const test::ProcessResult nothing = install.Command(
        {"cancel", "--company", "DEMO01", "--queue", "Q1", "--run", "R1", "--json"});
    EXPECT_EQ(nothing.status, 4) << nothing.out;
    EXPECT_EQ(nothing.out.rfind("{\"error\":{\"kind\":\"refused\",", 0), 0u) << nothing.out;
    const std::string second = install.Submit("VIRI01", "R1", {"--key", "nightly@1"});
    EXPECT_NE(second, first);
    EXPECT_FALSE(second.empty());

    // What cannot be queued is refused when submitted, not when run.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--not-before", "tomorrow"}, "tomorrow"},
        {{"--job-params", "not json"}, "Job parameters"},
        {{"--priority", "high"}, "--priority"},
    };
    for (const auto& [more, said] : refused) {
        const test::ProcessResult r = HostProcess(install.SubmitArgs("VIRI01", "X", more)).Wait();
        EXPECT_EQ(r.status, 2) << more[0] << ": " << r.out;
        EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
    }
    EXPECT_EQ(install.Entry("X"), "");
}

// queue prune removes the entries that ended before its cut and nothing
// else: not a queued or running one, not a run's history; a pruned run's
// ids can be queued again.
TEST(RunQueue, PruneRemovesOnlyEntriesThatEndedBeforeItsCut) {
    QueueInstallation install;
    auto worker = install.Worker();
    install.Submit("QTEST01", "sleep0");
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep0") == "done"; }, 30s))
        << worker->Output();
    worker->Signal(SIGTERM);
    ASSERT_EQ(worker->Wait().status, 0);
    for (const char* run : {"old-failed", "new-done", "queued", "running"})
        install.Submit("QTEST01", run, {"--not-before", "+1d"});
    // Ended long ago, or an hour ago, as workers would have left them.
    const std::string old = "2001-01-01 00:00:00.000", recent = QueueStamp(0, -3600);
    const std::string ends[][3] = {{"sleep0", "done", old},
                                   {"old-failed", "failed", old},
                                   {"new-done", "done", recent},
                                   {"running", "running", ""}};
    const auto connection = install.Connect();
    TQvADOQuery end(connection.get());
    end.SQL().SetText("UPDATE DEMO01..BATCH_QUEUE SET STATE=:S, ENDED=NULLIF(:N,'') WHERE "
                      "RUN_ID=:R");
    for (const auto& [run, state, ended] : ends) {
        end.BindValues({state, ended, run});
        end.ExecSQL();
    }
    const auto runsBefore = install.Rows("SELECT COUNT(*) FROM DEMO01..BATCH_RUNS");

    // A dry run counts and removes nothing; its cut says its zone.
    const test::ProcessResult counted = install.Command(
        {"queue", "prune", "--older-than", "30", "--company", "DEMO01", "--dry-run", "--json"});
    ASSERT_EQ(counted.status, 0) << counted.out;
    EXPECT_NE(counted.out.find("\"dryRun\":true,\"companies\":[{\"company\":\"DEMO01\","
                               "\"removed\":2}]"),
              std::string::npos)
        << counted.out;
    EXPECT_TRUE(std::regex_search(counted.out, std::regex("\"endedBefore\":\"[0-9-]{10}T[0-9:.]{12}"
                                                          "(Z|[+-][0-9]{2}:[0-9]{2})\"")))
        << counted.out;
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..BATCH_QUEUE"),
              std::vector<std::string>{"5"});

    const test::ProcessResult pruned =
        install.Command({"queue", "prune", "--older-than", "30", "--company", "DEMO01", "--json"});
    ASSERT_EQ(pruned.status, 0) << pruned.out;
    EXPECT_NE(pruned.out.find("{\"company\":\"DEMO01\",\"removed\":2}"), std::string::npos)
        << pruned.out;
    EXPECT_EQ(install.Rows("SELECT RUN_ID FROM DEMO01..BATCH_QUEUE ORDER BY RUN_ID"),
              (std::vector<std::string>{"new-done", "queued", "running"}));
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..BATCH_RUNS"), runsBefore);
    EXPECT_EQ(runsBefore, std::vector<std::string>{"1"});
    // Nothing more to remove; the pruned run may be submitted again (the
    // history, which keeps it, refuses it when a worker takes it).
    const test::ProcessResult again =
        install.Command({"queue", "prune", "--older-than", "30", "--company", "DEMO01"});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("removed 0 queue entries"), std::string::npos) << again.out;
    EXPECT_FALSE(install.Submit("QTEST01", "sleep0").empty());

    // What prune is not given, or given wrong, is refused before it looks.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"queue", "prune", "--company", "DEMO01"}, "--older-than DAYS"},
        {{"queue", "--older-than", "3", "--company", "DEMO01"}, "queue prune"},
        {{"queue", "prune", "--older-than", "-1", "--company", "DEMO01"}, "number of days"},
        {{"queue", "trim", "--older-than", "3", "--company", "DEMO01"}, "must be prune"},
    };
    for (const auto& [args, said] : refused) {
        const test::ProcessResult r = install.Command(args);
        EXPECT_EQ(r.status, 2) << args[1] << ": " << r.out;
        EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
    }
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..BATCH_QUEUE"),
              std::vector<std::string>{"4"});
}

// The timer's service as systemd runs it (its own command line, "$$"
// read as "$"), on three machines at once for 600 fire times: one run per
// fire time, none twice.  The key's period is a date(1) format; a plain
// text stands for each fire time.
TEST(RunQueue, TimersOfThreeMachinesQueueOneRunPerFireTime) {
    QueueInstallation install;
    const std::string unit =
        test::ReadFile(std::string(VANTOR_SOURCE_DIR) + "/cmake/systemd/vantor-submit@.service.in");
    const std::size_t at = unit.find("\nExecStart=/bin/sh -c '");
    ASSERT_NE(at, std::string::npos) << unit;
    const std::size_t from = unit.find('\'', at) + 1, to = unit.find('\'', from);
    std::string script = unit.substr(from, to - from);
    for (std::size_t dollar = script.find("$$"); dollar != std::string::npos;
         dollar = script.find("$$", dollar + 1))
        script.erase(dollar, 1);
    ASSERT_EQ(unit.substr(to, unit.find('\n', to) - to), "' @vantor_bin@/vantor-batch %i");
    const int fires = 600;
    auto machine = [&] {
        for (int fire = 0; fire < fires; ++fire) {
            const test::ProcessResult r =
                HostProcess({"/usr/bin/env",
                             "VANTOR_SUBMIT_OPTIONS=QTEST01 --company DEMO01 --queue Q1 "
                             "--not-before +1d --registry " +
                                 install.registry,
                             "KEY_PERIOD=fire-" + std::to_string(fire), "/bin/sh", "-c", script,
                             VANTOR_BATCH_EXE, "nightly"})
                    .Wait();
            EXPECT_EQ(r.status, 0) << r.out;
        }
    };
    std::vector<std::thread> machines;
    for (int m = 0; m < 3; ++m)
        machines.emplace_back(machine);
    for (std::thread& m : machines)
        m.join();
    EXPECT_EQ(install.Rows("SELECT COUNT(*), COUNT(DISTINCT SUBMIT_KEY) FROM DEMO01..BATCH_QUEUE"),
              std::vector<std::string>{std::to_string(fires) + "|" + std::to_string(fires)});
    EXPECT_EQ(install.Rows("SELECT MIN(SUBMIT_KEY), MAX(RUN_ID) FROM DEMO01..BATCH_QUEUE"),
              std::vector<std::string>{"nightly@fire-0|nightly-fire-99"});
}

// queue --html: the queue as one page, as a browser (Debian's chromium,
// which the test command installs) builds it: the running run with its
// worker, the queued one, the one that ended with a link to its run log;
// screenshots at a phone's and a desktop's width are kept beside the test
// (doc/queue-page.png is the desktop one).
TEST(RunQueue, AQueuePageShowsRunningQueuedAndEndedRuns) {
    const std::string browser = "/usr/bin/chromium";
    if (!std::filesystem::exists(browser))
        GTEST_SKIP() << "no " << browser << " (bash setup.sh test installs it)";
    // A run of the job, which leaves a run log.
    QueueInstallation install(test::Selection("K0", 2, 3));
    auto worker = install.Worker();
    install.SubmitRun(0);
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("R0") == "done"; }, 30s)) << worker->Output();
    // Queued before the run that takes its time: on the embedded database
    // that run holds the one write lock until it ends.
    install.Submit("QTEST01", "later", {"--not-before", "+1d", "--priority", "5"});
    install.Submit("QTEST01", "sleep4");
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("sleep4") == "running"; }, 30s));
    const std::string page = install.dir / "queue.html";
    const test::ProcessResult wrote =
        install.Command({"queue", "--html", page, "--company", "DEMO01"});
    ASSERT_EQ(wrote.status, 0) << wrote.out;
    const std::vector<std::string> headless = {
        browser,         "--headless",        "--no-sandbox",
        "--disable-gpu", "--hide-scrollbars", "--user-data-dir=" + install.dir / "profile"};
    std::vector<std::string> dump = headless;
    dump.insert(dump.end(), {"--dump-dom", "file://" + page});
    const test::ProcessResult dom = test::RunProcess(dump);
    ASSERT_EQ(dom.status, 0) << dom.out;
    for (const std::string& shown :
         {std::string("<h2>Running (1)</h2>"),
          std::string("<td data-label=\"Run\">QTEST01 Q1/sleep4</td>"),
          std::string("<td data-label=\"Worker (host, process)\">"),
          std::string("<h2>Queued (1)</h2>"),
          std::string("<td data-label=\"Run\">QTEST01 Q1/later</td>"),
          std::string("<td data-label=\"Priority\" class=\"num\">5</td>"),
          std::string("<h2>Ended lately (1)</h2>"),
          std::string("<td data-label=\"Run\">VIRI01 Q1/R0</td>"),
          std::string("<span class=\"state done\">done</span>"),
          std::string("Q1R0.htm\">run log</a>")})
        EXPECT_NE(dom.out.find(shown), std::string::npos) << shown << "\n" << dom.out;
    for (const auto& [name, size] :
         {std::pair<std::string, std::string>{"phone", "390,900"}, {"desktop", "1000,700"}}) {
        std::vector<std::string> shot = headless;
        shot.insert(shot.end(), {"--window-size=" + size,
                                 "--screenshot=" + std::filesystem::current_path().string() +
                                     "/queue-page-" + name + ".png",
                                 "file://" + page});
        const test::ProcessResult r = test::RunProcess(shot);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_GT(std::filesystem::file_size("queue-page-" + name + ".png"), 10000u) << name;
    }
    // Drains: the running run ends first.
    worker->Signal(SIGTERM);
    EXPECT_EQ(worker->Wait().status, 0);
    EXPECT_EQ(install.Entry("sleep4"), "done");
}

// A queue table made before the runs' phase was kept has no column for it:
// the queue is read as before, and the first worker of this version to
// start adds the column (looked for first, as the run history does).
TEST(RunQueue, AQueueMadeBeforeThePhaseWasKeptGetsItsColumn) {
    QueueInstallation install(test::Selection("K0", 1, 2));
    install.SubmitRun(0);
    install.Execute("ALTER TABLE DEMO01..BATCH_QUEUE DROP COLUMN SELECTION_ROWS");
    const test::ProcessResult before = install.Command({"queue", "--company", "DEMO01", "--json"});
    EXPECT_EQ(before.status, 0) << before.out;
    EXPECT_NE(before.out.find("\"readingSelection\":false"), std::string::npos) << before.out;
    auto worker = install.Worker();
    ASSERT_TRUE(WaitUntil([&] { return install.Entry("R0") == "done"; }, 60s)) << worker->Output();
    EXPECT_EQ(install.Entry("R0", "RECEIPTS_DONE, LINES_DONE, SELECTION_ROWS"), "1|2|");
    worker->Signal(SIGTERM);
    EXPECT_EQ(worker->Wait().status, 0);
}

} // namespace
} // namespace vantor
