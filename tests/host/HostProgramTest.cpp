// Runs the vantor-batch program as a process on the test module.
#include "BatchFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace vantor {
namespace {

// The status is the exit code, or -1 when the pipe could not be opened or the command did not exit
// normally.
struct Outcome {
    int status;
    std::string out;
};

// The arguments pass through a shell, so callers quote JSON and may redirect input; error output
// is dropped and never reaches the outcome.
Outcome RunHost(const std::string& arguments) {
    const std::string command = std::string(VANTOR_BATCH_EXE) + " " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {-1, ""};
    std::string out;
    std::array<char, 4096> buffer;
    std::size_t n;
    // Reads to the end of output before closing, since a program still writing to a closed pipe
    // would be stopped and its status lost.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Neither CMSMF row says "raise" in its second column, so the test module copies both, which gives
// the 2 commits expected of a first run.
const char* const kRows = R"(
INSERT INTO ADMMF VALUES ('U1', 'Alice', 'G1');
INSERT INTO CMSMF VALUES ('A', 'ok', 2), ('B', 'ok', 2);
)";

TEST(HostProgram, RunsAModuleAndReportsItsResults) {
    test::Installation install(kRows);
    const std::string common = std::string("run TESTJOB --queue Q1 --company C1 --user U1 ") +
                               "--database COMP01 --registry " + install.dir / "registry.reg" +
                               " --modules " + TEST_MODULE_DIR;
    // The single quotes keep the shell from touching the JSON's double quotes.
    Outcome clean = RunHost(common + " --run R1 --job-params '[\"x\", \"Y\", 1]' --json");
    EXPECT_EQ(clean.status, 0) << clean.out;
    for (const char* part :
         {"\"attempt\":1,\"dryRun\":false,", "\"state\":\"done\",\"commits\":2,\"rollbacks\":0,",
          "\"resultCodes\":\"E;-1; \",\"resultText\":\"Commits: 2 Records, RollBacks: 0 Records; "
          "\"",
          "\"raised\":null,\"warnings\":[],"})
        EXPECT_NE(clean.out.find(part), std::string::npos) << part << "\n" << clean.out;
    const std::string log = test::ReadFile(install.LogFile("Q1", "R1"));
    EXPECT_NE(log.find("LogFile of TESTJOB User :U1"), std::string::npos);

    // The same rows again (run anyway): duplicate keys roll back; the log
    // switch is off.
    Outcome again = RunHost(common + " --run R1 --again --job-params '[1, \"N\", null]'");
    // The module inserts MF001 with the run ID, so a second R1 yields the keys (A, R1) and (B, R1)
    // again. Both rows roll back, and the run ends with exit 1 instead of 0 although nothing was
    // raised.
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "Result codes: E;-1; \nResult text:  Commits: 0 Records, RollBacks: 2 "
                         "Records; \nRun:          attempt 2, rolled back, 0 receipt(s)\n");
}

TEST(HostProgram, UsageErrorsAndRaisedRuns) {
    test::Installation install(kRows);
    // Only the exit status is compared: 2 for command lines the host turns down, such as a missing
    // option, an option given twice or the number 01, which JSON does not allow, and 0 for help
    // and version.
    const struct {
        std::string arguments;
        int status;
    } cases[] = {
        {"", 2},
        {"frobnicate", 2},
        {"run", 2},
        {"run TESTJOB --queue Q1 --company C1 --user U1", 2},
        {"run TESTJOB --queue Q1 --company C1 --user U1 --database D --job-params '{\"a\":1}'", 2},
        {"run NOJOB --queue Q1 --company C1 --user U1 --database D --modules /nonexistent", 2},
        {"run TESTJOB --queue Q1 --queue Q2 --company C1 --user U1 --database D", 2},
        {"run TESTJOB --queue Q1 --company C1 --user U1 --database D --registry /nonexistent", 2},
        {"run TESTJOB --queue Q1 --company C1 --user U1 --database D --job-params-file "
         "/nonexistent",
         2},
        {"run TESTJOB --queue Q1 --company C1 --user U1 --database D --job-params '[01]'", 2},
        {"run TESTJOB --queue Q1 --company C1 --user U1 --database D --frobnicate", 2},
        {"--help", 0},
        {"run --help", 0},
        {"--version", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunHost(c.arguments).status, c.status) << c.arguments;

    // A request the module cannot run (a registry without the server's
    // key): the error comes back with exit 3.
    test::WriteFile(install.dir / "empty.reg", "Windows Registry Editor Version 5.00\r\n");
    // This registry file exists and can be read, so the run gets as far as connecting, unlike the
    // /nonexistent path above, which ends with 2. The mix of --queue=Q1 and --user U1 shows that
    // both spellings are accepted.
    Outcome raised =
        RunHost("run TESTJOB --queue=Q1 --company=C1 --user U1 --database COMP01 "
                "--registry " +
                install.dir / "empty.reg" + " --modules " + TEST_MODULE_DIR + " --json");
    EXPECT_EQ(raised.status, 3) << raised.out;
    // Only the start of the message is matched; the same field is null after a run that raised
    // nothing.
    EXPECT_NE(raised.out.find("\"raised\":\"The connection has no connection text: "),
              std::string::npos)
        << raised.out;

    // The file ends in a newline but the expected text is encoded without one, so the program must
    // strip the line end before scrambling.
    test::WriteFile(install.dir / "password.txt", "secret\n");
    Outcome scrambled = RunHost("scramble-password < " + install.dir / "password.txt");
    EXPECT_EQ(scrambled.status, 0);
    EXPECT_EQ(scrambled.out, EncodeSQLSa("secret") + "\n");
}

} // namespace
} // namespace vantor
