// The man pages describe the programs as their --help does: every option
// either prints is in the page, and the page names no option they lack.
#include "HostProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

#include <cctype>
#include <regex>
#include <set>
#include <vector>

namespace vantor {
namespace {

std::set<std::string> Options(const std::string& text) {
    std::set<std::string> options;
    const std::regex option("--[a-z][a-z-]*[a-z]");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    return options;
}

std::string ManPage(const char* name) {
    std::string page = test::ReadFile(std::string(VANTOR_SOURCE_DIR) + "/doc/" + name + ".1");
    // roff writes a hyphen as "\-".
    std::string plain;
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (page[i] == '\\' && i + 1 < page.size() && page[i + 1] == '-')
            continue;
        plain += page[i];
    }
    return plain;
}

TEST(ManPages, MatchTheHelpOfEveryCommand) {
    const struct {
        const char* program;
        const char* page;
        std::vector<std::string> commands;
    } programs[] = {
        {VANTOR_BATCH_EXE,
         "vantor-batch",
         {"run", "resume", "abandon", "history", "report", "load-library", "scramble-password",
          "submit", "worker", "queue", "cancel", "console", "console passwd"}},
        {VANTOR_SQL_EXE,
         "vantor-sql",
         {"create", "create-schema", "pg-ddl", "upgrade", "init", "query"}},
        {VANTOR_IMAGE_EXE, "vantor-image", {"picture", "greyed", "max"}},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.page);
        const std::string page = ManPage(p.page);
        std::set<std::string> helped;
        const test::ProcessResult top = test::RunProcess({p.program, "--help"});
        ASSERT_EQ(top.status, 0) << top.out;
        helped.merge(Options(top.out));
        for (const std::string& command : p.commands) {
            // A command of a command ("console passwd") is its words.
            std::vector<std::string> args = {p.program};
            std::istringstream words(command);
            for (std::string word; words >> word;)
                args.push_back(word);
            args.push_back("--help");
            const test::ProcessResult r = test::RunProcess(args);
            ASSERT_EQ(r.status, 0) << command << ": " << r.out;
            helped.merge(Options(r.out));
            EXPECT_NE(page.find(".B " + command), std::string::npos) << command;
        }
        EXPECT_EQ(Options(page), helped);
        const test::ProcessResult version = test::RunProcess({p.program, "--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_NE(page.find("\"" + version.out.substr(0, version.out.size() - 1) + "\""),
                  std::string::npos)
            << version.out;
        for (const char* section : {".SH \"EXIT STATUS\"", ".SH ENVIRONMENT", ".SH FILES"})
            EXPECT_NE(page.find(section), std::string::npos) << section;
    }
}

// The commands a program's help lists.
std::vector<std::string> CommandsOf(const std::string& program) {
    const test::ProcessResult top = test::RunProcess({program, "--help"});
    std::vector<std::string> commands;
    std::istringstream lines(top.out.substr(top.out.find("Subcommands:")));
    const std::regex row("^  ([a-z][a-z-]*)  .*");
    std::smatch m;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, m, row))
            commands.push_back(m[1]);
    return commands;
}

// Every command of the three programs says in its --help how it exits, takes
// --json and --version, and names the values of its options with the
// placeholders its man page uses, never the option parser's own (TEXT, INT).
TEST(CommandLines, EveryCommandsHelpSaysItsExitStatusAndNamesItsValues) {
    // The parser's own names for values (its TEXT is also a placeholder of
    // ours, which the man page check below tells apart).
    const std::set<std::string> parsers = {"INT",     "UINT",   "FLOAT", "ENUM",
                                           "BOOLEAN", "NUMBER", "STRING"};
    for (const auto& [program, page] :
         std::vector<std::pair<std::string, std::string>>{{VANTOR_BATCH_EXE, "vantor-batch"},
                                                          {VANTOR_SQL_EXE, "vantor-sql"},
                                                          {VANTOR_IMAGE_EXE, "vantor-image"}}) {
        const std::string man = ManPage(page.c_str());
        const std::vector<std::string> commands = CommandsOf(program);
        ASSERT_GE(commands.size(), 3u) << program;
        for (const std::string& command : commands) {
            SCOPED_TRACE(page + " " + command);
            const test::ProcessResult help = test::RunProcess({program, command, "--help"});
            ASSERT_EQ(help.status, 0) << help.out;
            // The paragraph: every status it names is one of the table's,
            // and a run's 1 belongs to run and resume alone.
            const std::size_t at = help.out.find("Exit status");
            ASSERT_NE(at, std::string::npos) << help.out;
            const std::string paragraph = help.out.substr(at);
            EXPECT_NE(paragraph.find("2 usage error"), std::string::npos) << paragraph;
            const std::regex status("(^|[:;] )([0-9]+) ");
            for (auto it = std::sregex_iterator(paragraph.begin(), paragraph.end(), status);
                 it != std::sregex_iterator(); ++it) {
                const int n = std::stoi((*it)[2]);
                EXPECT_LE(n, 4) << paragraph;
                if (n == 1) {
                    EXPECT_TRUE(command == "run" || command == "resume") << paragraph;
                }
                EXPECT_NE(man.find(".B " + std::to_string(n) + "\n"), std::string::npos) << n;
            }
            // Each option's placeholder.
            std::istringstream lines(help.out);
            const std::regex option("^  (?:-[a-z],)?(--[a-z][a-z-]*)(?: ([^ ]+))?.*");
            std::smatch m;
            for (std::string line; std::getline(lines, line);) {
                if (!std::regex_match(line, m, option) || !m[2].matched)
                    continue;
                const std::string name = m[1], value = m[2];
                // "...", "REQUIRED", "Excludes: --html": not a value's name.
                if (value == "..." || value == "REQUIRED" || value.back() == ':' ||
                    !std::isupper(static_cast<unsigned char>(value[0])))
                    continue;
                EXPECT_TRUE(std::regex_match(value, std::regex("[A-Z]+(:[A-Z]+)?"))) << line;
                EXPECT_EQ(parsers.count(value.substr(0, value.find(':'))), 0u) << line;
                EXPECT_TRUE(value.find(':') == std::string::npos || value == "ADDRESS:PORT")
                    << line;
                // The man page names it so (".BI --name " VALUE"").
                EXPECT_NE(man.find(name + " \" " + value + "\""), std::string::npos)
                    << name << " " << value;
            }
            EXPECT_NE(help.out.find("  --json"), std::string::npos) << help.out;
            const test::ProcessResult version = test::RunProcess({program, command, "--version"});
            EXPECT_EQ(version.status, 0) << version.out;
            EXPECT_EQ(version.out.rfind(page + " ", 0), 0u) << version.out;
        }
    }
}

// A usage error is the problem and one line saying where to read more, as
// the common tools do; the help's usage line names the program.
TEST(CommandLines, UsageErrorsInTwoLines) {
    const std::string batchCommands =
        " (the commands are run, resume, history, abandon, report, "
        "load-library, scramble-password, submit, worker, queue, cancel, console)";
    const struct {
        std::vector<std::string> args;
        std::string problem;
        std::string more;
    } cases[] = {
        {{VANTOR_BATCH_EXE, "--bogus"}, "vantor-batch: unknown option --bogus", "vantor-batch"},
        // A command this version does not have is an error even with
        // --help, so that a script calling it never believes it ran.
        {{VANTOR_BATCH_EXE, "bogus"},
         "vantor-batch: unknown command bogus" + batchCommands,
         "vantor-batch"},
        {{VANTOR_BATCH_EXE, "bogus", "--help"},
         "vantor-batch: unknown command bogus" + batchCommands,
         "vantor-batch"},
        {{VANTOR_SQL_EXE, "--help", "bogus"},
         "vantor-sql: unknown command bogus (the commands are create, create-schema, pg-ddl, "
         "upgrade, init, query)",
         "vantor-sql"},
        {{VANTOR_IMAGE_EXE, "--images", "/tmp", "bogus", "--help"},
         "vantor-image: unknown command bogus (the commands are picture, greyed, max)",
         "vantor-image"},
        {{VANTOR_BATCH_EXE, "run"}, "vantor-batch: BATCHID is required", "vantor-batch run"},
        {{VANTOR_BATCH_EXE, "run", "VIRI01", "--bogus"},
         "vantor-batch: unknown option --bogus",
         "vantor-batch run"},
        {{VANTOR_SQL_EXE, "query"}, "vantor-sql: SOURCE is required", "vantor-sql query"},
        {{VANTOR_SQL_EXE}, "vantor-sql: A subcommand is required", "vantor-sql"},
        {{VANTOR_IMAGE_EXE, "greyed", "x", "out.png"},
         "vantor-image: N must be a whole number from 1 to 2147483647",
         "vantor-image greyed"},
        // The option parser's own words are said the program's way.
        {{VANTOR_BATCH_EXE, "report", "VIRI01", "--queue", "Q", "--company", "X", "--attempt", "0"},
         "vantor-batch: --attempt must be 1 or more",
         "vantor-batch report"},
        {{VANTOR_BATCH_EXE, "history", "--company", "A", "--company", "B"},
         "vantor-batch: --company given twice",
         "vantor-batch history"},
        {{VANTOR_BATCH_EXE, "history", "--company", "X", "DEMO01"},
         "vantor-batch: unexpected argument DEMO01",
         "vantor-batch history"},
        {{VANTOR_BATCH_EXE, "history", "--last", "abc", "--company", "X"},
         "vantor-batch: --last must be a whole number from 1 to 1000000",
         "vantor-batch history"},
        // An empty value is an error, never a swallow of the next option.
        {{VANTOR_BATCH_EXE, "history", "--company=", "--last", "3"},
         "vantor-batch: --company needs a value",
         "vantor-batch"},
        // Mistyped names get what was meant.
        {{VANTOR_BATCH_EXE, "histroy", "--company", "X"},
         "vantor-batch: unknown command histroy (did you mean history?)",
         "vantor-batch"},
        {{VANTOR_BATCH_EXE, "run", "VIRI01", "--dryrun"},
         "vantor-batch: unknown option --dryrun (did you mean --dry-run?)",
         "vantor-batch run"},
        {{VANTOR_BATCH_EXE, "history", "--compnay", "X"},
         "vantor-batch: unknown option --compnay (did you mean --company?)",
         "vantor-batch history"},
        {{VANTOR_IMAGE_EXE, "--bogus"}, "vantor-image: unknown option --bogus", "vantor-image"},
    };
    for (const auto& c : cases) {
        const test::ProcessResult r = test::RunProcess(c.args);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_EQ(r.out, c.problem + "\nRun '" + c.more + " --help' for more information.\n");
    }
    for (const auto& [program, command] : std::vector<std::pair<std::string, std::string>>{
             {VANTOR_BATCH_EXE, "run"}, {VANTOR_SQL_EXE, "query"}, {VANTOR_IMAGE_EXE, "greyed"}}) {
        const test::ProcessResult r = test::RunProcess({program, command, "--help"});
        const std::string name = program.substr(program.rfind('/') + 1);
        EXPECT_NE(r.out.find("Usage: " + name + " " + command + " "), std::string::npos) << r.out;
        // "help COMMAND" is the same help.
        const test::ProcessResult asked = test::RunProcess({program, "help", command});
        EXPECT_EQ(asked.status, 0);
        EXPECT_EQ(asked.out, r.out);
        // Placeholders as the man pages name them, not the parser's types.
        for (const char* parserWord : {"TEXT", "INT", ":FILE", "POSITIVE"})
            EXPECT_EQ(r.out.find(parserWord), std::string::npos) << parserWord << "\n" << r.out;
    }
    // Help fits the terminal it is shown on; the program's help sums each
    // command up in its first sentence, the command's help has it whole.
    for (const char* program : {VANTOR_BATCH_EXE, VANTOR_SQL_EXE, VANTOR_IMAGE_EXE})
        for (const char* command : {"", " run", " query", " greyed"}) {
            const test::ProcessResult r = test::RunProcess(
                {"/bin/sh", "-c", std::string("COLUMNS=60 ") + program + command + " --help"});
            if (r.status != 0)
                continue; // a command of another program
            std::istringstream lines(r.out);
            for (std::string line; std::getline(lines, line);)
                EXPECT_LE(line.size(), 60u) << program << command << ": " << line;
        }
    const test::ProcessResult main = test::RunProcess({VANTOR_BATCH_EXE, "--help"});
    EXPECT_NE(main.out.find("  run                       Run a batch job.\n"), std::string::npos)
        << main.out;
    // A folder that is not there is said so, not tried as an ODBC name.
    const test::ProcessResult noFolder =
        test::RunProcess({VANTOR_SQL_EXE, "query", "demo/nosuch", "VANTOR", "SELECT 1"});
    EXPECT_EQ(noFolder.status, 2);
    EXPECT_EQ(noFolder.out.rfind("vantor-sql: no folder demo/nosuch (", 0), 0u) << noFolder.out;
    // vantor-image takes its own options on either side of its command.
    test::TempDir empty;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{VANTOR_IMAGE_EXE, "--images", empty.Path(), "max"},
          std::vector<std::string>{VANTOR_IMAGE_EXE, "max", "--images", empty.Path()}}) {
        // Parsed either way (the image library itself may not load in a
        // sanitizer build, which is no usage error).
        const test::ProcessResult r = test::RunProcess(args);
        EXPECT_NE(r.status, 2) << r.out;
        EXPECT_EQ(r.out.find("unknown option"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("unexpected argument"), std::string::npos) << r.out;
    }
}

} // namespace
} // namespace vantor
