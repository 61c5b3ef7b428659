// Runs the purchase-receipt job on scenario files: each *.test file in the
// scenarios folder is one test.  A file is a list of sections, each opened
// by a line "--- NAME [ARGUMENTS]":
//
//   --- company / --- own     SQL added to the company / connection database
//                             (after base.sql, which every scenario gets)
//   --- settings              NAME=VALUE system settings
//   --- services real|fake    the replacement services, or scripted fakes
//   --- fake                  scripts for the fakes, one line each:
//                               validator TOKEN...   numbers handed out in
//                                 order ("fail" raises); then run date + serial
//                               counter OP TOKEN...  answers in call order: a
//                                 number, "fail" or "echo" (the quantity);
//                                 then echo (PurUnitPrice: 0)
//                               trans METHOD TOKEN...  "ok" or "fail" per call
//   --- clock YYYY-MM-DD HH:MM:SS
//   --- params [NAME]         the job parameters as JSON (a named set is
//                             chosen by a run's params=NAME)
//   --- batch settings        KEY=VALUE lines of the server profile's
//                             "BATCH Setting" section
//   --- runs                  runs through the host's run history instead of
//                             one plain run, one per line:
//                               run|resume [--again] [--dry-run] [run=ID]
//                                 [params=NAME] [kill=POINT] [=> OUTCOME]
//                             ids VIRI01/C1/Q1/R1 unless run= says; kill=
//                             runs it in a child process stopped at that
//                             point (VANTOR_TEST_KILL_POINT); OUTCOME is the
//                             state the history then holds (default done),
//                             "refused" or "killed".  The expect sections
//                             look at the last run that ran.
//   --- expect result         the result text (trimmed)
//   --- expect raised         text the run's raised error contains
//   --- expect rows SQL       rows of SQL, columns joined by "|"
//   --- expect log            lines the HTML log holds, in this order
//   --- expect no log         texts the HTML log does not hold
//   --- expect calls          "SERVICE METHOD COUNT" per line (fakes)
//   --- expect unchanged TABLE...  the rows of these company tables are the
//                             same after the runs as before them
// Lines starting with "#" are comments.  An expect section whose arguments
// begin with "@sqlite" or "@postgresql" holds only on that backend (engine
// messages differ); the scenarios run on both (VANTOR_TEST_BACKEND), and
// once more on the server in a company database made with the schema of
// doubles and upgraded before the runs (VANTOR_TEST_DOUBLE_SCHEMA).
#include "BatchFixture.h"
#include "jobs/VIRI01SD.h"
#include "run/HostedRun.h"
#include "run/JobParams.h"
#include "services/CounterS.h"
#include "services/TransManager.h"
#include "services/ValidatorS.h"
#include "support/Utils.h"
#include "tools/SchemaUpgrade.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <deque>
#include <filesystem>
#include <sstream>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace vantor {
namespace {

namespace fs = std::filesystem;

struct Section {
    std::string name;
    std::string argument;
    std::vector<std::string> lines;
    std::string backend; // empty: every backend
};

std::vector<Section> ReadScenario(const std::string& file) {
    std::vector<Section> sections;
    std::istringstream in(test::ReadFile(file));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (StartsWith(line, "--- ")) {
            Section s;
            std::string header = Trim(line.substr(4));
            for (const char* two :
                 {"expect result", "expect raised", "expect rows", "expect log", "expect no log",
                  "expect calls", "expect unchanged", "batch settings"})
                if (StartsWith(header, two)) {
                    s.name = two;
                    s.argument = Trim(header.substr(std::strlen(two)));
                }
            if (s.name.empty()) {
                s.name = header.substr(0, header.find(' '));
                s.argument = header.find(' ') == std::string::npos
                                 ? ""
                                 : Trim(header.substr(header.find(' ') + 1));
            }
            if (StartsWith(s.argument, "@")) {
                const std::size_t blank = s.argument.find(' ');
                s.backend = s.argument.substr(1, blank == std::string::npos ? std::string::npos
                                                                            : blank - 1);
                s.argument = blank == std::string::npos ? "" : Trim(s.argument.substr(blank + 1));
            }
            sections.push_back(s);
        } else if (!sections.empty() && !StartsWith(line, "#")) {
            sections.back().lines.push_back(line);
        }
    }
    return sections;
}

std::string UnescapeHtml(std::string text) {
    for (const auto& [entity, character] :
         {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
        text = ReplaceText(text, entity, character, true);
    return text;
}

std::vector<std::string> Tokens(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> tokens;
    for (std::string t; in >> t;)
        tokens.push_back(t);
    return tokens;
}

std::string Join(const std::vector<std::string>& lines, const char* separator) {
    std::string out;
    for (const std::string& l : lines)
        out += (out.empty() ? "" : separator) + l;
    return out;
}

// Scripted fakes of the three services.
struct ScriptedServices {
    std::deque<std::string> numbers;
    std::map<std::string, std::deque<std::string>> counterAnswers;
    std::map<std::string, std::deque<std::string>> transAnswers;
    int serial = 0;
    test::FakeServices fakes;

    explicit ScriptedServices(const std::map<std::string, std::string>& settings) {
        fakes.settings = settings;
        fakes.validator->methods["QueryMaxSeq"] = [this](const std::vector<Variant*>& args) {
            std::string token;
            if (!numbers.empty()) {
                token = numbers.front();
                numbers.pop_front();
            }
            if (token == "fail")
                throw EOleError("numbering refused");
            if (token.empty()) {
                char text[32];
                std::snprintf(text, sizeof text, "%s%03d", args.at(3)->ToText().c_str(), ++serial);
                token = text;
            }
            *args.at(6) = token;
            return Variant();
        };
        fakes.counter->methods["GetCounter"] = [this](const std::vector<Variant*>& args) {
            const std::string op = args.at(0)->ToText();
            if (op == "GetUDFTimes")
                return Variant(std::string());
            const Variant& params = *args.at(1);
            std::string token = "echo";
            auto& queue = counterAnswers[op];
            if (!queue.empty()) {
                token = queue.front();
                queue.pop_front();
            }
            if (token == "fail")
                throw EOleError(op + " failed");
            double value = 0;
            if (token == "echo")
                value = op == "PurUnitPrice" ? 0 : params[1].ToDouble();
            else
                TextToFloat(token, value);
            return op == "QtyDToS" ? Variant(value) : Variant::ArrayOf({value});
        };
        for (const char* method : {"DoIt", "CloseCom"})
            fakes.trans->methods[method] = [this, method](const std::vector<Variant*>&) {
                auto& queue = transAnswers[method];
                std::string token = "ok";
                if (!queue.empty()) {
                    token = queue.front();
                    queue.pop_front();
                }
                if (token == "fail")
                    throw EOleError(std::string(method) + " failed");
                return Variant();
            };
    }
};

class ScenarioTest : public testing::Test {
public:
    explicit ScenarioTest(std::string file) : file_(std::move(file)) {}

    void TestBody() override {
        const std::vector<Section> sections = ReadScenario(file_);
        auto find = [&](const std::string& name) -> const Section* {
            for (const Section& s : sections)
                if (s.name == name)
                    return &s;
            return nullptr;
        };
        std::string company = test::ReadFile(fs::path(file_).parent_path() / "base.sql");
        std::string own;
        std::string batchSettings;
        std::map<std::string, std::string> settings;
        for (const Section& s : sections) {
            if (s.name == "batch settings")
                batchSettings += Join(s.lines, "\n") + "\n";
            else if (s.name == "company")
                company += "\n" + Join(s.lines, "\n");
            else if (s.name == "own")
                own += "\n" + Join(s.lines, "\n");
            else if (s.name == "settings")
                for (const std::string& l : s.lines)
                    if (l.find('=') != std::string::npos)
                        settings[Trim(l.substr(0, l.find('=')))] = Trim(l.substr(l.find('=') + 1));
        }
        const Section* services = find("services");
        const bool real = services && services->argument == "real";
        if (real) {
            for (const auto& [name, value] : settings)
                company += "\nINSERT INTO CMSSY VALUES ('" + name + "', '" + value + "');";
            own += "\nINSERT INTO CMSCO VALUES ('C1', 'COMP01');";
        }
        test::Installation install(company, own, batchSettings);
        if (test::OnDoubleSchema()) {
            // An older database with its rows, upgraded before the runs.
            TQvADOConnection connection;
            connection.SetConnectionString(install.ConnectionText());
            const TSchemaUpgrade upgrade = UpgradeToDecimals(
                connection, "COMP01", DecimalColumnsOf(test::SchemaScript("company.sql")));
            ASSERT_TRUE(upgrade.Going.empty()) << upgrade.Going[0];
            ASSERT_EQ(upgrade.Columns, 62);
        }

        std::optional<ScriptedServices> fakes;
        std::optional<ScopedOleClass> counter, validator, trans;
        if (real) {
            counter.emplace("CounterS.Class1",
                            [] { return std::make_shared<services::CounterService>(); });
            validator.emplace("ValidatorS.Class1",
                              [] { return std::make_shared<services::ValidatorService>(); });
            trans.emplace("TransManager.TxnManager",
                          [] { return std::make_shared<services::TransManagerService>(); });
        } else {
            fakes.emplace(settings);
            if (const Section* script = find("fake")) {
                for (const std::string& line : script->lines) {
                    std::vector<std::string> t = Tokens(line);
                    if (t.empty())
                        continue;
                    if (t[0] == "validator")
                        fakes->numbers.insert(fakes->numbers.end(), t.begin() + 1, t.end());
                    else if (t[0] == "counter" && t.size() > 1)
                        fakes->counterAnswers[t[1]].insert(fakes->counterAnswers[t[1]].end(),
                                                           t.begin() + 2, t.end());
                    else if (t[0] == "trans" && t.size() > 1)
                        fakes->transAnswers[t[1]].insert(fakes->transAnswers[t[1]].end(),
                                                         t.begin() + 2, t.end());
                    else
                        FAIL() << "unknown fake line: " << line;
                }
            }
        }

        std::optional<FixedClock> clock;
        if (const Section* c = find("clock")) {
            int y, mo, d, h = 0, mi = 0, s = 0;
            ASSERT_GE(
                std::sscanf(c->argument.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s), 3);
            clock.emplace(EncodeDate(y, mo, d) + EncodeTime(h, mi, s, 0));
        }
        std::map<std::string, Variant> paramSets;
        for (const Section& s : sections)
            if (s.name == "params")
                paramSets[s.argument] = ParseJobParams(Join(s.lines, "\n"));
        ASSERT_TRUE(paramSets.count("")) << "no params section";

        std::map<std::string, std::vector<std::string>> before;
        if (const Section* unchanged = find("expect unchanged"))
            for (const std::string& table : Tokens(unchanged->argument))
                before[table] = DumpTable(install, table);

        std::string raised, resultText, logFile = install.LogFile("Q1", "R1");
        if (const Section* runs = find("runs")) {
            for (const std::string& line : runs->lines)
                if (!Trim(line).empty())
                    RunThroughHistory(line, paramSets, resultText, raised, logFile);
        } else {
            TdmVIRI01 job;
            try {
                job.RunBatch(test::Request("Q1", "C1", "U1", paramSets[""], "COMP01", "R1"));
            } catch (const std::exception& e) {
                raised = e.what();
            }
            resultText = job.ResultText;
        }
        // Compared as a browser shows it.
        const std::string log =
            fs::exists(logFile) ? UnescapeHtml(test::ReadFile(logFile)) : std::string();
        for (const auto& [table, rows] : before)
            EXPECT_EQ(DumpTable(install, table), rows) << table << " changed";

        for (const Section& s : sections) {
            if (!s.backend.empty() && s.backend != test::TestBackendName())
                continue;
            if (s.name == "expect result") {
                EXPECT_EQ(Trim(resultText), Trim(Join(s.lines, "\n")));
            } else if (s.name == "expect raised") {
                EXPECT_NE(raised.find(Trim(Join(s.lines, "\n"))), std::string::npos) << raised;
            } else if (s.name == "expect rows") {
                const std::vector<std::string> rows = Rows(install, s.argument);
                std::vector<std::string> expected;
                for (const std::string& l : s.lines)
                    if (!Trim(l).empty())
                        expected.push_back(Trim(l));
                EXPECT_EQ(rows, expected) << s.argument;
            } else if (s.name == "expect log") {
                std::size_t at = 0;
                for (const std::string& l : s.lines) {
                    if (Trim(l).empty())
                        continue;
                    const std::size_t found = log.find(Trim(l), at);
                    EXPECT_NE(found, std::string::npos) << "log lacks (in order): " << l;
                    if (found != std::string::npos)
                        at = found + 1;
                }
            } else if (s.name == "expect no log") {
                for (const std::string& l : s.lines) {
                    if (!Trim(l).empty()) {
                        EXPECT_EQ(log.find(Trim(l)), std::string::npos) << "log holds: " << l;
                    }
                }
            } else if (s.name == "expect calls") {
                ASSERT_TRUE(fakes) << "calls are counted on fakes";
                for (const std::string& l : s.lines) {
                    std::vector<std::string> t = Tokens(l);
                    if (t.size() != 3)
                        continue;
                    auto& object = t[0] == "trans"       ? fakes->fakes.trans
                                   : t[0] == "validator" ? fakes->fakes.validator
                                                         : fakes->fakes.counter;
                    const long count = std::count(object->calls.begin(), object->calls.end(), t[1]);
                    EXPECT_EQ(count, std::stol(t[2])) << l;
                }
            }
        }
    }

private:
    // The rows of a statement, columns joined by "|".
    static std::vector<std::string> Rows(const test::Installation& install,
                                         const std::string& statement) {
        TQvADOConnection connection;
        connection.SetConnectionString(install.ConnectionText());
        TQvADOQuery q(&connection);
        q.SQL().SetText(statement);
        q.Open();
        std::vector<std::string> rows;
        for (; !q.Eof(); q.Next()) {
            std::string row;
            for (int i = 0; i < q.FieldCount(); ++i)
                row += (i ? "|" : "") + q.Fields(i).AsString();
            rows.push_back(row);
        }
        return rows;
    }

    // The rows of a company table as text, sorted.
    static std::vector<std::string> DumpTable(const test::Installation& install,
                                              const std::string& table) {
        std::vector<std::string> rows = Rows(install, "SELECT * FROM COMP01.dbo." + table);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // One line of a runs section, run as the host runs it.
    void RunThroughHistory(const std::string& line, const std::map<std::string, Variant>& paramSets,
                           std::string& resultText, std::string& raised, std::string& logFile) {
        SCOPED_TRACE(line);
        std::vector<std::string> words = Tokens(line.substr(0, line.find("=>")));
        const std::string outcome =
            line.find("=>") == std::string::npos ? "done" : Trim(line.substr(line.find("=>") + 2));
        ASSERT_FALSE(words.empty());
        TRunOrder order;
        order.Ids = {"VIRI01", "C1", "Q1", "R1"};
        order.UserID = "U1";
        order.Database = "COMP01";
        order.JobParams = paramSets.at("");
        order.Resume = words[0] == "resume";
        std::string kill;
        for (std::size_t i = 1; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (w == "--again")
                order.Again = true;
            else if (w == "--dry-run")
                order.DryRun = true;
            else if (StartsWith(w, "run="))
                order.Ids.RunID = w.substr(4);
            else if (StartsWith(w, "params="))
                order.JobParams = paramSets.at(w.substr(7));
            else if (StartsWith(w, "kill="))
                kill = w.substr(5);
            else
                FAIL() << "unknown word in a run: " << w;
        }
        std::string text, error;
        const TRunExecutor execute = [&](const Variant& request, std::string& codes,
                                         std::string& result, std::string& failure,
                                         FailureKind& kind) {
            TdmVIRI01 job;
            try {
                job.RunBatch(request);
            } catch (const std::exception& e) {
                failure = e.what();
                kind = FailureKindOf(e);
            }
            codes = job.ResultCodes;
            result = job.ResultText;
        };
        if (!kill.empty()) {
            // Stopped as kill -9 stops a process: in a child, at the point.
            std::cout.flush();
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                ::setenv("VANTOR_TEST_KILL_POINT", kill.c_str(), 1);
                RunWithHistory(order, execute);
                std::_Exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_EQ(outcome, "killed");
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
                << "the run did not reach the point " << kill;
            return;
        }
        const TRunReport report = RunWithHistory(order, execute);
        EXPECT_EQ(report.HistoryProblem, "");
        if (outcome == "refused") {
            EXPECT_TRUE(report.Refused) << report.ResultText;
            return;
        }
        EXPECT_FALSE(report.Refused) << report.RefusedWhy;
        ASSERT_TRUE(report.Record);
        EXPECT_EQ(report.Record->State, outcome) << report.ResultText << report.Error;
        resultText = report.ResultText;
        raised = report.Error;
        logFile = report.Record->LogFile;
    }

    std::string file_;
};

} // namespace
} // namespace vantor

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    testing::InitGoogleTest(&argc, argv);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(SCENARIO_DIR))
        if (entry.path().extension() == ".test")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        const std::string path = file.string();
        // "-" would read as a negative pattern in a test filter (and ctest
        // runs each test through one).
        std::string name = file.stem().string();
        std::replace(name.begin(), name.end(), '-', '_');
        testing::RegisterTest(
            "Scenario", name.c_str(), nullptr, nullptr, path.c_str(), 0,
            [path]() -> testing::Test* { return new vantor::ScenarioTest(path); });
    }
    return RUN_ALL_TESTS();
}
