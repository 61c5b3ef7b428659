/*
 * Runs small TdmBatch jobs in a temporary installation and checks their result texts, counters,
 * stored rows and log files. The BatchRun tests set up an Installation, usually with FakeServices,
 * and drive the whole sequence through RunBatch with a Request. RecordLoopJob works through
 * selected CMSMF rows, whose second column decides how a row ends, while CustomJob runs one
 * transaction of its own. The BatchFramework tests call single methods on a bare TdmBatch instead.
 * The installation and the services must exist before the run and outlive it.
 */
#include "BatchFixture.h"
#include "platform/MessageBox.h"
#include "platform/Text.h"
#include "support/Utils.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

using test::FakeServices;
using test::Installation;
using test::JobParams;
using test::ReadFile;
using test::Request;

// Rows of CMSMF drive the record-loop job: MF002 says what a row does.
const char* const kRows = R"(
INSERT INTO ADMMF VALUES ('U1', 'Alice', 'G1'), ('O''Brien', 'Pat', 'G''2');
INSERT INTO CMSMA VALUES ('C1', '1', 'N');
INSERT INTO CMSMF VALUES ('A', 'ok', 2), ('B', 'raise', 2), ('C', '', 2), ('D', 'rollback', 2),
                         ('E', 'ok', 2);
)";

// A record-loop job: copies each row of CMSMF into CMSMQ.
class RecordLoopJob : public TdmBatch {
public:
    // The base class is constructed first, so dbBatch exists when its address is taken here.
    TQvADOQuery qryInsert{&dbBatch, "qryInsert"};
    // Read in SetupBatch on each run, so a test can change it between two runs of the same job.
    std::string selection = "SELECT MF001, MF002 FROM $$CMSMF ORDER BY MF001";
    // Hooks only append to this list, so a test that reuses the job clears it itself.
    std::vector<std::string> events;
    // Not owned; null switches the recording off. The target must live as long as the run.
    test::RecordedProgress* progress = nullptr;

    RecordLoopJob() { RegisterQuery(qryInsert); }

    void InitBatch() override {
        TdmBatch::InitBatch();
        // The blanks around the id do not reach the log header, where the first test expects
        // "LOOP01".
        SetBatchID(" LOOP01 ");
        ProgramID = "PLOOP";
        Services = svCounter | svSettings | svTransManager | svValidator;
    }
    void SetupBatch() override {
        TdmBatch::SetupBatch();
        // Row C has an empty MF002, so this makes the loop skip it before BeforeOneBatch is
        // called.
        RequiredFields = "MF002";
        PrepareSQL(qryMain, selection);
        // The text names two columns only. Stamping in PrepareSQL adds company, creator, group,
        // creation date and flag, which the first test reads back.
        PrepareSQL(qryInsert, "INSERT INTO $$PURTG (TG001, TG002) VALUES (:TG001, :TG002)");
    }
    void BeforeBatch() override { events.push_back("BeforeBatch"); }
    void AfterBatch() override { events.push_back("AfterBatch"); }
    bool BeforeOneBatch() override {
        events.push_back("row " + qryMain.FieldByName("MF001").AsString());
        return TdmBatch::BeforeOneBatch();
    }
    // The insert runs before the row's fate is decided, so a raise or a requested rollback has a
    // stored row to undo.
    void ProcessOneBatch() override {
        const std::string what = qryMain.FieldByName("MF002").AsString();
        ExecSQLWithParams(qryInsert,
                          Variant::ArrayOf({qryMain.FieldByName("MF001").AsString(), what}));
        if (what == "raise")
            throw Exception("row failed");
        if (what == "rollback")
            RollbackRequested = true;
    }

protected:
    // The callback captures this job, so the form must not be used after the job is gone. Each
    // call is recorded either as a start or as a step.
    std::unique_ptr<TfrmStatus> CreateStatusForm() override {
        return TfrmStatus::Create([this](const TfrmStatus& form) {
            if (!progress)
                return;
            // A report at progress 0 opens a new entry even when earlier ones exist; the entry
            // joins form caption, label and maximum with "|".
            if (progress->starts.empty() || form.StatusBar.Progress() == 0)
                progress->starts.push_back(form.Caption + "|" + form.Label1.Caption + "|" +
                                           std::to_string(form.StatusBar.MaxValue()));
            else
                ++progress->steps;
            progress->lastProgress = form.StatusBar.Progress();
        });
    }
};

// A custom-mode job: one transaction of its own through DoTransaction.
class CustomJob : public TdmBatch {
public:
    // Read inside ProcessTransaction, so it can be switched on between two runs.
    bool fail = false;
    void InitBatch() override {
        TdmBatch::InitBatch();
        SetBatchID("CUST01");
    }
    void SetupBatch() override {
        TdmBatch::SetupBatch();
        // With the record loop off, ExecuteBatch below supplies the work of the run.
        RecordLoopMode = false;
    }
    void ExecuteBatch() override {
        TdmBatch::ExecuteBatch();
        DoTransaction();
    }
    // Reached through DoTransaction. The insert comes before the exception so that the failing
    // case has something to roll back. The table carries its full name because this query does not
    // pass through PrepareSQL.
    void ProcessTransaction() override {
        TQvADOQuery q(&dbBatch);
        q.SQL().SetText("INSERT INTO COMP01.dbo.CMSMQ (MQ001) VALUES ('X')");
        q.ExecSQL();
        if (fail)
            throw Exception("custom failure");
    }
};

// The search moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
// An empty what gives the length of text plus 1.
int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// Numeric character references ("&#26080;") back to their characters.
std::string DecodeReferences(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t end =
            text.compare(i, 2, "&#") == 0 ? text.find(';', i) : std::string::npos;
        // The longest code point, 1114111, has seven digits, which puts the ";" 9 places after the
        // "&". A "&#" without a ";" that near is copied as it stands; otherwise the part between
        // must be decimal, since std::stoul throws on text without a leading number.
        if (end != std::string::npos && end - i <= 9) {
            const char32_t cp = static_cast<char32_t>(std::stoul(text.substr(i + 2, end - i - 2)));
            // Values from 0x10000 up need two UTF-16 units: 0x20000 leaves 0x10000 after the
            // subtraction, which gives 0xD840 and 0xDC00.
            out += Utf16ToUtf8(
                cp < 0x10000
                    ? std::u16string(1, static_cast<char16_t>(cp))
                    : std::u16string{static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                                     static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))});
            // Stops on the ";" because the loop's own increment steps past it.
            i = end;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The lines of a log file as a browser shows them, whatever charset it is in.
std::vector<std::string> LogLines(const std::string& file) {
    std::string text =
        DecodeReferences(ConvertCharset(ReadFile(file), HtmlCharsetName().c_str(), "UTF-8"));
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Only text ended by CR LF becomes a line; a remainder after the last one is dropped.
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Covers one row of each kind in a single run: A and E commit, B raises, C lacks a required field
// and D asks for a rollback.
TEST(BatchRun, RecordLoopCommitsRollsBackSkipsAndLogs) {
    test::ScopedLocale c("C"); // the header's date format and charset are expected
    Installation install(kRows);
    FakeServices services;
    test::RecordedProgress progress;
    RecordLoopJob job;
    job.progress = &progress;
    // The fixed time appears in the log header as "01/31/24 08:00:00".
    FixedClock clock(EncodeDate(2024, 1, 31) + EncodeTime(8, 0, 0, 0));
    // The arguments are queue id, company, user, job parameters, database name and run id; queue
    // and run id together name the log file.
    job.RunBatch(Request("Q1", "C1", "U1", JobParams(), "COMP01", "R1"));

    // C is incomplete: skipped without BeforeOneBatch; D asks for a rollback.
    EXPECT_EQ(job.events, (std::vector<std::string>{"BeforeBatch", "row A", "row B", "row D",
                                                    "row E", "AfterBatch"}));
    // Five rows are selected, but the counters add up to three: C is skipped, and B and D together
    // add one rollback.
    EXPECT_EQ(job.CommitCount, 2);
    EXPECT_EQ(job.RollbackCount, 1);
    EXPECT_EQ(job.ResultText, "Commits: 2 Records, RollBacks: 1 Records; ");
    // The one code belongs to the summary text, which is recorded like a message; the exception of
    // row B leaves no text of its own.
    EXPECT_EQ(job.ResultCodes, "E;-1; ");
    // The group comes from the ADMMF row of user U1.
    EXPECT_EQ(job.UserGroup, "G1");
    EXPECT_EQ(job.ServerVersion, "8.0");
    // The single start shows the maximum 5, the number of selected rows with the skipped one
    // included.
    EXPECT_EQ(progress.starts, std::vector<std::string>{"批处理进度显示|批处理处理进度-[Q1]|5"});
    EXPECT_EQ(progress.lastProgress, 5); // the skipped row is stepped too

    // The job closes its own connection at the end of the run, so the stored rows are read through
    // a separate one.
    TQvADOConnection check;
    check.SetConnectionString(install.ConnectionText());
    TQvADOQuery rows(&check);
    rows.SQL().SetText("SELECT TG001, COMPANY, CREATOR, USR_GROUP, FLAG FROM COMP01..PURTG "
                       "ORDER BY TG001");
    rows.Open();
    std::vector<std::string> kept;
    for (; !rows.Eof(); rows.Next())
        kept.push_back(rows.Fields(0).AsString() + "/" + rows.Fields(1).AsString() + "/" +
                       rows.Fields(2).AsString() + "/" + rows.Fields(3).AsString() + "/" +
                       rows.Fields(4).AsString());
    // The inserts of B and D are gone. The columns after the key hold the stamp, with FLAG
    // starting at 1 for a new record.
    EXPECT_EQ(kept, (std::vector<std::string>{"A/C1/U1/G1/1", "E/C1/U1/G1/1"}));

    EXPECT_EQ(
        LogLines(install.LogFile("Q1", "R1")),
        (std::vector<std::string>{
            "<HTML>",
            "<HEAD><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\"></HEAD>",
            "<BODY>", "<BODY BGCOLOR=\"#FFFFFF\" TEXT=\"#0000FF\" BACKGROUND=\"rightbg.gif\">",
            "<FONT SIZE=3>", "<PRE>", "LogFile of LOOP01 User :U1 DateTime: 01/31/24 08:00:00",
            std::string(69, '='), "Commit !!", "RollBack !!", "Commit !!", std::string(69, '='),
            "Commits: 2 Records, RollBacks: 1 Records; ", "</PRE>", "<CENTER>",
            "<A HREF=\"about:blank\"><IMG SRC=\"logos64.gif\" ALT=\"Torvane\" border=0></A>",
            "</CENTER>", "</BODY>", "</HTML>"}));
    EXPECT_FALSE(job.dbBatch.Connected());
}

TEST(BatchRun, EmptySelectionAndRepeatedRuns) {
    // The address is given with blanks around it, and the link in the log is expected without
    // them.
    Installation install(kRows, "", "WEBPAGE= https://intranet.example/batch \n");
    FakeServices services;
    RecordLoopJob job;
    job.selection = "SELECT MF001, MF002 FROM $$CMSMF WHERE MF001='none'";
    job.RunBatch(Request("Q1", "C1", "U1", JobParams(), "COMP01", "R1"));
    // With no rows selected BeforeBatch still runs, but AfterBatch does not.
    EXPECT_EQ(job.events, std::vector<std::string>{"BeforeBatch"});
    EXPECT_EQ(job.ResultText, "无符合的信息!!; Commits: 0 Records, RollBacks: 0 Records; ");
    const std::vector<std::string> first = LogLines(install.LogFile("Q1", "R1"));
    // The message must be a line of its own, the closing "; " included, because whole lines are
    // compared.
    EXPECT_EQ(std::count(first.begin(), first.end(), "无符合的信息!!; "), 1);
    // The link is the fourth line from the end, before the closing CENTER, BODY and HTML tags.
    EXPECT_EQ(first[first.size() - 4],
              "<A HREF=\"https://intranet.example/batch\"><IMG SRC=\"logos64.gif\" ALT=\"Torvane\" "
              "border=0></A>");

    // A second run on the same module starts with empty result texts and
    // replaces the log file of the same queue and run ids.
    job.selection = "SELECT MF001, MF002 FROM $$CMSMF WHERE MF001='A'";
    job.events.clear();
    job.RunBatch(Request("Q1", "C1", "U1", JobParams(), "COMP01", "R1"));
    EXPECT_EQ(job.ResultText, "Commits: 1 Records, RollBacks: 0 Records; ");
    // The raw bytes are enough here because the searched texts are plain ASCII.
    const std::string log = ReadFile(install.LogFile("Q1", "R1"));
    // A log that was appended to would hold the opening tag twice.
    EXPECT_EQ(Count(log, "<HTML>"), 1);
    EXPECT_EQ(Count(log, "Commit !!"), 1);
}

TEST(BatchRun, LogSwitchAndMissingLogFolder) {
    {
        Installation install(kRows);
        FakeServices services;
        RecordLoopJob job;
        // The second job parameter switches the log off, and " N " works in spite of its blanks.
        // The rows are processed and counted as usual.
        job.RunBatch(
            Request("Q1", "C1", "U1", Variant::ArrayOf({"x", " N ", "y"}), "COMP01", "R1"));
        EXPECT_FALSE(job.LogEnabled);
        EXPECT_FALSE(std::filesystem::exists(install.logs));
        EXPECT_EQ(job.ResultText, "Commits: 2 Records, RollBacks: 1 Records; ");
    }
    {
        // The log folder and its missing parents are created.
        Installation install(kRows, "", "");
        FakeServices services;
        // ReadFile has the whole content in memory before WriteFile opens the same file and
        // truncates it, so the new section ends up after the old text.
        test::WriteFile(install.server + "/VantorS.ini",
                        test::ReadFile(install.server + "/VantorS.ini") + "[BATCH Setting]\n");
        RecordLoopJob job;
        job.RunBatch(Request("Q2", "C1", "U1", JobParams(), "COMP01", "R2"));
        EXPECT_TRUE(std::filesystem::exists(install.LogFile("Q2", "R2")));
    }
}

// Empty ids are reported together in one run instead of stopping at the first one. SetupBatch is
// skipped, so no selection reaches qryMain and the missing-SQL message follows.
TEST(BatchRun, RequestChecksSkipTheSetup) {
    Installation install(kRows);
    FakeServices services;
    RecordLoopJob job;
    job.RunBatch(Request("", "", "", JobParams(), "COMP01", "R1"));
    EXPECT_EQ(job.ResultText, "No UserID !!; No CompanyID !!; No QueueID !!; 未指定SQL命令; "
                              "Commits: 0 Records, RollBacks: 0 Records; ");
    // Four messages and the summary make five codes.
    EXPECT_EQ(Count(job.ResultCodes, "E;-1; "), 5);
    EXPECT_TRUE(job.events.empty());
    EXPECT_FALSE(std::filesystem::exists(install.logs)); // the log never started
}

// A job whose setup raises after its log has started.
class SetupFailsJob : public CustomJob {
public:
    bool failSetup = true;
    void SetupBatch() override {
        CustomJob::SetupBatch();
        // Logged before the exception, so that the failed run leaves a line behind that could show
        // up in a later log.
        AddLog("setup of the first run");
        if (failSetup)
            throw Exception("setup failed");
    }
};

TEST(BatchRun, ARunStartsWithAnEmptyLog) {
    Installation install(kRows);
    FakeServices services;
    SetupFailsJob job;
    // An exception in the setup leaves RunBatch, unlike one raised for a row or in a transaction,
    // which is only counted.
    EXPECT_THROW(job.RunBatch(Request("Q1", "C1", "U1", JobParams(), "COMP01", "R1")), Exception);
    EXPECT_FALSE(std::filesystem::exists(install.LogFile("Q1", "R1")));
    // The next run fails its request check and never starts a log: nothing
    // of the first run may be written under its name.
    job.failSetup = false;
    // The empty user id makes this run fail its request check on the same job object.
    job.RunBatch(Request("Q2", "C1", "", JobParams(), "COMP01", "R1"));
    EXPECT_EQ(job.ResultText.rfind("No UserID !!; ", 0), 0u) << job.ResultText;
    // The whole folder is absent, so neither run has written a log under any name.
    EXPECT_FALSE(std::filesystem::exists(install.logs));
    // And a sound run after it logs only itself.
    job.RunBatch(Request("Q3", "C1", "U1", JobParams(), "COMP01", "R1"));
    const std::string log = ReadFile(install.LogFile("Q3", "R1"));
    EXPECT_EQ(Count(log, "LogFile of CUST01"), 1);
    // This run logs the line itself, so a count of 1 shows that the copy from the first run is
    // gone.
    EXPECT_EQ(Count(log, "setup of the first run"), 1);
}

// The run goes on without its services: each one that cannot start adds a message with its class
// name, and the summary still follows.
TEST(BatchRun, MissingServicesAreRecorded) {
    Installation install(kRows);
    RecordLoopJob job; // no services registered in the process or the registry
    job.RunBatch(Request("Q1", "C1", "U1", JobParams(), "COMP01", "R1"));
    // Each message of the catalogue says why the service did not start.
    EXPECT_EQ(job.ResultText,
              "无法启动后端柜台(Counter): Invalid class string: \"CounterS.Class1\" is not "
              "registered; 无法启动后端审核员(TransManager): Invalid class string: "
              "\"TransManager.TxnManager\" is not registered; 无法启动后端检查员(Validator): "
              "Invalid class string: \"ValidatorS.Class1\" is not registered; 未指定SQL命令; "
              "Commits: 0 Records, RollBacks: 0 Records; ");
    EXPECT_TRUE(job.Counter.IsEmpty());
    // An unknown setting reads as empty text and raises nothing.
    EXPECT_EQ(job.GetSysSetting("SYS003"), "");
    // Even with user-defined data announced, the update returns false because there is no Counter
    // to ask.
    job.UDFTimes = "1";
    EXPECT_FALSE(job.UpdateUDFFields());
}

TEST(BatchRun, ServicesSettingsAndUserDefinedData) {
    Installation install(kRows);
    FakeServices services;
    // SYS003 and SYS060 then remain, which is why the size checked below is 2.
    services.settings["SYS174"] = ""; // an empty value is absent
    services.udfTimes = "1";
    RecordLoopJob job;
    job.selection = "SELECT MF001, MF002 FROM $$CMSMF WHERE MF001='A'";
    job.RunBatch(Request("Q1", "C1", "U1", JobParams(), "COMP01", "R1"));
    EXPECT_EQ(job.GetSysSetting("SYS003"), "RMB");
    // The setting is stored as "SYS060", so names are found in any letter case.
    EXPECT_EQ(job.GetSysSetting("sys060"), "Y");
    EXPECT_EQ(job.SysSettings.size(), 2u);
    EXPECT_EQ(job.ResultText, "Commits: 1 Records, RollBacks: 0 Records; ");
    // 32 hexadecimal digits and four hyphens make 36 characters, so the text has no braces. Asking
    // twice gives the same value.
    EXPECT_EQ(job.GetRunGuid().size(), 36u);
    EXPECT_EQ(job.GetRunGuid(), job.GetRunGuid());

    // Only the "GetUDFTimes" request fails; other requests get an empty variant. The failure is
    // appended to the summary after a line break, and the committed record stays counted.
    services.counter->methods["GetCounter"] = [](const std::vector<Variant*>& args) -> Variant {
        if (args.at(0)->ToText() == "GetUDFTimes")
            throw EOleError("no UDF service");
        return Variant();
    };
    job.selection = "SELECT MF001, MF002 FROM $$CMSMF WHERE MF001='E'";
    job.RunBatch(Request("Q1", "C1", "U1", JobParams(), "COMP01", "R1"));
    EXPECT_EQ(job.ResultText, "Commits: 1 Records, RollBacks: 0 Records\r\n(Error in Query User "
                              "Define Data，try to Update CounterS.exe); ");

    // Now the first request succeeds and each other one returns false, which leads to the second
    // error text. This happens even though the selection is empty.
    services.counter->methods["GetCounter"] = [](const std::vector<Variant*>& args) -> Variant {
        return args.at(0)->ToText() == "GetUDFTimes" ? Variant("1") : Variant(false);
    };
    job.selection = "SELECT MF001, MF002 FROM $$CMSMF WHERE MF001='none'";
    job.RunBatch(Request("Q1", "C1", "U1", JobParams(), "COMP01", "R1"));
    EXPECT_EQ(job.ResultText, "无符合的信息!!; Commits: 0 Records, RollBacks: 0 Records\r\n(Error "
                              "in Deal With User Define Data); ");
}

// A QVRMC row whose third value matches the job's program id replaces ProgramID by its second
// value and may name another transaction class in its first. An empty class name keeps the
// standard service but still changes ProgramID.
TEST(BatchRun, CustomTransactionServerFromQvrmc) {
    const struct {
        const char* rows;
        const char* progId;
        const char* programId;
        const char* result;
    } cases[] = {
        {"", "", "PLOOP", "Commits: 1 Records, RollBacks: 0 Records; "},
        {"INSERT INTO QVRMC VALUES ('', 'PNEW', 'PLOOP');", "", "PNEW",
         "Commits: 1 Records, RollBacks: 0 Records; "},
        {"INSERT INTO QVRMC VALUES ('Custom.Txn', 'PNEW', 'PLOOP');", "Custom.Txn", "PNEW",
         "Commits: 1 Records, RollBacks: 0 Records; "},
        {"INSERT INTO QVRMC VALUES ('Missing.Txn', 'PNEW', 'PLOOP');", "Missing.Txn", "PNEW",
         "无法启动个案后端审核员(Missing.Txn); Commits: 1 Records, RollBacks: 0 Records; "},
    };
    for (const auto& c : cases) {
        // Each case gets a new installation, so no QVRMC row carries over from the case before.
        Installation install(kRows, c.rows);
        FakeServices services;
        auto custom = std::make_shared<test::FakeService>();
        // The class is registered only for this pass of the loop, and in each case, whether or not
        // the case names it. "Missing.Txn" is left unregistered.
        ScopedOleClass customClass("Custom.Txn", [custom] { return custom; });
        RecordLoopJob job;
        job.selection = "SELECT MF001, MF002 FROM $$CMSMF WHERE MF001='A'";
        job.RunBatch(Request("Q1", "C1", "U1", JobParams(), "COMP01", "R1"));
        EXPECT_EQ(job.CustomTransProgID, c.progId);
        EXPECT_EQ(job.ProgramID, c.programId);
        EXPECT_EQ(job.ResultText, c.result) << c.rows;
        // A named class that cannot start leaves TransManager empty; the standard service does not
        // take its place. The record is still committed in that case.
        if (std::string(c.progId) == "Custom.Txn")
            EXPECT_EQ(job.TransManager.ToDispatch(), custom);
        else if (std::string(c.progId).empty())
            EXPECT_EQ(job.TransManager.ToDispatch(), services.trans);
        else
            EXPECT_TRUE(job.TransManager.IsEmpty());
    }
}

TEST(BatchRun, CustomModeCountsItsOwnTransactions) {
    Installation install(kRows);
    FakeServices services;
    CustomJob job;
    job.RunBatch(Request("Q1", "C1", "U1", JobParams(), "COMP01", "R1"));
    EXPECT_EQ(job.ResultText, "Commits: 1 Records, RollBacks: 0 Records; ");
    // The second run on the same object also shows that the counters start again at zero.
    job.fail = true;
    job.RunBatch(Request("Q1", "C1", "U1", JobParams(), "COMP01", "R1"));
    EXPECT_EQ(job.ResultText, "Commits: 0 Records, RollBacks: 1 Records; ");
    const std::string log = ReadFile(install.LogFile("Q1", "R1"));
    EXPECT_EQ(Count(log, "RollBack !!"), 1);
}

// A job whose log is larger than what is kept in memory.
class LongLogJob : public CustomJob {
public:
    // Does not call the base method, so no transaction runs and both counters stay 0. The 6000
    // lines of a little over 1000 bytes come to about 6 MB.
    void ExecuteBatch() override {
        for (int i = 0; i < 6000; ++i)
            AddLog("line " + std::to_string(i) + " " + std::string(1000, 'x'));
    }
};

TEST(BatchRun, LongLogsWaitOnDiskAndKeepTheirOrder) {
    Installation install(kRows);
    FakeServices services;
    LongLogJob job;
    job.RunBatch(Request("Q1", "C1", "U1", JobParams(), "COMP01", "R1"));
    const std::vector<std::string> lines = LogLines(install.LogFile("Q1", "R1"));
    // 8 lines from the HTML tag to the first rule, 6000 messages, a rule with the summary, and 6
    // closing lines. ASSERT stops the test here because the checks below index into the list.
    ASSERT_EQ(lines.size(), 8u + 6000u + 2u + 6u);
    // Steps of 997 sample seven lines, from 0 to 5982, which is enough to notice lines out of
    // order.
    for (int i = 0; i < 6000; i += 997)
        EXPECT_EQ(
            lines[8 + static_cast<std::size_t>(i)].substr(0, 10).find("line " + std::to_string(i)),
            0u);
    EXPECT_EQ(lines.back(), "</HTML>");
    EXPECT_EQ(lines[8 + 6000 + 1], "Commits: 0 Records, RollBacks: 0 Records; ");
}

TEST(BatchRun, UnsafeRequestValuesAreContained) {
    Installation install(kRows);
    FakeServices services;
    {
        // An apostrophe in the user id neither breaks nor changes the lookup.
        RecordLoopJob job;
        job.selection = "SELECT MF001, MF002 FROM $$CMSMF WHERE MF001='A'";
        job.RunBatch(Request("Q1", "C'1", "O'Brien", JobParams(), "COMP01", "R1"));
        // The lookup finds the row of O'Brien, whose group holds an apostrophe too.
        EXPECT_EQ(job.UserGroup, "G'2");
        EXPECT_EQ(job.ResultText, "Commits: 1 Records, RollBacks: 0 Records; ");
        TQvADOConnection check;
        check.SetConnectionString(install.ConnectionText());
        TQvADOQuery q(&check);
        q.SQL().SetText("SELECT COMPANY, CREATOR, USR_GROUP FROM COMP01..PURTG");
        q.Open();
        // The stored values equal the request's texts, so the doubled apostrophes exist only
        // inside the SQL text.
        EXPECT_EQ(q.Fields(0).AsString() + "|" + q.Fields(1).AsString() + "|" +
                      q.Fields(2).AsString(),
                  "C'1|O'Brien|G'2");
    }
    {
        // Ids that would lead out of the log folder are refused with the
        // request: the job does nothing and no file is written anywhere.
        RecordLoopJob job;
        job.selection = "SELECT MF001, MF002 FROM $$CMSMF WHERE MF001='A'";
        // Both ids are wrong, and each one gets its own message in the same run.
        job.RunBatch(Request("../escape", "C1", "U1", JobParams(), "COMP01", "/x"));
        EXPECT_EQ(job.ResultText,
                  "Invalid QueueID: \"../escape\" names the log file and must not hold a path "
                  "separator !!; Invalid RunID: \"/x\" names the log file and must not hold a "
                  "path separator !!; 未指定SQL命令; Commits: 0 Records, RollBacks: 0 Records; ");
        EXPECT_TRUE(job.events.empty());
        // These are places the two ids could lead to if they were joined into a path.
        EXPECT_FALSE(std::filesystem::exists(install.dir / "escape/x.htm"));
        EXPECT_FALSE(std::filesystem::exists(install.dir / "escape.htm"));
    }
    {
        // A company database name that is not a plain name never reaches SQL.
        RecordLoopJob job;
        // The database name becomes part of table names in the SQL text, where it cannot be passed
        // as a parameter.
        job.RunBatch(Request("Q1", "C1", "U1", JobParams(), "COMP01.dbo.CMSMF;--", "R1"));
        EXPECT_EQ(job.ResultText,
                  "Invalid Connection \"COMP01.dbo.CMSMF;--\": not a plain database name !!; "
                  "未指定SQL命令; Commits: 0 Records, RollBacks: 0 Records; ");
        EXPECT_TRUE(job.events.empty());
        // The group is still empty, so the user lookup did not take place.
        EXPECT_EQ(job.UserGroup, "");
    }
}

// A request of the wrong shape raises to the caller, whereas wrong values in a well-formed request
// are recorded as messages.
TEST(BatchRun, MalformedRequestRaises) {
    Installation install(kRows);
    FakeServices services;
    RecordLoopJob job;
    EXPECT_THROW(job.RunBatch(Variant("not an array")), EVariantError);
    EXPECT_THROW(job.RunBatch(Variant::ArrayOf({"Q1", "C1", "U1"})), EVariantError);
}

// Messages are trimmed before they are compared, so the first two calls share one text. A code is
// added for each call, so codes and texts do not pair up by position.
TEST(BatchFramework, AddErrorKeepsOneCopyOfEachMessage) {
    TdmBatch batch;
    batch.AddError("  first ");
    batch.AddError("first");
    batch.AddError("second");
    EXPECT_EQ(batch.ResultCodes, "E;-1; E;-1; E;-1; ");
    EXPECT_EQ(batch.ResultText, "first; second; ");
    // A message of blanks clears both texts.
    batch.AddError("   ");
    EXPECT_EQ(batch.ResultCodes, "");
    EXPECT_EQ(batch.ResultText, "");
}

// Compares whole statements, spacing included. An update gets company, modifier, date and a new
// FLAG. An insert gets its extra columns, with their values added to the VALUES list or to the
// SELECT list before FROM.
TEST(BatchFramework, StampSQLForms) {
    TdmBatch batch;
    batch.CompanyID = "C1";
    batch.UserID = "U1";
    batch.UserGroup = "G1";
    // Seventeen digits: date, time and milliseconds, so this is 09:30:12.345.
    batch.StampDate = "20240315093012345";
    // The FLAG formulas wrap differently by kind: for kind 0 a flag of 999 becomes 999 % 999 + 1 =
    // 1, for kind 1 it becomes MOD(1000, 1000) = 0. In the first case the alias A qualifies the
    // column, not the table name.
    const struct {
        int kind;
        const char* before;
        const char* after;
    } cases[] = {
        {0, "UPDATE A SET TG017=1 FROM T A",
         "UPDATE A SET COMPANY='C1', MODIFIER='U1', MODI_DATE='20240315093012345',  "
         "FLAG=(convert(int,A.FLAG))%999+1,TG017=1 FROM T A"},
        {1, "UPDATE $$PURTG SET TG017=1",
         "UPDATE $$PURTG SET COMPANY='C1', MODIFIER='U1', MODI_DATE='20240315093012345',  "
         "FLAG=MOD($$PURTG.FLAG+1,1000), TG017=1"},
        {0, " INSERT INTO $$PURTG (TG001,TG002) VALUES(:TG001,:TG002) ",
         "INSERT INTO $$PURTG (TG001,TG002,COMPANY,CREATOR,USR_GROUP,CREATE_DATE,FLAG) "
         "VALUES(:TG001,:TG002,'C1','U1','G1','20240315093012345',1)"},
        {0, "INSERT INTO T (A,B) SELECT X,Y FROM U",
         "INSERT INTO T (A,B,COMPANY,CREATOR,USR_GROUP,CREATE_DATE,FLAG) SELECT "
         "X,Y ,'C1','U1','G1','20240315093012345',1 FROM  U"},
    };
    for (const auto& c : cases) {
        batch.DatabaseKind = static_cast<std::uint8_t>(c.kind);
        EXPECT_EQ(batch.StampSQL(c.before), c.after);
    }
    batch.DatabaseKind = 0;
    // StampCompany takes precedence over the CompanyID set above.
    batch.StampCompany = "O'Neil & Co";
    EXPECT_NE(batch.StampSQL("UPDATE T SET X=1").find("COMPANY='O''Neil & Co'"), std::string::npos);

    // PrepareSQL stamps only inserts and updates, and only while asked to.
    TQvADOQuery q(&batch.dbBatch, "qryX");
    // The select keeps its outer blanks, and the line break at the end comes from reading the list
    // as text.
    batch.PrepareSQL(q, " SELECT * FROM T ");
    EXPECT_EQ(q.SQL().Text(), " SELECT * FROM T \r\n");
    batch.PrepareSQL(q, "DELETE FROM T");
    EXPECT_EQ(q.SQL().Text(), "DELETE FROM T\r\n");
    // With stamping off, the insert passes through unchanged but is still prepared.
    batch.StampRecords = false;
    batch.PrepareSQL(q, "INSERT INTO T (A) VALUES (1)");
    EXPECT_EQ(q.SQL().Text(), "INSERT INTO T (A) VALUES (1)\r\n");
    EXPECT_TRUE(q.Prepared());
}

TEST(BatchFramework, TablePrefixResolution) {
    TdmBatch batch;
    batch.ConnectionName = "COMP01";
    batch.qryMain.SQL().Add(" SELECT * FROM $$A");
    batch.qryMain.SQL().Add("JOIN $$B ON 1=1 ");
    batch.qryTemp.SQL().Add(" SELECT * FROM $$C ");
    // A name that matches no query leaves the texts alone, blanks included.
    batch.ResolveTablePrefix("nomatch");
    EXPECT_EQ(batch.qryMain.SQL()[0], " SELECT * FROM $$A");
    // The name is matched in any letter case and only that query changes. Its text is also trimmed
    // at both ends.
    batch.ResolveTablePrefix("QRYMAIN");
    EXPECT_EQ(batch.qryMain.SQL().Text(),
              "SELECT * FROM COMP01.dbo.A\r\nJOIN COMP01.dbo.B ON 1=1\r\n");
    EXPECT_EQ(batch.qryTemp.SQL()[0], " SELECT * FROM $$C ");
    // "all" reaches the queries that the named call left out.
    batch.ResolveTablePrefix("all");
    EXPECT_EQ(batch.qryTemp.SQL()[0], "SELECT * FROM COMP01.dbo.C");

    batch.qryOther.SQL().Add(" X $$T ");
    batch.qryOther.SQL().Add("$$U");
    // An empty prefix simply removes the "$$" markers, and each line is trimmed by itself.
    batch.ResolveTablePrefixByLine("qryOther", "");
    EXPECT_EQ(batch.qryOther.SQL().Text(), "X T\r\nU\r\n");
    batch.qryOther.SQL().SetText("$$T");
    // Kind 1 joins prefix and table with a single dot, where kind 0 puts ".dbo." between them.
    batch.DatabaseKind = 1;
    batch.ResolveTablePrefixByLine("qryOther", "SCH");
    EXPECT_EQ(batch.qryOther.SQL()[0], "SCH.T");
}

TEST(BatchFramework, ExecSQLWithParamsBindsByKind) {
    Installation install(kRows);
    TdmBatch batch;
    batch.dbBatch.SetConnectionString(install.ConnectionText());
    TQvADOQuery q(&batch.dbBatch, "qryP");
    // Leading blanks and lower case do not keep the statement from being treated as a select.
    q.SQL().SetText("  select :A AS A, :B AS B, :C AS C, :D AS D, :E AS E");
    std::vector<std::string> prompts;
    // The handler answers the message box in place of a user and keeps its text; prompts must
    // outlive it.
    ScopedPromptHandler handler([&](const std::string& text, const std::string&, MsgButtons) {
        prompts.push_back(text);
        return MsgResult::Ok;
    });
    // Two values for five parameters: the call warns, returns false and does not run the
    // statement.
    EXPECT_FALSE(batch.ExecSQLWithParams(q, Variant::ArrayOf({1, 2})));
    EXPECT_EQ(prompts, std::vector<std::string>{"注意 !! Sql 参数值传不够 ....."});
    // The sixth value has no parameter and is ignored.
    EXPECT_TRUE(batch.ExecSQLWithParams(
        q, Variant::ArrayOf({Variant(std::int16_t{3}), 1.5, Variant::Date(EncodeDate(2024, 1, 2)),
                             Variant(), "x", "extra"})));
    EXPECT_TRUE(q.Active()); // a select is opened
    // The parameter type follows the kind of the variant: a 16-bit integer binds as ftInteger, and
    // an empty variant as ftString, which reads back as empty text.
    EXPECT_EQ(q.Parameters().GetItem(0).DataType(), TFieldType::ftInteger);
    EXPECT_EQ(q.Parameters().GetItem(1).DataType(), TFieldType::ftFloat);
    EXPECT_EQ(q.Parameters().GetItem(2).DataType(), TFieldType::ftDateTime);
    EXPECT_EQ(q.Parameters().GetItem(3).DataType(), TFieldType::ftString);
    EXPECT_EQ(q.FieldByName("C").AsString(), "2024-01-02 00:00:00.000");
    EXPECT_EQ(q.FieldByName("D").AsString(), "");

    q.SQL().SetText("INSERT INTO COMP01.dbo.CMSMQ (MQ001) VALUES (:A)");
    EXPECT_TRUE(batch.ExecSQLWithParams(q, Variant::ArrayOf({"Z"})));
    // A statement other than a select is executed without leaving an open result; its effect shows
    // in RowsAffected.
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.RowsAffected(), 1);
}

TEST(BatchFramework, ServerTimeStampFallsBackToTheLocalClock) {
    Installation install(kRows);
    FixedClock clock(EncodeDate(2024, 3, 15) + EncodeTime(9, 30, 12, 345));
    TdmBatch batch;
    batch.dbBatch.SetConnectionString(install.ConnectionText());
    EXPECT_EQ(batch.GetServerTimeStamp(), "20240315093012345");
    // This batch has no connection text, so the stamp can come only from the local clock.
    TdmBatch offline;
    EXPECT_EQ(offline.GetServerTimeStamp(), "20240315093012345");
}

TEST(BatchFramework, DocumentTypeSettings) {
    // The row with "****" stands in for document types without a row of their own; the last
    // attribute of PR1 is left blank for the first check.
    Installation install(std::string(kRows) + R"(
        UPDATE CMSMA SET MA060='Y';
        INSERT INTO ADMMQ VALUES ('ZIDI09', '****', 'Any', 'W', 'a6', 'a7', 'a8'),
                                 ('ZIDI09', 'PR1', 'Receipt', 'E', 'b6', 'b7', '  ');)");
    FakeServices services;
    TdmBatch batch;
    batch.dbBatch.SetConnectionString(install.ConnectionText());
    batch.ConnectionName = "COMP01";
    Variant values;
    // The program name is found in any letter case and the type without its outer blanks. Index 0
    // reads the last attribute column.
    batch.GetDocTypeSetting("zidi09", " PR1 ", values, 0);
    EXPECT_EQ(values[0].ToText(), "N"); // blank attribute
    EXPECT_EQ(values[1].ToText(), "E");
    // PR9 has no row, so the "****" row answers; index 2 reads its first attribute, "a6".
    batch.GetDocTypeSetting("ZIDI09", "PR9", values, 2);
    EXPECT_EQ(values[0].ToText(), "a6");
    EXPECT_EQ(values[1].ToText(), "W");
    Variant untouched = "keep";
    // Index 7 selects no attribute, and the variable passed in keeps its old value.
    batch.GetDocTypeSetting("ZIDI09", "PR1", untouched, 7);
    EXPECT_EQ(untouched.ToText(), "keep");
    batch.GetDocTypeName("ZIDI09", "PR1", values);
    EXPECT_EQ(values[0].ToText(), "0");
    // No ADMMQ row carries this program name, not even a "****" one, so the result is "N" with an
    // empty name.
    batch.GetDocTypeName("NONE", "PR1", values);
    EXPECT_EQ(values[0].ToText(), "N");
    EXPECT_EQ(values[1].ToText(), "");
}

} // namespace
} // namespace vantor
