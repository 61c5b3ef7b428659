// The commands the programs print for an operator to copy (the rest of a
// run's receipts, the queue a submit went to, what finishes or ends a run
// left unfinished) run as printed: they repeat the options in force and
// name what is known.
#include "DemoInstallation.h"
#include "HostProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vantor {
namespace {

using test::DemoInstallation;

// The commands in text, as a shell reads them: each from "vantor-batch "
// to the end of its line, or to a ", ", "; " or ")" outside quotes.
std::vector<std::string> HintsIn(const std::string& text) {
    std::vector<std::string> hints;
    for (std::size_t at = text.find("vantor-batch "); at != std::string::npos;
         at = text.find("vantor-batch ", at + 1)) {
        // Not the program's name in its own messages ("vantor-batch: ...").
        if (at > 0 && text[at - 1] != ' ' && text[at - 1] != '\n' && text[at - 1] != '(')
            continue;
        std::size_t end = at;
        bool quoted = false;
        for (; end < text.size(); ++end) {
            const char c = text[end];
            if (c == '\'')
                quoted = !quoted;
            else if (!quoted &&
                     (c == '\n' || c == ')' ||
                      ((c == ',' || c == ';') && end + 1 < text.size() && text[end + 1] == ' ')))
                break;
        }
        hints.push_back(text.substr(at, end - at));
    }
    return hints;
}

// Runs a hint as an operator pastes it, with the programs of this build
// first on the path.
test::ProcessResult RunHint(const std::string& hint) {
    const std::string exe = VANTOR_BATCH_EXE;
    return test::RunProcess(
        {"/bin/sh", "-c",
         "PATH='" + exe.substr(0, exe.rfind('/')) + "':$PATH; export PATH; " + hint});
}

TEST(Hints, EveryCommandTheProgramsSuggestRunsAsPrinted) {
    // 21 receipts: one more than a command lists.
    DemoInstallation install(test::Selection("H", 21, 1));
    const std::string selection = test::OptionsFor({"H"});
    std::vector<std::pair<std::string, std::string>> printed; // what printed it, its output
    auto run = [&](const std::string& why, const std::vector<std::string>& args, int status) {
        const test::ProcessResult r = test::RunProcess(args);
        EXPECT_EQ(r.status, status) << why << ": " << r.out;
        printed.emplace_back(why, r.out);
        return r;
    };
    auto killed = [&](const std::string& id) {
        const test::EnvGuard kill("VANTOR_TEST_KILL_POINT", std::string("committed"));
        EXPECT_NE(
            test::RunProcess(install.Args({{"--run", id}, {"--job-params", selection}})).status, 0);
    };
    auto report = [&](const std::string& id) {
        return std::vector<std::string>{
            VANTOR_BATCH_EXE, "report", "VIRI01",     "--queue",       "Q1", "--company", "DEMO01",
            "--run",          id,       "--registry", install.registry};
    };

    // A run of more receipts than it lists: where to see them all.
    run("run", install.Args({{"--job-params", selection}}), 0);
    // A submit: where to see the queue.
    run("submit",
        {VANTOR_BATCH_EXE, "submit", "VIRI01", "--queue", "Q9", "--company", "DEMO01", "--registry",
         install.registry},
        0);
    // A run stopped after its commit: its report says how to finish it
    // (resume) or end it (abandon).
    killed("R2");
    run("report of a run to resume", report("R2"), 0);
    killed("R3");
    run("report of a run to abandon", report("R3"), 0);
    // The same ids run again are refused, with the command that finishes it.
    killed("R4");
    run("refused run", install.Args({{"--run", "R4"}, {"--job-params", selection}}), 4);

    std::set<std::string> kinds;
    for (const auto& [why, out] : printed) {
        const std::vector<std::string> hints = HintsIn(out);
        EXPECT_FALSE(hints.empty()) << why << ": " << out;
        for (const std::string& hint : hints) {
            SCOPED_TRACE(why + ": " + hint);
            const std::string kind = hint.substr(13, hint.find(' ', 13) - 13);
            // The report names two ways; each is taken for its own run.
            if ((why == "report of a run to resume" && kind == "abandon") ||
                (why == "report of a run to abandon" && kind == "resume"))
                continue;
            // The options in force, and what is known, not placeholders.
            EXPECT_NE(hint.find("--registry " + install.registry), std::string::npos);
            EXPECT_EQ(hint.find("NAME"), std::string::npos);
            EXPECT_EQ(hint.find(" ID"), std::string::npos);
            kinds.insert(kind);
            const test::ProcessResult r = RunHint(hint);
            EXPECT_EQ(r.status, 0) << r.out;
            // What the hint printed has hints of its own (resume and abandon
            // list the receipts they handled): they run too.
            for (const std::string& more : HintsIn(r.out)) {
                SCOPED_TRACE(more);
                EXPECT_EQ(RunHint(more).status, 0);
                kinds.insert(more.substr(13, more.find(' ', 13) - 13));
            }
        }
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"abandon", "queue", "report", "resume"}));
    // Each run ended as its hint said.
    EXPECT_EQ(install.Rows("SELECT RUN_ID, STATE FROM DEMO01..BATCH_RUNS WHERE RUN_ID IN "
                           "('R2','R3','R4') ORDER BY RUN_ID"),
              (std::vector<std::string>{"R2|done", "R3|abandoned", "R4|done"}));
}

// A value a shell would split or expand is quoted in a hint, so that it
// still names the same file.
TEST(Hints, AValueWithBlanksIsQuoted) {
    DemoInstallation install;
    const std::string registry = install.dir / "my registry's copy.reg";
    test::WriteFile(registry, test::ReadFile(install.registry));
    const test::ProcessResult submitted =
        test::RunProcess({VANTOR_BATCH_EXE, "submit", "VIRI01", "--queue", "Q1", "--company",
                          "DEMO01", "--registry", registry});
    ASSERT_EQ(submitted.status, 0) << submitted.out;
    const std::vector<std::string> hints = HintsIn(submitted.out);
    ASSERT_EQ(hints.size(), 1u) << submitted.out;
    const test::ProcessResult r = RunHint(hints[0]);
    EXPECT_EQ(r.status, 0) << hints[0] << "\n" << r.out;
    EXPECT_NE(r.out.find("1 queued"), std::string::npos) << r.out;
}

} // namespace
} // namespace vantor
