#include "platform/AtomicFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace vantor {
namespace {

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Readers see the old file or the whole new one; an abandoned or killed
// writer leaves the folder as it was.
TEST(AtomicFile, WholeOrNothingAndNoLeftovers) {
    test::TempDir dir;
    const std::string target = dir / "log.htm";
    test::WriteFile(target, "old");
    {
        AtomicFileWriter out(target);
        out.Write("new, half");
        EXPECT_EQ(test::ReadFile(target), "old");
    } // destroyed without Commit
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"log.htm"});
    EXPECT_EQ(test::ReadFile(target), "old");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AtomicFileWriter out(target);
        out.Write("written by a process that is killed");
        std::raise(SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    // Unnamed files leave nothing; a file system without them leaves the
    // hidden temporary name (never the target half-written).
    const int probe = ::open(dir.Path().c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe >= 0) {
        ::close(probe);
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"log.htm"});
    }
    EXPECT_EQ(test::ReadFile(target), "old");
    for (const std::string& name : Names(dir.Path()))
        if (name != "log.htm")
            std::filesystem::remove(dir / name);

    AtomicFileWriter out(target);
    out.Write("new ");
    out.Write("content");
    out.Commit();
    EXPECT_EQ(test::ReadFile(target), "new content");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"log.htm"});
}

} // namespace
} // namespace vantor
