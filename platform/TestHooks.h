// The points where a test steers the programs from outside: named by
// environment variables VANTOR_TEST_..., read only where a build carries the
// test hooks (CMake's VANTOR_TEST_HOOKS, on in a build with the tests).  A
// build without them, and every program and module that is installed or
// packaged, has the same calls doing nothing: no variable is read.
#pragma once

namespace vantor {

// Stops the process where a test asks for it (VANTOR_TEST_KILL_POINT names
// the point), as kill -9 would: nothing after this point runs.
void TestKillPoint(const char* point);

} // namespace vantor
