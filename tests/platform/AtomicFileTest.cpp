#include "platform/AtomicFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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

// A writer killed between naming its file and renaming it leaves the hidden
// name: the next writer of the same target removes those of processes that
// are gone (and only those, and only once they are a minute old, so that a
// writer between its two steps keeps its file).
TEST(AtomicFile, TheNextWriteRemovesHiddenNamesOfWritersThatAreGone) {
    test::TempDir dir;
    const std::string target = dir / "Q0001R0001.htm";
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        std::_Exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = dir / (".Q0001R0001.htm." + std::to_string(gone) + ".0");
    const std::string alive = dir / (".Q0001R0001.htm." + std::to_string(::getpid()) + ".1");
    const std::string fresh = dir / (".Q0001R0001.htm." + std::to_string(gone) + ".2");
    const std::string other = dir / (".Q0001R0002.htm." + std::to_string(gone) + ".0");
    for (const std::string& file : {dead, alive, fresh, other})
        test::WriteFile(file, "a whole log");
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    for (const std::string& file : {dead, alive, other})
        std::filesystem::last_write_time(file, old);

    AtomicFileWriter out(target);
    out.Write("the next attempt's log");
    out.Commit();
    EXPECT_EQ(test::ReadFile(target), "the next attempt's log");
    EXPECT_FALSE(std::filesystem::exists(dead));
    for (const std::string& kept : {alive, fresh, other})
        EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
}

} // namespace
} // namespace vantor
