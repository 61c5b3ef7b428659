// Compiled twice: with VANTOR_TEST_HOOKS 1 for what the tests run, with 0
// for everything else (see cmake/TestHooks.cmake).
#include "platform/TestHooks.h"

#if VANTOR_TEST_HOOKS
#include <csignal>
#include <cstdlib>
#include <cstring>
#endif

namespace vantor {

#if VANTOR_TEST_HOOKS

void TestKillPoint(const char* point) {
    const char* wanted = std::getenv("VANTOR_TEST_KILL_POINT");
    if (wanted && std::strcmp(wanted, point) == 0)
        std::raise(SIGKILL);
}

#else

void TestKillPoint(const char*) {}

#endif

} // namespace vantor
