// The run history through the host: runs started together, older
// databases, and what the history, dry-run and JSON outputs show.
#include "DemoInstallation.h"
#include "HostProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <tuple>

namespace vantor {
namespace {

using test::DemoInstallation;

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(RunHistory, RunsWithTheSameIdsStartedTogether) {
    DemoInstallation install;
    std::vector<std::unique_ptr<test::HostProcess>> processes;
    for (int i = 0; i < 4; ++i)
        processes.push_back(std::make_unique<test::HostProcess>(install.Args()));
    int ran = 0, refused = 0;
    for (auto& p : processes) {
        const test::ProcessResult r = p->Wait();
        if (r.status == 0)
            ++ran;
        else if (r.status == 4 && r.out.find("not run: ") != std::string::npos)
            ++refused;
        else
            ADD_FAILURE() << r.status << ": " << r.out;
    }
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(refused, 3);
    // The demo selection once: seven lines.
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..PURTH"), std::vector<std::string>{"7"});
    EXPECT_EQ(install.Rows("SELECT COUNT(*), MAX(STATE) FROM DEMO01..BATCH_RUNS"),
              std::vector<std::string>{"1|done"});
}

TEST(RunHistory, OlderDatabasesGetTheTablesAndABrokenOneStopsNothing) {
    {
        // A database from before the history: the tables are made.
        DemoInstallation install;
        install.Execute("DROP TABLE DEMO01..BATCH_RUN_DOCS");
        install.Execute("DROP TABLE DEMO01..BATCH_RUNS");
        const test::ProcessResult r = test::RunProcess(install.Args());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(install.Rows("SELECT ATTEMPT, STATE, RECEIPTS FROM DEMO01..BATCH_RUNS"),
                  std::vector<std::string>{"1|done|4"});
    }
    {
        // Missing and impossible to make (a view holds the name): the run
        // goes on without it and says so.
        DemoInstallation install;
        install.Execute("DROP TABLE DEMO01..BATCH_RUN_DOCS");
        install.Execute("CREATE VIEW DEMO01..BATCH_RUN_DOCS AS SELECT 1 AS X");
        const test::ProcessResult r = test::RunProcess(install.Args());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("the run history is unavailable (The run history table "
                             "DEMO01.dbo.BATCH_RUN_DOCS"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..PURTH"),
                  std::vector<std::string>{"7"});
    }
}

// A run stopped after its commit, whose receipts should not be approved:
// abandoned with a reason, it counts as ended.
TEST(RunHistory, AnAbandonedRunCountsAsEnded) {
    DemoInstallation install;
    {
        test::EnvGuard kill("VANTOR_TEST_KILL_POINT", "committed");
        const test::ProcessResult killed = test::RunProcess(install.Args());
        EXPECT_EQ(killed.status, 128 + 9) << killed.out;
    }
    const std::vector<std::string> abandon = {
        VANTOR_BATCH_EXE, "abandon",  "VIRI01",       "--queue", "Q1",
        "--company",      "DEMO01",   "--run",        "R1",      "--registry",
        install.registry, "--reason", "prices wrong", "--user",  "ops"};
    const test::ProcessResult done = test::RunProcess(abandon);
    EXPECT_EQ(done.status, 0) << done.out;
    EXPECT_NE(done.out.find("Abandoned:    attempt 1 of VIRI01, 4 receipt(s)"), std::string::npos)
        << done.out;
    // Named, so that someone can look at them.
    EXPECT_NE(done.out.find("Receipts left for someone to look at:\n   TYPE  NUMBER"),
              std::string::npos)
        << done.out;
    const std::vector<std::string> row =
        install.Rows("SELECT STATE, RESULT_TEXT FROM DEMO01..BATCH_RUNS");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0].rfind("abandoned|", 0), 0u) << row[0];
    EXPECT_NE(row[0].find(" by ops: prices wrong"), std::string::npos) << row[0];
    // The history says why, and who, below the run; it counts the receipts
    // the killed run never counted itself.
    const test::ProcessResult listed = test::RunProcess(
        {VANTOR_BATCH_EXE, "history", "--company", "DEMO01", "--registry", install.registry});
    EXPECT_NE(listed.out.find("abandoned  4         admin\n    Abandoned "), std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find(" by ops: prices wrong\n"), std::string::npos) << listed.out;
    // Nothing else changed: the receipts stay unapproved.
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..PURTG WHERE TG013='Y'"),
              std::vector<std::string>{"0"});

    std::vector<std::string> resume;
    for (const std::string& arg : install.Args())
        if (resume.empty() || resume.back() != "--job-params")
            resume.push_back(arg == "run" && resume.size() == 1 ? "resume" : arg);
        else
            resume.pop_back();
    const test::ProcessResult again = test::RunProcess(resume);
    EXPECT_EQ(again.status, 4) << again.out;
    EXPECT_NE(again.out.find("was abandoned"), std::string::npos) << again.out;
    EXPECT_EQ(test::RunProcess(install.Args()).status, 4);
    const test::ProcessResult twice = test::RunProcess(abandon);
    EXPECT_EQ(twice.status, 4) << twice.out;
    EXPECT_NE(twice.out.find("no run with these ids has approvals to finish"), std::string::npos)
        << twice.out;
    std::vector<std::string> empty = abandon;
    empty[12] = " ";
    EXPECT_EQ(test::RunProcess(empty).status, 2);
}

TEST(RunHistory, AResumeListsWhatItHandedToApproval) {
    DemoInstallation install;
    {
        test::EnvGuard kill("VANTOR_TEST_KILL_POINT", "committed");
        EXPECT_EQ(test::RunProcess(install.Args()).status, 128 + 9);
    }
    std::vector<std::string> resume = install.Args();
    resume[1] = "resume";
    const auto params = std::find(resume.begin(), resume.end(), "--job-params");
    resume.erase(params, params + 2);
    // Its dry run, given neither --user nor --database (the login's name and
    // the company's database, as for submit), counts what it lists.
    std::vector<std::string> dry;
    for (std::size_t i = 0; i < resume.size(); ++i)
        if (resume[i] == "--user" || resume[i] == "--database")
            ++i;
        else
            dry.push_back(resume[i]);
    dry.push_back("--dry-run");
    const test::ProcessResult listed = test::RunProcess(dry);
    EXPECT_EQ(listed.status, 0) << listed.out;
    EXPECT_NE(listed.out.find("(resume's dry run, nothing changed), 3 receipt(s) to hand to "
                              "approval"),
              std::string::npos)
        << listed.out;
    const test::ProcessResult done = test::RunProcess(resume);
    EXPECT_EQ(done.status, 0) << done.out;
    EXPECT_EQ(done.out.rfind("Handed to approval:\n   TYPE  NUMBER", 0), 0u) << done.out;
}

TEST(RunHistory, ARunThatCommittedNothingLeavesItsIdsFree) {
    // A mistyped selection value selects nothing: the host says which value
    // named no order line and ends with status 1 (the job's result text
    // stays its own); with nothing to repeat, the corrected run needs no
    // --again.
    DemoInstallation install;
    const test::ProcessResult typo =
        test::RunProcess(install.Args({{"--job-params", test::OptionsFor({"A0l"})}}));
    EXPECT_EQ(typo.status, 1) << typo.out;
    EXPECT_NE(typo.out.find("vantor-batch: selection value(s) A0l named no order line"),
              std::string::npos)
        << typo.out;
    EXPECT_NE(typo.out.find("Result text:  Commits: 0 Records"), std::string::npos) << typo.out;
    // One value of two mistyped: the other's lines are received, and the
    // typo is still told.
    const test::ProcessResult half = test::RunProcess(
        install.Args({{"--job-params", test::OptionsFor({"A02", "B0x"})}, {"--run", "R9"}}));
    EXPECT_EQ(half.status, 1) << half.out;
    EXPECT_NE(half.out.find("selection value(s) B0x named no order line"), std::string::npos)
        << half.out;
    EXPECT_EQ(half.out.find("A02 named"), std::string::npos) << half.out;
    const test::ProcessResult corrected = test::RunProcess(install.Args());
    EXPECT_EQ(corrected.status, 0) << corrected.out;
    EXPECT_NE(corrected.out.find("attempt 2, done, 4 receipt(s)"), std::string::npos)
        << corrected.out;
    // What committed receipts is never run again by accident.
    EXPECT_EQ(test::RunProcess(install.Args()).status, 4);
}

TEST(RunHistory, LinesReceivedBeforeUnderAnotherRunIdAreToldOf) {
    // The guard is off here: the same selection under a new run id receives
    // its lines again, as the job does, but not silently.
    DemoInstallation install;
    const test::ProcessResult first = test::RunProcess(With(install.Args(), {"--json"}));
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_NE(first.out.find("\"warnings\":[]"), std::string::npos) << first.out;
    EXPECT_EQ(first.out.find("warning:"), std::string::npos) << first.out;
    const std::vector<std::string> receipts =
        install.Rows("SELECT DISTINCT TH001 || '-' || TH002 FROM DEMO01..PURTH ORDER BY 1");
    ASSERT_FALSE(receipts.empty());

    const test::ProcessResult again = test::RunProcess(install.Args({{"--run", "R2"}}));
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("vantor-batch: warning: "), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("were already received in full before this run"), std::string::npos)
        << again.out;
    for (const std::string& receipt : receipts)
        EXPECT_NE(again.out.find(receipt), std::string::npos) << receipt << "\n" << again.out;

    const test::ProcessResult json =
        test::RunProcess(With(install.Args({{"--run", "R3"}}), {"--json"}));
    EXPECT_EQ(json.status, 0) << json.out;
    EXPECT_NE(json.out.find("\"warnings\":[\""), std::string::npos) << json.out;
}

// Every command that prints a run prints it in one shape (the same names in
// the same order, receipts always a list, null for what is unset), and every
// command's failure in one shape.
TEST(RunHistory, OneRunShapeAndOneErrorShapeAcrossCommands) {
    DemoInstallation install;
    using Json = nlohmann::ordered_json;
    auto parse = [](const test::ProcessResult& r) {
        return Json::parse(r.out.substr(0, r.out.find('\n')), nullptr, false);
    };
    auto names = [](const Json& object) {
        std::vector<std::string> keys;
        for (const auto& item : object.items())
            keys.push_back(item.key());
        return keys;
    };
    const std::vector<std::string> ids = {
        "--queue", "Q1", "--company", "DEMO01", "--registry", install.registry, "--json"};
    auto command = [&](const std::string& name, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {VANTOR_BATCH_EXE, name};
        if (name != "history")
            args.push_back("VIRI01");
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };

    const Json run = parse(test::RunProcess(With(install.Args(), {"--json"})));
    ASSERT_TRUE(run.is_object());
    const Json refused = parse(test::RunProcess(With(install.Args(), {"--json"})));
    const Json history = parse(test::RunProcess(
        command("history", {"--company", "DEMO01", "--registry", install.registry, "--json"})));
    const Json report = parse(test::RunProcess(command("report", With(ids, {"--run", "R1"}))));
    std::vector<std::string> shape = names(history);
    ASSERT_GE(shape.size(), 20u) << history.dump();
    for (const auto& [what, object] : {std::pair<const char*, Json>{"run", run},
                                       {"refusal's earlier run", refused["earlierRun"]},
                                       {"report", report}}) {
        std::vector<std::string> got = names(object);
        got.resize(std::min(got.size(), shape.size()));
        EXPECT_EQ(got, shape) << what << ": " << object.dump();
        EXPECT_TRUE(object["receipts"].is_array()) << what;
        EXPECT_EQ(object["receipts"].size(), 4u) << what;
        EXPECT_EQ(object["receiptCount"], 4) << what;
    }
    EXPECT_TRUE(history["receipts"].is_array());
    EXPECT_TRUE(run["raised"].is_null());
    EXPECT_TRUE(run["warnings"].is_array());

    // Failures: a usage error, a refusal, a command that found nothing.
    for (const auto& [what, args, kind, status] :
         {std::tuple<const char*, std::vector<std::string>, const char*, int>{
              "run twice", With(install.Args(), {"--json"}), "refused", 4},
          {"unknown option", command("history", {"--json", "--frobnicate"}), "usage", 2},
          {"no such run", command("report", With(ids, {"--run", "NONE"})), "refused", 4},
          {"nothing to abandon", command("abandon", With(ids, {"--run", "NONE", "--reason", "x"})),
           "refused", 4}}) {
        const test::ProcessResult r = test::RunProcess(args);
        EXPECT_EQ(r.status, status) << what << "\n" << r.out;
        const Json error = parse(r);
        EXPECT_EQ(error["error"]["kind"], kind) << what << "\n" << r.out;
        EXPECT_TRUE(error["error"]["message"].is_string()) << what << "\n" << r.out;
    }
}

// What the installation does not have is one line naming the cause and
// the fix, never a run that goes on and then fails; reading commands make
// no tables.
TEST(RunHistory, WhatIsNotThereIsNamedWithItsFix) {
    DemoInstallation install;
    EXPECT_EQ(test::RunProcess(install.Args()).status, 0);
    const std::string registry = install.registry;
    auto ids = [&](const char* command, const char* queue, const char* run) {
        return std::vector<std::string>{
            VANTOR_BATCH_EXE, command, "VIRI01", "--queue",    queue,   "--company",
            "DEMO01",         "--run", run,      "--registry", registry};
    };
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {"no registry",
         {VANTOR_BATCH_EXE, "history", "--company", "DEMO01", "--registry", "/nonexistent.reg"},
         2,
         "registry file /nonexistent.reg cannot be read"},
        {"unknown company",
         {VANTOR_BATCH_EXE, "history", "--company", "DEMO02", "--registry", registry},
         2,
         "vantor-batch: no company DEMO02 (companies here: DEMO01)\n"},
        {"company in the wrong case",
         {VANTOR_BATCH_EXE, "history", "--company", "demo01", "--registry", registry},
         2,
         "did you mean DEMO01?)"},
        {"a run for an unknown company",
         install.Args({{"--company", "DEMO02"}, {"--database", "DEMO02"}, {"--run", "R9"}}), 2,
         "vantor-batch: no company DEMO02 (companies here: DEMO01)\n"},
        {"resume of nothing recorded",
         With(ids("resume", "Q9", "R1"), {"--user", "admin", "--database", "DEMO01"}), 4,
         "no run VIRI01 Q9/R1 is recorded for company DEMO01"},
        {"resume with ids in the wrong case",
         With(ids("resume", "q1", "r1"), {"--user", "admin", "--database", "DEMO01"}), 4,
         "(ids differ in case: did you mean --queue Q1 --run R1?)"},
        {"resume of a done run",
         With(ids("resume", "Q1", "R1"), {"--user", "admin", "--database", "DEMO01"}), 4, "(done)"},
        {"abandon of nothing recorded", With(ids("abandon", "Q9", "R1"), {"--reason", "x"}), 4,
         "no run VIRI01 Q9/R1 is recorded for company DEMO01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ProcessResult r = test::RunProcess(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("went on without it"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Result text"), std::string::npos) << r.out;
    }

    // A company database that never had a run: history lists none and
    // report finds none, and neither makes the tables.
    install.Execute("DELETE FROM VANTOR..CMSCO");
    install.Execute("INSERT INTO VANTOR..CMSCO VALUES ('DEMO01', 'DEMO01'), ('NEW01', 'NEW01')");
    install.RunCompanyScript("NEW01", "CREATE TABLE T (A TEXT);");
    const test::ProcessResult listed = test::RunProcess(
        {VANTOR_BATCH_EXE, "history", "--company", "NEW01", "--registry", registry});
    EXPECT_EQ(listed.status, 0) << listed.out;
    const test::ProcessResult report =
        test::RunProcess({VANTOR_BATCH_EXE, "report", "VIRI01", "--queue", "Q1", "--company",
                          "NEW01", "--registry", registry});
    EXPECT_EQ(report.status, 4) << report.out;
    EXPECT_THROW(install.Rows("SELECT COUNT(*) FROM NEW01..BATCH_RUNS"), std::exception);
}

// Amounts are decimals with their currency's places in every output (the
// receipts of run and dry run, report, history), JSON numbers written from
// the decimal; also where the database still holds a binary fraction (an
// older one, whose columns were doubles), and for a currency the company
// does not describe.
TEST(RunHistory, AmountsAreDecimalsWithTheirCurrencysPlaces) {
    DemoInstallation install;
    using Json = nlohmann::ordered_json;
    const char* const usd = "\"currency\":\"USD\",\"lines\":3,\"amount\":536.00,\"tax\":69.68,";
    auto valid = [](const std::string& out) {
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            EXPECT_FALSE(Json::parse(line, nullptr, false).is_discarded()) << line;
    };
    auto usdRow = [](const std::string& out) {
        const std::size_t at = out.find("USD");
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    const test::ProcessResult dry = test::RunProcess(With(install.Args(), {"--dry-run"}));
    EXPECT_EQ(dry.status, 0) << dry.out;
    EXPECT_NE(usdRow(dry.out).find("536.00   69.68"), std::string::npos) << dry.out;
    const test::ProcessResult dryJson =
        test::RunProcess(With(install.Args(), {"--dry-run", "--json"}));
    EXPECT_NE(dryJson.out.find(usd), std::string::npos) << dryJson.out;
    // No places for yen.
    EXPECT_NE(dryJson.out.find("\"currency\":\"JPY\",\"lines\":1,\"amount\":15000,\"tax\":1500,"),
              std::string::npos)
        << dryJson.out;
    const test::ProcessResult run = test::RunProcess(With(install.Args(), {"--json"}));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(usd), std::string::npos) << run.out;
    const test::ProcessResult table = test::RunProcess(install.Args({{"--run", "R2"}}));
    EXPECT_NE(usdRow(table.out).find("536.00   69.68"), std::string::npos) << table.out;
    valid(dryJson.out + run.out);

    // Binary fractions in the history, as doubles left them, and a currency
    // without its row.
    const std::string noise =
        "UPDATE BATCH_RUN_DOCS SET AMOUNT = 536.0000000203, TAX = 69.67999999999999 WHERE "
        "CURRENCY = 'USD';\nUPDATE BATCH_RUN_DOCS SET AMOUNT = 2028.2500000000005 WHERE "
        "CURRENCY = 'RMB' AND AMOUNT > 2000;\nDELETE FROM CMSMF WHERE MF001 = 'RMB';\n";
    install.RunCompanyScript(
        "DEMO01", install.pg ? "ALTER TABLE BATCH_RUN_DOCS ALTER COLUMN AMOUNT TYPE DOUBLE "
                               "PRECISION, ALTER COLUMN TAX TYPE DOUBLE PRECISION;\n" +
                                   noise
                             : noise);
    ASSERT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..BATCH_RUN_DOCS WHERE AMOUNT > 536 AND "
                           "AMOUNT < 536.01"),
              std::vector<std::string>{"4"}); // two dry runs and two runs
    const std::vector<std::string> report = {
        VANTOR_BATCH_EXE, "report", "VIRI01",     "--queue",       "Q1", "--company", "DEMO01",
        "--run",          "R1",     "--registry", install.registry};
    const test::ProcessResult sheet = test::RunProcess(report);
    EXPECT_NE(usdRow(sheet.out).find("536.00   69.68"), std::string::npos) << sheet.out;
    EXPECT_NE(sheet.out.find(" 2028.25 "), std::string::npos) << sheet.out;
    const test::ProcessResult reportJson = test::RunProcess(With(report, {"--json"}));
    EXPECT_NE(reportJson.out.find(usd), std::string::npos) << reportJson.out;
    test::TempDir dir;
    ASSERT_EQ(test::RunProcess(With(report, {"--html", dir / "r.html"})).status, 0);
    EXPECT_NE(
        test::ReadFile(dir / "r.html").find("<td data-label=\"Amount\" class=\"num\">536.00</td>"),
        std::string::npos);
    const test::ProcessResult history =
        test::RunProcess({VANTOR_BATCH_EXE, "history", "--company", "DEMO01", "--registry",
                          install.registry, "--json"});
    EXPECT_EQ(std::count(history.out.begin(), history.out.end(), '\n'), 4) << history.out;
    EXPECT_NE(history.out.find(usd), std::string::npos) << history.out;
    EXPECT_NE(history.out.find("\"amount\":2028.25,"), std::string::npos) << history.out;
    valid(reportJson.out + history.out);
    for (const std::string& out : {sheet.out, reportJson.out, history.out})
        for (const char* fraction : {"536.0000000203", "69.67999", "2028.2500000000005"})
            EXPECT_EQ(out.find(fraction), std::string::npos) << fraction << "\n" << out;
}

TEST(RunHistory, HistoryDryRunAndJsonOutputs) {
    DemoInstallation install;
    const std::vector<std::string> run = install.Args();
    const std::vector<std::string> json = With(run, {"--json"});

    const test::ProcessResult dry = test::RunProcess(With(json, {"--dry-run"}));
    EXPECT_EQ(dry.status, 0) << dry.out;
    // A dry run's receipt numbers are marked provisional, as the text table
    // marks them "?"; a real run's are not.
    for (const char* part :
         {"\"dryRun\":true", "\"state\":\"rolled back\"", "\"receipts\":[{\"type\":\"PR01\"",
          "\",\"provisional\":true,\"supplier\":\"S001\"", "\"lines\":3",
          "/logs/dry-run/Q1R1.htm\"", "\"seconds\":"})
        EXPECT_NE(dry.out.find(part), std::string::npos) << part << "\n" << dry.out;
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..PURTG"), std::vector<std::string>{"0"});

    const test::ProcessResult first = test::RunProcess(json);
    EXPECT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(first.out.find("provisional"), std::string::npos) << first.out;
    // The dry run took no number of the real runs.
    EXPECT_NE(first.out.find("\"attempt\":1,\"dryRun\":false,"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("\"state\":\"done\""), std::string::npos) << first.out;

    const test::ProcessResult again = test::RunProcess(json);
    EXPECT_EQ(again.status, 4) << again.out;
    EXPECT_EQ(again.out.rfind("{\"error\":{\"kind\":\"refused\",\"message\":\"this run already "
                              "committed: attempt 1 (done)",
                              0),
              0u)
        << again.out;
    // The earlier run in the shape every command gives a run, its receipts
    // listed.
    EXPECT_NE(again.out.find("\"earlierRun\":{\"key\":"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("\"receipts\":[{\"type\":\"PR01\""), std::string::npos) << again.out;

    // Dry runs count on their own; the next real attempt is still 2, and a
    // dry run recorded before they had numbers of their own (positive)
    // still counts with the real ones.
    const test::ProcessResult dryAgain = test::RunProcess(With(json, {"--dry-run"}));
    EXPECT_NE(dryAgain.out.find("\"attempt\":2,\"dryRun\":true,"), std::string::npos)
        << dryAgain.out;
    const test::ProcessResult second = test::RunProcess(With(json, {"--again"}));
    EXPECT_NE(second.out.find("\"attempt\":2,\"dryRun\":false,"), std::string::npos) << second.out;
    // Each attempt keeps its log: the one a later attempt replaces is kept
    // beside it under its attempt's name, which its history row records.
    for (const auto& [where, file] :
         {std::pair<const char*, const char*>{"DRY_RUN=0 AND ATTEMPT=1", "/Q1R1.attempt1.htm"},
          {"DRY_RUN=1 AND ATTEMPT=-1", "/dry-run/Q1R1.attempt-dry-1.htm"}}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(install.logs + file)) << file;
        const std::vector<std::string> named =
            install.Rows(std::string("SELECT LOG_FILE FROM DEMO01..BATCH_RUNS WHERE ") + where);
        ASSERT_EQ(named.size(), 1u) << where;
        EXPECT_TRUE(EndsWith(named[0], file)) << named[0];
    }
    EXPECT_NE(test::ReadFile(install.logs + "/Q1R1.attempt1.htm"),
              test::ReadFile(install.logs + "/Q1R1.htm"));
    install.Execute("INSERT INTO DEMO01..BATCH_RUNS (RUN_KEY,BATCH_ID,COMPANY_ID,QUEUE_ID,RUN_ID,"
                    "ATTEMPT,DRY_RUN,STATE,STARTED) VALUES ('OLD','VIRI01','DEMO01','Q1','R1',3,"
                    "1,'rolled back','2000-01-01 00:00:00')");
    const test::ProcessResult third = test::RunProcess(With(json, {"--again"}));
    EXPECT_NE(third.out.find("\"attempt\":4,\"dryRun\":false,"), std::string::npos) << third.out;

    const test::ProcessResult usage = test::RunProcess(With(json, {"--last"}));
    EXPECT_EQ(usage.status, 2) << usage.out;
    // --last is history's option: run names it as unknown.
    EXPECT_EQ(usage.out.rfind("{\"error\":{\"kind\":\"usage\",\"message\":\"unknown option "
                              "--last\"}}\n",
                              0),
              0u)
        << usage.out;

    const std::vector<std::string> history = {VANTOR_BATCH_EXE, "history",    "--company",
                                              "DEMO01",         "--registry", install.registry};
    const test::ProcessResult table = test::RunProcess(history);
    EXPECT_EQ(table.status, 0) << table.out;
    EXPECT_EQ(table.out.rfind("STARTED ", 0), 0u) << table.out;
    EXPECT_NE(table.out.find("rolled back (dry run)"), std::string::npos) << table.out;
    const test::ProcessResult lines =
        test::RunProcess(With(history, {"--json", "--last", "1", "--queue", "Q1"}));
    EXPECT_EQ(lines.status, 0) << lines.out;
    EXPECT_EQ(std::count(lines.out.begin(), lines.out.end(), '\n'), 1) << lines.out;
    EXPECT_NE(lines.out.find("\"attempt\":4,\"dryRun\":false"), std::string::npos) << lines.out;
    EXPECT_EQ(test::RunProcess(With(history, {"--last", "0"})).status, 2);
    // The table fits 80 columns; --wide has every column; --state filters.
    std::istringstream rows(table.out);
    for (std::string row; std::getline(rows, row);)
        EXPECT_LE(row.size(), 80u) << row;
    const test::ProcessResult wide = test::RunProcess(With(history, {"--wide"}));
    EXPECT_NE(wide.out.find("HOST/PROCESS"), std::string::npos) << wide.out;
    const test::ProcessResult dryOnly = test::RunProcess(With(history, {"--state", "done"}));
    EXPECT_EQ(dryOnly.status, 0) << dryOnly.out;
    EXPECT_EQ(dryOnly.out.find("rolled back"), std::string::npos) << dryOnly.out;
    EXPECT_EQ(test::RunProcess(With(history, {"--state", "finished"})).status, 2);
}

// Runs made on machines in different zones list as they ran: the history
// keeps UTC instants and shows them in the reader's zone with its name (or
// in UTC), and JSON gives them with their offset.  A row recorded before the
// history kept zones is read as the reader's local time.
TEST(RunHistory, TimesOfMachinesInTwoZonesListInTheOrderTheyRan) {
    DemoInstallation install;
    auto dryRun = [&](const char* zone, const char* run) {
        const test::EnvGuard tz("TZ", std::string(zone));
        const test::ProcessResult r =
            test::RunProcess(With(install.Args({{"--run", run}}), {"--dry-run"}));
        EXPECT_EQ(r.status, 0) << r.out;
    };
    // Shanghai's wall clock is 8 hours ahead of UTC's: a text sort would
    // list its run above the later one.
    dryRun("Asia/Shanghai", "R1");
    dryRun("UTC", "R2");
    // An old row: New York's local time an hour from now, no zone.
    const std::string oldStart = [] {
        const test::EnvGuard tz("TZ", std::string("America/New_York"));
        ::tzset();
        const std::time_t later = std::time(nullptr) + 3600;
        std::tm local{};
        ::localtime_r(&later, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
        return std::string(text);
    }();
    ::tzset();
    install.Execute("INSERT INTO DEMO01..BATCH_RUNS (RUN_KEY,BATCH_ID,COMPANY_ID,QUEUE_ID,RUN_ID,"
                    "ATTEMPT,DRY_RUN,STATE,STARTED) VALUES ('OLD','VIRI01','DEMO01','Q1','R0',1,"
                    "0,'rolled back','" +
                    oldStart + "')");
    const std::vector<std::string> history = {VANTOR_BATCH_EXE, "history",    "--company",
                                              "DEMO01",         "--registry", install.registry};
    auto runsIn = [&](const char* zone, std::vector<std::string> more) {
        const test::EnvGuard tz("TZ", std::string(zone));
        const test::ProcessResult r = test::RunProcess(With(history, more));
        EXPECT_EQ(r.status, 0) << r.out;
        return r.out;
    };
    std::vector<nlohmann::json> runs;
    std::istringstream lines(runsIn("America/New_York", {"--json"}));
    for (std::string line; std::getline(lines, line);)
        runs.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0]["run"], "R0");
    EXPECT_EQ(runs[1]["run"], "R2");
    EXPECT_EQ(runs[2]["run"], "R1");
    // The old row in the reader's zone, as it was written.
    const std::string old = runs[0]["started"];
    EXPECT_EQ(old.substr(0, 19), oldStart.substr(0, 10) + "T" + oldStart.substr(11)) << old;
    EXPECT_TRUE(EndsWith(old, "-05:00") || EndsWith(old, "-04:00")) << old;
    // In Shanghai: +08:00 in JSON, the zone's name in the table.
    const std::string shanghai = runsIn("Asia/Shanghai", {"--json", "--run", "R1"});
    EXPECT_NE(shanghai.find("+08:00\",\"ended\""), std::string::npos) << shanghai;
    EXPECT_EQ(runsIn("Asia/Shanghai", {}).rfind("STARTED (CST) ", 0), 0u);
    EXPECT_NE(runsIn("Asia/Shanghai", {"--wide", "--run", "R1"}).find(" CST "), std::string::npos);
    // --utc: UTC whatever the zone.
    const std::string utc = runsIn("Asia/Shanghai", {"--json", "--run", "R1", "--utc"});
    EXPECT_NE(utc.find("Z\",\"ended\""), std::string::npos) << utc;
    EXPECT_EQ(runsIn("Asia/Shanghai", {"--utc"}).rfind("STARTED (UTC) ", 0), 0u);
    // The stored instant says its zone.
    for (const std::string& started :
         install.Rows("SELECT STARTED FROM DEMO01..BATCH_RUNS WHERE RUN_KEY <> 'OLD'"))
        EXPECT_TRUE(EndsWith(started, "Z")) << started;
}

} // namespace
} // namespace vantor
