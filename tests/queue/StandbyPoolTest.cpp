// The worker's run processes started ahead: one that served a run and was
// handed the next is expected back, so no standby is started for it while
// it is out (one would only be ended at its return); one that ends on its
// run instead is replaced at once.
#include "queue/StandbyPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace vantor {
namespace {

using namespace std::chrono_literals;

// A stand-in for a run process: it waits on its socket and ends at its end.
const std::vector<std::string> kStandby = {"/bin/sh", "-c", "while read -r line; do :; done"};

// Waits (within a deadline) for a child whose socket was closed to end.
int Ended(pid_t pid) {
    int status = 0;
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms))
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
    ADD_FAILURE() << "process " << pid << " did not end";
    return -1;
}

TEST(StandbyPool, AWarmProcessOutOnARunIsNotReplacedUntilItEnds) {
    sigset_t mask;
    sigemptyset(&mask);
    TStandbyPool pool(1, 1, mask);
    pool.Keep(false, kStandby);
    EXPECT_FALSE(pool.NextStart(false)) << "one is ready: none is due";

    // A process that never ran is not expected back: replaced at once.
    TStartedChild first = pool.Hand("E1 C1 D1\n");
    ASSERT_NE(first.Pid, 0);
    ASSERT_TRUE(pool.NextStart(false));
    EXPECT_LE(*pool.NextStart(false), TStandbyPool::Clock::now());
    pool.Keep(false, kStandby);
    EXPECT_FALSE(pool.NextStart(false));

    // It served its run and waits for the next: the one started for it is
    // one too many and goes, and the served one is handed out first.
    pool.Adopt(first.Pid, std::move(first.Socket));
    TStartedChild again = pool.Hand("E2 C1 D1\n");
    EXPECT_EQ(again.Pid, first.Pid);

    // Out on its run and coming back: nothing is started meanwhile.
    EXPECT_FALSE(pool.NextStart(false));
    pool.Keep(false, kStandby);
    EXPECT_EQ(pool.Hand("E3 C1 D1\n").Pid, 0) << "a standby was started for a process still out";

    // It ends on its run instead of coming back: replaced at once.
    const pid_t pid = again.Pid;
    again.Socket = TChildSocket();
    const int status = Ended(pid);
    EXPECT_FALSE(pool.Reaped(pid, status, 1s)) << "a run process is not a standby";
    ASSERT_TRUE(pool.NextStart(false));
    EXPECT_LE(*pool.NextStart(false), TStandbyPool::Clock::now());
    pool.Keep(false, kStandby);
    TStartedChild next = pool.Hand("E4 C1 D1\n");
    EXPECT_NE(next.Pid, 0);
    next.Socket = TChildSocket();
    if (next.Pid != 0)
        Ended(next.Pid);
}

} // namespace
} // namespace vantor
