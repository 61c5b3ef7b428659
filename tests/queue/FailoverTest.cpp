// Workers on a set of servers with automatic failover (a monitor and two
// nodes of the tests' own, tests/pg/pg-set.sh) through the loss of the
// primary's whole node in the middle of their runs.
#include "PgSet.h"
#include "QueueTestSupport.h"
#include "platform/Text.h"
#include "run/ExitStatus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::QueueInstallation;
using test::WaitUntil;

// Asked of the set while it may be between primaries: not yet, rather than
// a failure of the test.
bool Meanwhile(const std::function<bool()>& ask) {
    try {
        return ask();
    } catch (const std::exception&) {
        return false;
    }
}

// The primary dies with runs going on: the workers reconnect to the new
// primary and serve again (woken by it again), the runs whose processes
// lost their sessions are taken over and done once, no order line is
// received twice and no entry is left running; the old primary, started
// again, rejoins as a standby and takes none of what is written after.
TEST(Failover, WorkersFollowTheSetThroughTheLossOfItsPrimary) {
    const test::PgSet set;
    const int runs = 6;
    std::string rows;
    for (int k = 0; k < runs; ++k)
        rows += test::Selection("K" + std::to_string(k), 6, 5);
    QueueInstallation install(rows);
    for (int k = 0; k < runs; ++k)
        install.SubmitRun(k);
    const std::vector<std::string> options = {"--slots", "2", "--lease", "3"};
    const int metricsPort = test::FreePort();
    std::vector<std::string> withMetrics = options;
    withMetrics.insert(withMetrics.end(),
                       {"--metrics-listen", "127.0.0.1:" + std::to_string(metricsPort)});
    auto first = install.Worker(withMetrics);
    auto second = install.Worker(options);
    // Which server the first worker says it is on, and its reconnects.
    const auto onServer = [&](const std::string& port) {
        return test::Series(test::Scrape(metricsPort),
                            "vantor_worker_server_info{server=\"localhost:" + port + "\"}") == "1";
    };
    const auto serving = [](test::HostProcess& w, std::size_t times) {
        std::size_t found = 0;
        const std::string out = w.OutputSoFar();
        for (std::size_t at = out.find("woken by the server"); at != std::string::npos;
             at = out.find("woken by the server", at + 1))
            ++found;
        return found >= times;
    };
    for (auto* w : {first.get(), second.get()})
        ASSERT_TRUE(WaitUntil([&] { return serving(*w, 1); }, 30s)) << w->OutputSoFar();
    // Killed once a run has committed and others are going on.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return install.Rows("SELECT COUNT(*) FROM DEMO01..BATCH_QUEUE WHERE STATE='done'") !=
                   std::vector<std::string>{"0"};
        },
        60s))
        << first->OutputSoFar() << second->OutputSoFar();
    const std::string before = set.PrimaryPort();
    EXPECT_TRUE(onServer(before)) << test::Scrape(metricsPort);
    EXPECT_EQ(test::Series(test::Scrape(metricsPort), "vantor_worker_reconnects_total"), "0");
    const std::string killed = set.KillPrimary();
    EXPECT_TRUE(WaitUntil([&] { return Meanwhile([&] { return install.AllEnded(); }); }, 90s))
        << first->OutputSoFar() << second->OutputSoFar();
    for (int k = 0; k < runs; ++k)
        EXPECT_EQ(install.Entry("R" + std::to_string(k)), "done") << "R" << k;
    EXPECT_EQ(install.Received(), std::make_pair(runs * 6 * 5LL, 0LL));
    // The first worker is on the new primary, connected again once at
    // least (a look that found the new primary not yet taking writes is
    // no reconnect), and tells how long it was without a server; its
    // journal names the server it serves from again.
    std::string after;
    ASSERT_TRUE(WaitUntil(
        [&] {
            after = set.PrimaryPort();
            return !after.empty() && after != before;
        },
        30s))
        << after;
    EXPECT_TRUE(WaitUntil([&] { return onServer(after); }, 30s)) << test::Scrape(metricsPort);
    const std::string scrape = test::Scrape(metricsPort);
    EXPECT_EQ(scrape.find("server=\"localhost:" + before + "\""), std::string::npos) << scrape;
    double reconnects = 0, outage = 0;
    EXPECT_TRUE(TextToFloat(test::Series(scrape, "vantor_worker_reconnects_total"), reconnects) &&
                reconnects >= 1)
        << scrape;
    EXPECT_TRUE(TextToFloat(test::Series(scrape, "vantor_worker_last_outage_seconds"), outage) &&
                outage > 0 && outage < 90)
        << scrape;
    // Said after its first look on the new server, a moment after it
    // connected (which the metrics show at once).
    EXPECT_TRUE(WaitUntil(
        [&] {
            return first->OutputSoFar().find("looked at again on localhost:" + after + ", ") !=
                   std::string::npos;
        },
        30s))
        << first->OutputSoFar();

    // The old primary rejoins as a standby; a run submitted now is done on
    // the new primary, which wakes the workers as the old one did.
    set.Restart(killed);
    EXPECT_TRUE(WaitUntil([&] { return set.State(killed) == "secondary"; }, 60s))
        << set.State(killed);
    install.RunCompanyScript("DEMO01", test::Selection("K" + std::to_string(runs), 2, 2));
    install.SubmitRun(runs);
    EXPECT_TRUE(WaitUntil([&] { return install.Entry("R" + std::to_string(runs)) == "done"; }, 60s))
        << first->OutputSoFar() << second->OutputSoFar();
    // Each says that it serves again, woken by the new primary, once that
    // takes writes (one whose runs the other took over may say it later).
    for (auto* w : {first.get(), second.get()})
        EXPECT_TRUE(WaitUntil(
            [&] { return w->OutputSoFar().find("woken by the server again") != std::string::npos; },
            30s))
            << w->OutputSoFar();
    for (auto* w : {first.get(), second.get()}) {
        w->Signal(SIGTERM);
        EXPECT_EQ(w->Wait().status, 0) << w->Output();
    }
}

// A planned switchover with runs going on: the runs whose sessions the old
// primary ended are carried out again on the new one, none failed, each
// done once, no order line received twice, and the workers serve on.
TEST(Failover, APlannedSwitchoverFailsNoRun) {
    const test::PgSet set;
    const int runs = 8;
    std::string rows;
    for (int k = 0; k < runs; ++k)
        rows += test::Selection("K" + std::to_string(k), 10, 10);
    QueueInstallation install(rows);
    for (int k = 0; k < runs; ++k)
        install.SubmitRun(k);
    const std::vector<std::string> options = {"--slots", "2", "--lease", "3"};
    auto first = install.Worker(options);
    auto second = install.Worker(options);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return install.Rows("SELECT COUNT(*) FROM DEMO01..BATCH_QUEUE WHERE STATE='running'") !=
                   std::vector<std::string>{"0"};
        },
        60s))
        << first->OutputSoFar() << second->OutputSoFar();
    const std::string before = set.PrimaryPort();
    set.Switchover();
    EXPECT_NE(set.PrimaryPort(), before);
    EXPECT_TRUE(WaitUntil([&] { return Meanwhile([&] { return install.AllEnded(); }); }, 90s))
        << first->OutputSoFar() << second->OutputSoFar();
    for (int k = 0; k < runs; ++k)
        EXPECT_EQ(install.Entry("R" + std::to_string(k)), "done") << "R" << k;
    EXPECT_EQ(install.Received(), std::make_pair(runs * 10 * 10LL, 0LL));
    for (auto* w : {first.get(), second.get()}) {
        w->Signal(SIGTERM);
        EXPECT_EQ(w->Wait().status, 0) << w->Output();
    }
}

// Whether the set's primary takes a write now, asked on a session of its own.
bool TakesWrites(const QueueInstallation& install) {
    return Meanwhile([&] {
        install.Execute("UPDATE DEMO01..BATCH_QUEUE SET STATE=STATE WHERE 1=0");
        return true;
    });
}

int EnvCount(const char* name, int otherwise) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : otherwise;
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Failover after failover (VANTOR_FAILOVER_KILLS of them; bench/
// failover_soak.sh asks for many and prints the figures) while three
// workers on two slots carry out a stream of runs and a run is started by
// hand beside them: every run done once, no order line received twice,
// none left running; the old primary rejoins as a standby each time.  How
// soon the set took writes again and committed its first run is printed
// (the figures of the long form), never held to a time here.
// With VANTOR_FAILOVER_SWITCHOVERS set, each failover is a planned
// switchover instead (the old primary stays up and becomes the standby),
// and no run may end failed.
TEST(Failover, FailoverAfterFailoverLosesNothingAndReceivesNothingTwice) {
    const bool switchovers = EnvCount("VANTOR_FAILOVER_SWITCHOVERS", 0) > 0;
    const int kills = switchovers ? EnvCount("VANTOR_FAILOVER_SWITCHOVERS", 0)
                                  : EnvCount("VANTOR_FAILOVER_KILLS", 2);
    const int perKill = 10;
    const test::PgSet set;
    QueueInstallation install;
    const auto worker = [&] {
        return install.Worker({"--slots", "2", "--company-limit", "2", "--lease", "3"});
    };
    std::vector<std::unique_ptr<test::HostProcess>> workers;
    for (int w = 0; w < 3; ++w)
        workers.push_back(worker());
    int submitted = 0, byHand = 0;
    std::vector<double> outages, firstCommits;
    std::mt19937 random(20270104);
    for (int kill = 0; kill < kills; ++kill) {
        // The stream: runs queued for this round, and one started by hand.
        std::string rows;
        for (int k = submitted; k < submitted + perKill; ++k)
            rows += test::Selection("K" + std::to_string(k), 10, 10);
        const std::string hand = "H" + std::to_string(kill);
        rows += test::Selection(hand, 10, 10);
        install.RunCompanyScript("DEMO01", rows);
        for (int k = submitted; k < submitted + perKill; ++k)
            install.SubmitRun(k);
        submitted += perKill;
        const auto handArgs =
            install.Args({{"--run", hand}, {"--job-params", test::OptionsFor({hand})}});
        test::HostProcess byHandRun(handArgs);
        // Killed at a random moment of the round's runs.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return Meanwhile([&] {
                    return install.Rows("SELECT COUNT(*) FROM DEMO01..BATCH_QUEUE WHERE "
                                        "STATE='running'") != std::vector<std::string>{"0"};
                });
            },
            60s));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 100));
        const auto killedAt = std::chrono::steady_clock::now();
        std::string killed;
        if (switchovers)
            set.Switchover();
        else
            killed = set.KillPrimary();
        ASSERT_TRUE(WaitUntil([&] { return TakesWrites(install); }, 90s)) << "no new primary";
        const auto writable = std::chrono::steady_clock::now();
        outages.push_back(Seconds(writable - killedAt));
        const auto done = [&] {
            return std::stoi(
                install.Rows("SELECT COUNT(*) FROM DEMO01..BATCH_QUEUE WHERE STATE='done'").at(0));
        };
        int doneBefore = 0;
        Meanwhile([&] {
            doneBefore = done();
            return true;
        });
        if (Meanwhile([&] { return !install.AllEnded(); })) {
            EXPECT_TRUE(
                WaitUntil([&] { return Meanwhile([&] { return done() > doneBefore; }); }, 60s));
            firstCommits.push_back(Seconds(std::chrono::steady_clock::now() - writable));
        }
        // The run by hand: told committed (or completed with messages), or
        // failed by the failover and run again, as its user would, until
        // it completes or is refused as done already (its first try had
        // committed).
        const auto settled = [](int status) {
            return status == exit_status::kDone || status == exit_status::kMessages ||
                   status == exit_status::kRefused;
        };
        int status = byHandRun.WaitAtMost(120s).status;
        for (int again = 0; !settled(status) && again < 10; ++again) {
            ++byHand;
            status = test::HostProcess(handArgs).WaitAtMost(120s).status;
        }
        EXPECT_TRUE(settled(status)) << hand << " ended with status " << status;
        if (switchovers) {
            // The old primary follows the new one by itself.
            ASSERT_TRUE(WaitUntil(
                [&] {
                    const std::string one = set.State("node1"), two = set.State("node2");
                    return (one == "secondary") != (two == "secondary") &&
                           (one == "primary" || two == "primary");
                },
                120s))
                << "no standby after the switchover";
            continue;
        }
        set.Restart(killed);
        ASSERT_TRUE(WaitUntil([&] { return set.State(killed) == "secondary"; }, 120s))
            << killed << " did not rejoin: " << set.State(killed);
    }
    EXPECT_TRUE(WaitUntil([&] { return Meanwhile([&] { return install.AllEnded(); }); }, 120s));
    for (int k = 0; k < submitted; ++k)
        EXPECT_EQ(install.Entry("R" + std::to_string(k)), "done") << "R" << k;
    EXPECT_EQ(install.Received(), std::make_pair(submitted * 10 * 10LL, 0LL));
    const long long failed = std::stoll(
        install.Rows("SELECT COUNT(*) FROM DEMO01..BATCH_QUEUE WHERE STATE='failed'").at(0));
    if (switchovers) {
        EXPECT_EQ(failed, 0);
    }
    const auto lines = [&](const char* where) {
        return std::stoll(install.Rows(std::string("SELECT COUNT(*) FROM ") + where).at(0));
    };
    EXPECT_EQ(lines("DEMO01..PURTH WHERE TH012 LIKE 'H%'"), kills * 10 * 10LL);
    EXPECT_EQ(lines("(SELECT TH011, TH012, TH013 FROM DEMO01..PURTH WHERE TH012 LIKE 'H%' GROUP "
                    "BY TH011, TH012, TH013 HAVING COUNT(*) > 1) T"),
              0);
    for (auto& w : workers) {
        w->Signal(SIGTERM);
        EXPECT_EQ(w->Wait().status, 0) << w->Output();
    }
    std::sort(outages.begin(), outages.end());
    std::sort(firstCommits.begin(), firstCommits.end());
    const auto figure = [](const std::vector<double>& v) {
        if (v.empty())
            return std::string("none");
        return "p50 " + std::to_string(v[v.size() / 2]).substr(0, 5) + " s, max " +
               std::to_string(v.back()).substr(0, 5) + " s over " + std::to_string(v.size());
    };
    std::cout << (switchovers ? "switchovers: " : "failovers: ") << kills << "; runs: " << submitted
              << " queued + " << kills << " by hand (" << byHand << " run again after a "
              << (switchovers ? "switchover" : "failover") << "), every one done once, " << failed
              << " failed; no order line received twice or lost (checked at the end)\n"
              << (switchovers ? "switchover" : "kill")
              << " to new primary taking writes: " << figure(outages) << "\n"
              << "new primary taking writes to its first committed run: " << figure(firstCommits)
              << "\n";
}

} // namespace
} // namespace vantor
