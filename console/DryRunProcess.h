// A preview's dry run, in a process of its own (the program run as the
// run command runs it), so that the job's module is never loaded into the
// console: its output and exit status, within a deadline.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vantor {

struct TChildOutcome {
    // The exit status; -1 when it was killed at the deadline or could not
    // start (Output says which).
    int Status = -1;
    std::string Output;
    bool TimedOut = false;
};

// Runs args (args[0] a path) with standard input empty and standard output
// and error read together; a process still running at the deadline is
// killed.
TChildOutcome RunToEnd(const std::vector<std::string>& args, std::chrono::seconds deadline);

} // namespace vantor
