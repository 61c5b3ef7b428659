// A pipe within one process, for a job to tell its host things as it goes
// (its progress, its warnings): neither end ever waits, so a host that reads
// late never holds the job up (a write the pipe has no room for is dropped).
#pragma once

#include <string>

namespace vantor {

class TPipe {
public:
    // Without a pipe (the system refused one) both ends are -1.
    TPipe();
    ~TPipe();
    TPipe(const TPipe&) = delete;
    TPipe& operator=(const TPipe&) = delete;

    int WriteEnd() const { return fds_[1]; }
    // What was written and not yet read.
    std::string ReadAvailable();

private:
    int fds_[2] = {-1, -1};
};

} // namespace vantor
