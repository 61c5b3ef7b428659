// The man pages describe the programs as their --help does: every option
// either prints is in the page, and the page names no option they lack.
#include "HostProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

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
        {VANTOR_BATCH_EXE, "vantor-batch",
         {"run", "resume", "history", "load-library", "scramble-password"}},
        {VANTOR_SQL_EXE, "vantor-sql", {"create", "create-schema", "pg-ddl", "query"}},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.page);
        const std::string page = ManPage(p.page);
        std::set<std::string> helped;
        const test::ProcessResult top = test::RunProcess({p.program, "--help"});
        ASSERT_EQ(top.status, 0) << top.out;
        helped.merge(Options(top.out));
        for (const std::string& command : p.commands) {
            const test::ProcessResult r = test::RunProcess({p.program, command, "--help"});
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

} // namespace
} // namespace vantor
