// Workers on a set of servers with automatic failover (a monitor and two
// nodes of the tests' own, tests/pg/pg-set.sh) through the loss of the
// primary's whole node in the middle of their runs.
#include "PgSet.h"
#include "QueueTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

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
    auto first = install.Worker(options);
    auto second = install.Worker(options);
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
    const std::string killed = set.KillPrimary();
    EXPECT_TRUE(WaitUntil([&] { return Meanwhile([&] { return install.AllEnded(); }); }, 90s))
        << first->OutputSoFar() << second->OutputSoFar();
    for (int k = 0; k < runs; ++k)
        EXPECT_EQ(install.Entry("R" + std::to_string(k)), "done") << "R" << k;
    EXPECT_EQ(install.Received(), std::make_pair(runs * 6 * 5LL, 0LL));

    // The old primary rejoins as a standby; a run submitted now is done on
    // the new primary, which wakes the workers as the old one did.
    set.Restart(killed);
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

} // namespace
} // namespace vantor
