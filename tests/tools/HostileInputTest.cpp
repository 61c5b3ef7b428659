// Selection values as an attacker writes them: whatever they hold, a run
// receives the lines they name and nothing more, on every backend, and on a
// server that takes backslashes as escapes too.
#include "DemoInstallation.h"
#include "HostProcess.h"
#include "TestBackend.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

using test::DemoInstallation;

// A value inside the XML attribute inside the JSON text of the job
// parameters, escaped for both.
std::string Escaped(const std::string& value) {
    std::string xml;
    for (char c : value) {
        switch (c) {
        case '&':
            xml += "&amp;";
            break;
        case '<':
            xml += "&lt;";
            break;
        case '"':
            xml += "&quot;";
            break;
        default:
            xml += c;
        }
    }
    std::string json;
    for (char c : xml) {
        if (c == '\\' || c == '"')
            json += '\\';
        json += c;
    }
    return json;
}

std::string JobParams(const std::vector<std::string>& values, const std::string& raw = "") {
    std::string xml;
    for (const std::string& v : values)
        xml += "<v value=\\\"" + Escaped(v) + "\\\"/>";
    return R"(["", "<callvelmorerpwork><option>)" + xml + raw +
           R"(</option></callvelmorerpwork>", "Y", ""])";
}

TEST(SelectionValues, HostileValuesSelectOnlyWhatTheyName) {
    DemoInstallation install;
    std::vector<std::string> many;
    for (int i = 0; i < 10000; ++i)
        many.push_back("V" + std::to_string(i) + "'--");
    many.push_back("A01");
    const struct {
        const char* name;
        std::vector<std::string> values;
        std::string raw; // written into the JSON as it stands
        int lines;       // the order lines the values name
    } cases[] = {
        {"backslash", {"NOSUCH\\"}, "", 0},
        {"backslash before a quote", {"NOSUCH\\'", ") OR 1=1 --"}, "", 0},
        {"quote", {"A01' OR '1'='1"}, "", 0},
        {"comment", {") OR 1=1 --"}, "", 0},
        {"statement separator", {"A01'; DELETE FROM JHXA; --"}, "", 0},
        {"NUL", {}, R"(<v value=\"A01\u0000\"/>)", 0},
        {"lone surrogate", {}, R"(<v value=\"A01\ud800\"/>)", 0},
        {"10,000 values", many, "", 4},
    };
    int run = 0;
    for (const bool on : {true, false}) {
        if (!on && !test::TestBackend::Current().EscapeBackslashesInLiterals(install))
            break;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (on ? "" : ", backslashes as escapes"));
            const long long before = install.Count("PURTH");
            const std::string file = install.dir / "params.json";
            test::WriteFile(file, JobParams(c.values, c.raw));
            std::vector<std::string> args =
                install.Args({{"--run", "H" + std::to_string(++run)}, {"--job-params", ""}});
            for (std::size_t i = 0; i + 1 < args.size(); ++i) {
                if (args[i] == "--job-params") {
                    args[i] = "--job-params-file";
                    args[i + 1] = file;
                }
            }
            const test::ProcessResult r = test::RunProcess(args);
            EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 2) << r.out;
            EXPECT_EQ(install.Count("PURTH") - before, c.lines) << r.out;
            EXPECT_EQ(install.Count("JHXA"), 8) << r.out;
        }
        // What the 10,000 values named is received now; it counts once.
        install.Execute("DELETE FROM DEMO01..PURTH");
        install.Execute("DELETE FROM DEMO01..PURTG");
    }
}

// Text from the command line is in the locale's charset: it is converted at
// the edge, and bytes that are not text of that charset are a usage error
// naming the option, never a run that stores something else.
TEST(CommandLine, LocaleTextIsConvertedAtTheEdge) {
    DemoInstallation install;
    test::EnvGuard path("LOCPATH", std::string(VANTOR_LOCALE_DIR));
    const struct {
        const char* locale;
        std::string user; // 中文 in that locale's bytes
    } cases[] = {
        {"zh_CN.GBK", "\xD6\xD0\xCE\xC4"},
        {"zh_TW.BIG5", "\xA4\xA4\xA4\xE5"},
        {"zh_CN.UTF-8", "\xE4\xB8\xAD\xE6\x96\x87"},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        test::EnvGuard locale("LC_ALL", std::string(c.locale));
        const std::string id = "U" + std::to_string(++run);
        const test::ProcessResult r =
            test::RunProcess(install.Args({{"--run", id}, {"--user", c.user}}));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(install.Rows("SELECT USER_ID FROM DEMO01..BATCH_RUNS WHERE RUN_ID='" + id + "'"),
                  std::vector<std::string>{"\xE4\xB8\xAD\xE6\x96\x87"});
        // A byte no character of the charset begins with.
        const test::ProcessResult bad =
            test::RunProcess(install.Args({{"--run", id + "X"}, {"--user", "\xFF\xFF"}}));
        EXPECT_EQ(bad.status, 2) << bad.out;
        EXPECT_NE(bad.out.find("the value of --user is not text in the locale's charset"),
                  std::string::npos)
            << bad.out;
    }
}

// A profile value that is not text is refused before anything is recorded,
// by every command that reaches the databases through it.
TEST(ServerProfile, AValueThatIsNotTextIsRefusedBeforeAnythingIsRecorded) {
    DemoInstallation install;
    const std::string profile = test::ReadFile(install.server + "/VantorS.ini");
    const std::string user = "MainUserName=" + install.user + "\n";
    ASSERT_NE(profile.find(user), std::string::npos) << profile;
    std::string bad = profile;
    bad.replace(bad.find(user), user.size(), "MainUserName=" + install.user + "\xFF\n");
    install.WriteProfile(bad);
    std::vector<std::string> run = install.Args({{"--run", "R9"}});
    run.push_back("--json");
    const std::vector<std::vector<std::string>> commands = {
        run,
        {VANTOR_BATCH_EXE, "history", "--company", "DEMO01", "--registry", install.registry,
         "--json"},
        {VANTOR_BATCH_EXE, "queue", "limit", "--company", "DEMO01", "--registry", install.registry,
         "--json"},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[1]);
        const test::ProcessResult r = test::RunProcess(command);
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_NE(r.out.find("Text is not valid UTF-8"), std::string::npos) << r.out;
    }
    install.WriteProfile(profile);
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..BATCH_RUNS WHERE RUN_ID='R9'"),
              std::vector<std::string>{"0"});
}

} // namespace
} // namespace vantor
