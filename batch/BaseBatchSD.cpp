#include "BaseBatchSD.h"

#include "lang/LanguageController.h"
#include "platform/AtomicFile.h"
#include "platform/Automation.h"
#include "platform/Errors.h"
#include "platform/Guid.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/Utils.h"
#include "support/VantorINI.h"
#include "update/VAZaruDuveNewFileU.h"

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace vantor {

namespace {

const char* const kCrLf = "\r\n";
// Log lines held before they are written out.
constexpr std::size_t kLogSpoolBytes = 256u << 10;
const std::string kSeparatorLine(69, '=');

// The statement's first word, in upper case, holds word (without copying the
// statement: this runs for every row a job writes).
bool FirstWordHas(std::string_view statement, std::string_view word) {
    std::size_t start = 0;
    while (start < statement.size() && static_cast<unsigned char>(statement[start]) <= ' ')
        ++start;
    std::size_t end = statement.find(' ', start);
    if (end == std::string_view::npos)
        end = statement.size();
    const std::string_view first = statement.substr(start, end - start);
    if (first.size() < word.size())
        return false;
    for (std::size_t i = 0; i + word.size() <= first.size(); ++i)
        if (SameText(first.substr(i, word.size()), word))
            return true;
    return false;
}

std::string FirstWord(const std::string& statement) {
    const std::string trimmed = Trim(statement);
    return UpperCase(trimmed.substr(0, trimmed.find(' ')));
}

// Queue id and run id together name the log file; with the hidden temporary
// name around them the file name stays within the 255 bytes of a name.
constexpr std::size_t kMaxLogIdBytes = 200;

// Why an id cannot be part of a log file name, or empty text when it can.
std::string LogIdProblem(const std::string& id) {
    for (char c : id) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\')
            return "\"" + (id.size() <= 60 ? id : id.substr(0, 60) + "...") +
                   "\" names the log file and must not hold a path separator";
        if (u < ' ' || u == 0x7F)
            return "it names the log file and must not hold control characters";
    }
    return {};
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ')
            ++i;
        std::size_t j = i;
        while (j < text.size() && static_cast<unsigned char>(text[j]) > ' ')
            ++j;
        if (j > i)
            words.push_back(text.substr(i, j - i));
        i = j;
    }
    return words;
}

} // namespace

TdmBatch::TdmBatch() {
    dbBatch.IsolationLevel = TIsolationLevel::ilReadUncommitted;
    dbBatch.LoginPrompt = false;
    qryGetDay.SQL().Add("Select TODAY=getdate()");
    for (TQvADOQuery* q : {&qryMain, &qryOther, &qryTemp, &qryMsg, &qryGetDay})
        components_.push_back(q);
    // A statement sent ahead that fails is reported as if it had failed when
    // it was sent: what the log got after it is taken back.
    dbBatch.DeferredMark = [this] { return LogMark(); };
    dbBatch.OnDeferredFailure = [this](std::uint64_t mark) { RewindLog(mark); };
}

std::uint64_t TdmBatch::LogMark() const {
    return LogLines ? logSpooledLines_ + LogLines->size() : 0;
}

void TdmBatch::RewindLog(std::uint64_t mark) {
    if (!LogLines || mark < logSpooledLines_)
        return;
    const std::size_t keep = static_cast<std::size_t>(mark - logSpooledLines_);
    while (LogLines->size() > keep) {
        logBytes_ -= std::min(logBytes_, LogLines->back().size());
        LogLines->pop_back();
    }
}

TdmBatch::~TdmBatch() {
    SysSettings.clear();
    ServiceFolders.clear();
    DocTypeCache.reset();
    Counter = Variant();
    Validator = Variant();
    TransManager = Variant();
}

void TdmBatch::RegisterQuery(TQvADOQuery& query) {
    components_.push_back(&query);
}

std::unique_ptr<TfrmStatus> TdmBatch::CreateStatusForm() {
    return TfrmStatus::Create();
}

// ---- default virtual operations ----------------------------------------------------

void TdmBatch::BeforeBatch() {}
void TdmBatch::AfterBatch() {}
void TdmBatch::SetupBatch() {}

bool TdmBatch::BeforeOneBatch() {
    CountCommits = true;
    AdvanceRecord = true;
    return true;
}

void TdmBatch::DoOneBatch() {
    RunInTransaction(&TdmBatch::ProcessOneBatch, CountCommits);
}

bool TdmBatch::RunInTransaction(void (TdmBatch::*step)(), const bool& countCommit) {
    dbBatch.StartTransaction();
    try {
        (this->*step)();
        if (RollbackRequested) {
            IgnoreErrors([&] { dbBatch.Rollback(); });
            RollbackRequested = false;
            return true;
        }
        dbBatch.Commit();
        // Read only now: the step itself may change CountCommits.
        if (countCommit) {
            ++CommitCount;
            AddLog("Commit !!");
        }
        return true;
    } catch (const std::exception&) {
        IgnoreErrors([&] { dbBatch.Rollback(); });
        ++RollbackCount;
        AddLog("RollBack !!");
        return false;
    }
}

void TdmBatch::AfterOneBatch() {}
void TdmBatch::ProcessOneBatch() {}
void TdmBatch::ProcessTransaction() {}

bool TdmBatch::DoTransaction() {
    static const bool always = true;
    return RunInTransaction(&TdmBatch::ProcessTransaction, always);
}

void TdmBatch::ExecuteBatch() {}
bool TdmBatch::CheckBatchParams() {
    return true;
}

void TdmBatch::InitBatch() {
    try {
        const VarArray& params = JobParams.AsArray();
        const int high = params.HighBound();
        LogEnabled = Trim(params[high - 1].ToText()) != "N";
    } catch (const std::exception&) {
        LogEnabled = false;
    }
    Services = 0;
    RunInitialised = true;
}

bool TdmBatch::CheckRequest() {
    auto check = [&](const std::string& value, const char* recorded, const char* logged) {
        if (!Trim(value).empty())
            return;
        AddError(recorded);
        AddLog(logged);
    };
    check(UserID, "No UserID !! ", "No UserID !!");
    check(ConnectionName, "No Connection !!", "No Connection !!");
    if (!Trim(ConnectionName).empty() && !ConnectionNameIsPlain()) {
        const std::string message =
            "Invalid Connection \"" + ConnectionName + "\": not a plain database name !!";
        AddError(message);
        AddLog(message);
    }
    check(CompanyID, "No CompanyID !!", "No CompanyID !!");
    check(BatchID, "No BatchID !!", "No BatchID !!");
    check(QueueID, "No QueueID !!", "No QueueID !!");
    // The two ids name the log file: one that cannot is refused now, before
    // the run writes anything, not when the log is saved at its end.
    for (const auto& [field, value] :
         {std::pair<const char*, const std::string&>{"QueueID", QueueID}, {"RunID", RunID}}) {
        const std::string why = LogIdProblem(value);
        if (why.empty())
            continue;
        const std::string message = std::string("Invalid ") + field + ": " + why + " !!";
        AddError(message);
        AddLog(message);
    }
    if (QueueID.size() + RunID.size() > kMaxLogIdBytes) {
        const std::string message = "Invalid QueueID and RunID: together they are " +
                                    std::to_string(QueueID.size() + RunID.size()) +
                                    " bytes long and name the log file, at most " +
                                    std::to_string(kMaxLogIdBytes) + " bytes are allowed !!";
        AddError(message);
        AddLog(message);
    }
    if (DatabaseKind == 0 && ConnectionNameIsPlain())
        DetectServerVersion();
    return ResultText.empty();
}

// ---- the run ------------------------------------------------------------------------

void TdmBatch::RunBatch(const Variant& request) {
    LangCode = "CHT";
    StampRecords = true;
    CountCommits = false;
    CommitCount = 0;
    RollbackCount = 0;
    AddError("");
    RecordLoopMode = true;
    RequiredFields.clear();
    LogPath.clear();
    // A run that raised during its preparation may have left its log behind;
    // none of it belongs to this run.
    LogLines.reset();
    logWriter_.reset();
    logSpoolError_.clear();
    logBytes_ = 0;
    logSpooledLines_ = 0;
    LogWriteError.clear();

    const VarArray& items = request.AsArray();
    SetQueueID(items[0].ToText());
    SetCompanyID(items[1].ToText());
    UserID = items[2].ToText();
    JobParams = items[3];
    ConnectionName = items[4].ToText();
    RunID = items[5].ToText();
    ReadRunOptions(items);
    // The run's bookkeeping rides on its own commits; none of it outlives
    // the run.
    struct Unhook {
        TQvADOConnection& connection;
        ~Unhook() {
            connection.BeforeCommit = nullptr;
            connection.AfterCommit = nullptr;
            connection.SettleCommit = nullptr;
            connection.RollbackOnCommit = false;
        }
    } unhook{dbBatch};
    dbBatch.RollbackOnCommit = dryRun_;
    if (history_ || dryRun_) {
        dbBatch.BeforeCommit = [this] { BeforeRunCommit(); };
        dbBatch.AfterCommit = [this] { AfterRunCommit(); };
    }
    dbBatch.SettleCommit = [this](const EDBCommitUnknown& lost) { return SettleRunCommit(lost); };

    StampCompany.clear();
    StampUser.clear();
    StampGroup.clear();
    UserGroup = GetUserGroup();
    RollbackRequested = false;
    AdvanceRecord = true;
    ProgramID.clear();
    CustomTransProgID.clear();
    ServerVersion.clear();

    // PrepareRun: errors here reach the host at once.
    InitBatch();
    // What a resume does is worth a log whatever the run it finishes asked.
    // A resume's dry run changes nothing, its log included.
    if (resume_)
        LogEnabled = !dryRun_;
    StartServices();
    // A resume takes no job parameters: it only finishes what a run left.
    bool prepared = false;
    if (CheckRequest() && (resume_ || CheckBatchParams())) {
        StartCustomTransServer();
        StartLog();
        if (dryRun_)
            AddLog("Dry run: all work is rolled back at the end, nothing is handed to approval; "
                   "document numbers are provisional.");
        if (!resume_)
            SetupBatch();
        ResolveTablePrefix("All");
        prepared = true;
    }

    std::string note;
    std::exception_ptr failure;
    try {
        UDFTimes.clear();
        try {
            Variant args = Variant::ArrayOf({WideText(UpperCase(BatchID))});
            UDFTimes = CallCounter("GetUDFTimes", args).ToText();
        } catch (const std::exception&) {
            note = std::string("(Error in Query User Define Data，try to Update CounterS.exe)") +
                   kCrLf;
        }
        StatusForm = CreateStatusForm();
        // The window reads its language files when it first shows, which
        // may be after the run's commit: a damaged one refuses the run here,
        // before anything is written.
        std::string languageProblem;
        try {
            StatusForm->CheckLanguageFiles();
        } catch (const std::exception& e) {
            languageProblem = e.what();
        }
        if (!languageProblem.empty()) {
            AddError(languageProblem + "; nothing was written !!");
            AddLog(languageProblem + "; nothing was written !!");
        } else if (resume_) {
            if (prepared)
                RunResume();
        } else if (RecordLoopMode) {
            RunRecordLoop();
        } else {
            RunCustom();
        }
        if (!UDFTimes.empty()) {
            bool updated = false;
            try {
                updated = UpdateUDFFields();
            } catch (const std::exception&) {
            }
            note = updated ? "" : std::string("(Error in Deal With User Define Data)") + kCrLf;
        }
    } catch (...) {
        failure = std::current_exception();
    }

    workProgress_.reset();
    StatusForm.reset();
    if (RunInitialised)
        AddError("Commits: " + std::to_string(CommitCount) + " Records, RollBacks: " +
                 std::to_string(RollbackCount) + " Records" + kCrLf + note);
    AddLog(kSeparatorLine);
    AddLog(ResultText);
    if (!SaveLog())
        AddError("Write To LogFile Error!! " + LogWriteError);
    FinishHistory(failure != nullptr);
    if (!commitUnknown_.empty())
        // Not a failure the run can report as rolled back: the host must
        // say that nobody knows.
        throw EDBCommitUnknown(commitUnknown_, {{-1, commitUnknown_}});
    if (failure)
        std::rethrow_exception(failure);
}

// ---- the host's run options and the run history ---------------------------------------

void TdmBatch::ReadRunOptions(const VarArray& items) {
    history_.reset();
    historyKey_.clear();
    dryRun_ = false;
    resume_ = false;
    progress_ = false;
    workProgress_.reset();
    approvals_.clear();
    committed_ = false;
    approving_ = false;
    approvalRefused_ = false;
    commitUnknown_.clear();
    rehearsed_.clear();
    if (items.HighBound() - items.LowBound() < 6 || !items[items.LowBound() + 6].IsArray())
        return;
    const VarArray& options = items[items.LowBound() + 6].AsArray();
    for (int i = options.LowBound(); i <= options.HighBound(); ++i) {
        const std::string option = options[i].ToText();
        if (StartsWith(option, "history="))
            historyKey_ = option.substr(8);
        else if (option == "dry-run")
            dryRun_ = true;
        else if (option == "resume")
            resume_ = true;
        else if (option == "progress")
            progress_ = true;
    }
    if (!historyKey_.empty() && ConnectionNameIsPlain() && !Trim(ConnectionName).empty())
        history_ = std::make_unique<TRunHistory>(dbBatch, ConnectionName);
}

void TdmBatch::StartWorkProgress(long long documents, long long lines) {
    if (progress_)
        workProgress_ = std::make_unique<TWorkProgressLine>(BatchID, documents, lines);
}

void TdmBatch::StepWorkProgress(long long documentsDone, long long linesDone) {
    if (workProgress_)
        workProgress_->Step(documentsDone, linesDone);
}

void TdmBatch::NoteApproval(const std::string& type, const std::string& number, bool accepted) {
    if (history_ && !dryRun_)
        approvals_[{type, accepted}].push_back(number);
}

void TdmBatch::RecordApprovals() {
    // Written at the end, a few statements in all: one autocommitted write
    // per receipt would cost the approval phase a commit each.  A run
    // stopped before this leaves the outcome unknown, never wrong.
    for (const auto& [which, numbers] : approvals_)
        IgnoreErrors(
            [&] { history_->SetApproved(historyKey_, which.first, numbers, which.second); });
    approvals_.clear();
}

void TdmBatch::NoteDocument(const TRunDocument& document) {
    if (history_)
        history_->AddDocument(historyKey_, document);
}

// Stops the process where a test asks for it (VANTOR_TEST_KILL_POINT), as
// kill -9 would: nothing after this point runs.
static void TestKillPoint(const char* point) {
    const char* wanted = std::getenv("VANTOR_TEST_KILL_POINT");
    if (wanted && std::strcmp(wanted, point) == 0)
        std::raise(SIGKILL);
}

void TdmBatch::BeforeRunCommit() {
    if (!history_)
        return;
    history_->DescribeDocuments(historyKey_, DocumentSummaryStatement());
    if (dryRun_) {
        // Read now: the rollback that stands in for the commit takes them.
        rehearsed_ = history_->Documents(historyKey_);
        return;
    }
    // In the transaction: the history says committed exactly when the
    // run's work is there.
    history_->SetCommitted(historyKey_, CommitCount);
}

void TdmBatch::AfterRunCommit() {
    if (dryRun_) {
        if (history_)
            IgnoreErrors([&] { history_->ReplaceDocuments(historyKey_, rehearsed_); });
        return;
    }
    committed_ = true;
    TestKillPoint("committed");
}

void TdmBatch::MarkApproving() {
    if (!history_ || !committed_ || dryRun_)
        return;
    IgnoreErrors([&] { history_->SetState(historyKey_, run_state::kApproving); });
    approving_ = true;
    TestKillPoint("approving");
}

void TdmBatch::ResumeApproval(const std::vector<TRunDocument>& documents) {
    if (!documents.empty())
        AddError(BatchID + ": this job cannot hand an earlier run's documents to approval !!");
}

void TdmBatch::RunResume() {
    struct Finally {
        TdmBatch& self;
        ~Finally() {
            IgnoreErrors([&] { self.dbBatch.SetConnected(false); });
        }
    } finally{*this};
    if (!history_) {
        AddError("Resume: the run history is needed to know what is left !!");
        AddLog(ResultText);
        return;
    }
    // The run committed long ago: what is left is its hand-over.
    committed_ = true;
    approving_ = true;
    const std::vector<TRunDocument> documents = history_->Documents(historyKey_, true);
    AddLog("Resume: " + std::to_string(documents.size()) +
           " document(s) of the run were to be handed to approval");
    const std::vector<TRunDocument> pending = PendingApprovals(documents);
    if (dryRun_)
        AddError(PendingApprovalsMessage(pending));
    else
        ResumeApproval(pending);
}

bool TdmBatch::SettleRunCommit(const EDBCommitUnknown& lost) {
    std::string why = "the run keeps no history that could tell";
    if (history_ && !dryRun_) {
        try {
            // The session that sent COMMIT is gone; the history row was
            // written inside the same transaction.
            IgnoreErrors([&] { dbBatch.SetConnected(false); });
            const std::string state = history_->SettledState(historyKey_);
            if (state == run_state::kCommitted) {
                AddLog("The answer to COMMIT was lost; the run's history, read again, shows that "
                       "the server committed the run: it goes on as committed.");
                return true;
            }
            if (state == run_state::kStarted)
                return false;
            why = "the run's history holds the state \"" + state + "\"";
        } catch (const std::exception& e) {
            why = std::string("the run's history cannot be read again: ") + e.what();
        }
    }
    commitUnknown_ = std::string(lost.what()) + "; " + kOutcomeUnknown +
                     ": whether the run's work was committed cannot be told now (" + why +
                     "); its history is left as it is, and a later run or resume with these ids "
                     "learns the outcome there before it does anything";
    throw EDBCommitUnknown(commitUnknown_, {{-1, commitUnknown_}});
}

void TdmBatch::FinishHistory(bool failed) {
    if (!history_)
        return;
    if (!commitUnknown_.empty()) {
        // Only the server knows; a row moved now could say the wrong thing.
        history_.reset();
        return;
    }
    if (resume_ && dryRun_) {
        // Only looked: the run stays as it was.
        history_.reset();
        return;
    }
    const bool wasConnected = dbBatch.Connected();
    RecordApprovals();
    try {
        TRunRecord r;
        r.Key = historyKey_;
        if (committed_)
            // A run that raised after its commit keeps the state that tells
            // what is left, for a resume.
            r.State = !failed && !approvalRefused_     ? run_state::kDone
                      : approving_ || approvalRefused_ ? run_state::kApproving
                                                       : run_state::kCommitted;
        else
            r.State = failed ? run_state::kFailed : run_state::kRolledBack;
        r.Commits = CommitCount;
        r.Rollbacks = RollbackCount;
        r.ResultCodes = ResultCodes;
        r.ResultText = ResultText;
        if (resume_) {
            const std::optional<TRunRecord> earlier = history_->Find(historyKey_);
            r.Commits = earlier ? earlier->Commits : 0;
            r.Rollbacks = earlier ? earlier->Rollbacks : 0;
            const std::string before = earlier ? Trim(earlier->ResultText) : "";
            r.ResultText = before + (before.empty() ? "" : kCrLf) + "Resumed " +
                           FormatDateTime("yyyy-mm-dd hh:nn:ss", Now()) + ": " + ResultText;
        }
        if (LogEnabled && LogWriteError.empty())
            r.LogFile = LogFileName().value_or("");
        if (resume_ && r.LogFile.empty())
            if (const std::optional<TRunRecord> earlier = history_->Find(historyKey_))
                r.LogFile = earlier->LogFile;
        history_->Finish(r);
    } catch (const std::exception&) {
        // The host records the end of a run that could not.
    }
    if (!wasConnected)
        IgnoreErrors([&] { dbBatch.SetConnected(false); });
    history_.reset();
}

void TdmBatch::RunRecordLoop() {
    if (Trim(qryMain.SQL().Text()).empty()) {
        AddError(GetResText("sNoAssignSQL", "未指定SQL命令"));
        AddLog(ResultText);
        return;
    }
    struct Finally {
        TdmBatch& self;
        ~Finally() {
            self.qryMain.Close();
            IgnoreErrors([&] { self.dbBatch.SetConnected(false); });
        }
    } finally{*this};
    qryMain.Open();
    qryMain.First();
    BeforeBatch();
    if (qryMain.Eof()) {
        AddError(GetResText("sNoValidInfo", "无符合的信息!!"));
        AddLog(ResultText);
        return;
    }
    StatusForm->StartProgress("B", QueueID, 0, qryMain.RecordCount());
    while (!qryMain.Eof()) {
        StatusForm->StepProgress();
        if (IsRecordIncomplete(qryMain, RequiredFields)) {
            qryMain.Next();
            continue;
        }
        try {
            if (BeforeOneBatch()) {
                DoOneBatch();
                AfterOneBatch();
            }
        } catch (const std::exception&) {
            AddLog("BeforeOneBatch or AfterOneBatch Error!!");
        }
        if (AdvanceRecord)
            qryMain.Next();
    }
    MarkApproving();
    AfterBatch();
}

void TdmBatch::RunCustom() {
    struct Finally {
        TdmBatch& self;
        ~Finally() {
            IgnoreErrors([&] { self.dbBatch.SetConnected(false); });
        }
    } finally{*this};
    BeforeBatch();
    ExecuteBatch();
    // The work is done: its line goes before the approval bar takes it.
    workProgress_.reset();
    MarkApproving();
    AfterBatch();
}

void TdmBatch::AddError(const std::string& message) {
    const std::string text = Trim(message);
    if (text.empty()) {
        ResultCodes.clear();
        ResultText.clear();
        return;
    }
    ResultCodes += "E;-1; ";
    if (ResultText.find(text) == std::string::npos)
        ResultText += text + "; ";
}

std::string TdmBatch::GetResText(const std::string& key, const std::string& defaultText) {
    return GetLangMsg(TDesignType::dtServer, "TdmBatch", key, defaultText);
}

void TdmBatch::SetQueueID(const std::string& text) {
    QueueID = Trim(text);
}

void TdmBatch::SetBatchID(const std::string& text) {
    BatchID = Trim(text);
}

void TdmBatch::SetCompanyID(const std::string& text) {
    CompanyID = text;
    ServiceFolders.clear();
    ConnectDatabase();
}

bool TdmBatch::IsRecordIncomplete(TQvADOQuery& query, const std::string& fields) {
    if (Trim(fields).empty())
        return false;
    std::string rest = fields;
    while (!rest.empty()) {
        const std::string name = Trim(CutToken(rest, ","));
        if (name.empty())
            continue;
        TField& field = query.FieldByName(name);
        if (field.IsNull() || Trim(field.AsString()).empty())
            return true;
    }
    return false;
}

// ---- the batch log ------------------------------------------------------------------

void TdmBatch::StartLog() {
    logWriter_.reset();
    logSpoolError_.clear();
    logBytes_ = 0;
    logSpooledLines_ = 0;
    if (!LogEnabled)
        return;
    const TDateTime now = Now();
    logCharset_ = LocaleCharset();
    // Ids and names come from the request: shown as text, never as markup.
    LogLines = std::vector<std::string>{
        "<HTML>",
        // Without it a browser guesses the charset and shows Chinese as garbage.
        "<HEAD><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=" +
            HtmlCharsetName() + "\"></HEAD>",
        "<BODY>",
        "<BODY BGCOLOR=\"#FFFFFF\" TEXT=\"#0000FF\" BACKGROUND=\"rightbg.gif\">",
        "<FONT SIZE=3>",
        "<PRE>",
        EscapeHtml("LogFile of " + BatchID + " User :" + UserID +
                   " DateTime: " + ShortDateText(now) + " " + LongTimeText(now)),
        kSeparatorLine,
    };
}

std::string TdmBatch::RunFailure(const std::exception& e) {
    if (dynamic_cast<const EDBDeferredError*>(&e))
        return e.what();
    try {
        dbBatch.Sync();
    } catch (const EDBDeferredError& earlier) {
        return earlier.what();
    } catch (const std::exception&) {
        // Not a failure of the run's statements: e stands.
    }
    return e.what();
}

void TdmBatch::AddLog(const std::string& line) {
    // Item names, descriptions and error texts reach the log through here;
    // escaped, they cannot change the page or run as script in it.
    if (LogEnabled && LogLines)
        AddEscapedLog(EscapeHtml(line));
}

void TdmBatch::AddEscapedLog(std::string line) {
    if (!LogEnabled || !LogLines)
        return;
    LogLines->push_back(std::move(line));
    logBytes_ += LogLines->back().size();
    // Spooled while the lines are still in the cache, into a buffer that
    // stays small: a run's log can be a gigabyte.  Not while statements sent
    // ahead may still fail: their lines may have to be taken back.
    if (logBytes_ > kLogSpoolBytes && dbBatch.PendingCount() == 0)
        SpoolLogLines();
}

AtomicFileWriter& TdmBatch::LogWriter() {
    if (!logWriter_) {
        const std::optional<std::string> file = LogFileName();
        if (!file)
            throw EInOutError("the queue id and run id make no file name", 0);
        std::string why;
        const std::string folder = ExtractFilePath(*file);
        if (!folder.empty() && !DirectoryExists(folder) && !ForceDirectories(folder, why))
            throw EInOutError("cannot create the log folder " + folder + ": " + why, 0);
        // Written beside the old file and renamed over it: a killed run or a
        // full disk leaves the old log or none, never a truncated one.
        logWriter_ = std::make_unique<AtomicFileWriter>(*file);
    }
    return *logWriter_;
}

void TdmBatch::SpoolLogLines() {
    if (!logSpoolError_.empty())
        return; // the log is lost already; the end of the run says why
    std::string& bytes = logSpoolBuffer_;
    bytes.clear();
    for (const std::string& line : *LogLines) {
        AppendHtmlCharset(bytes, line, logCharset_);
        bytes += kCrLf;
    }
    try {
        LogWriter().Write(bytes);
    } catch (const std::exception& e) {
        logSpoolError_ = e.what();
        logWriter_.reset();
    }
    logSpooledLines_ += LogLines->size();
    LogLines->clear();
    logBytes_ = 0;
}

std::optional<std::string> TdmBatch::LogFileName() const {
    if (!LogIdProblem(QueueID).empty() || !LogIdProblem(RunID).empty() ||
        QueueID.size() + RunID.size() > kMaxLogIdBytes)
        return std::nullopt;
    // Rehearsals and resumes keep their logs apart: ids hold no path
    // separator, so no real run's log can be named like one of them.
    const char* folder = dryRun_ ? "dry-run/" : resume_ ? "resume/" : "";
    return LogPath + folder + QueueID + RunID + ".htm";
}

bool TdmBatch::SaveLog() {
    LogWriteError.clear();
    if (!LogEnabled || !LogLines)
        return true;
    LogLines->push_back("</PRE>");
    LogLines->push_back("<CENTER>");
    LogLines->push_back("<A HREF=\"" + GetWebPage() +
                        "\"><IMG SRC=\"logos64.gif\" ALT=\"Torvane\" border=0></A>");
    LogLines->push_back("</CENTER>");
    LogLines->push_back("</BODY>");
    LogLines->push_back("</HTML>");
    bool written = true;
    SpoolLogLines(); // the lines not written yet, the footer with them
    try {
        if (!logSpoolError_.empty())
            throw EInOutError(logSpoolError_, 0);
        if (const std::optional<std::string> file = LogFileName())
            KeepEarlierAttemptLog(*file);
        LogWriter().Commit();
    } catch (const std::exception& e) {
        written = false;
        LogWriteError = e.what();
    }
    LogLines.reset();
    logWriter_.reset();
    logSpoolBuffer_ = std::string();
    logSpoolError_.clear();
    logBytes_ = 0;
    return written;
}

void TdmBatch::KeepEarlierAttemptLog(const std::string& file) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!history_ || !commitUnknown_.empty() || !fs::is_regular_file(file, error))
        return;
    try {
        const std::optional<TRunRecord> self = history_->Find(historyKey_);
        if (!self)
            return;
        for (const TRunRecord& run : history_->List(self->Ids, 0)) {
            if (run.Key == historyKey_ || run.LogFile != file)
                continue;
            // The newest earlier run that names the file wrote what it holds.
            const fs::path path(file);
            const std::string kept =
                (path.parent_path() /
                 (path.stem().string() + ".attempt" + std::string(run.DryRun ? "-dry-" : "") +
                  std::to_string(run.Attempt) + path.extension().string()))
                    .string();
            if (fs::exists(kept, error))
                return;
            fs::rename(file, kept, error);
            if (error)
                return;
            try {
                history_->SetLogFile(run.Key, kept);
            } catch (const std::exception&) {
                // Unrecorded, the file goes back where its row looks for it.
                fs::rename(kept, file, error);
            }
            return;
        }
    } catch (const std::exception&) {
        // The history cannot say whose the file is: it is replaced, as ever.
    }
}

std::string TdmBatch::GetWebPage() {
    const std::string page = Trim(GetBatchSetting("WEBPAGE"));
    return page.empty() ? "about:blank" : page;
}

std::string TdmBatch::GetBatchSetting(const std::string& key) {
    try {
        TVantorIniS profile;
        if (!profile.ProfileFileName.empty())
            return IniFile(profile.ProfileFileName).ReadString("BATCH Setting", key, "");
    } catch (const std::exception&) {
    }
    return {};
}

// ---- database session ---------------------------------------------------------------

void TdmBatch::ConnectDatabase() {
    try {
        TVantorIniS profile;
        auto disconnect = [&] {
            if (dbBatch.Connected()) {
                while (dbBatch.DataSetCount() > 0)
                    dbBatch.DataSets(0).Close();
                dbBatch.SetConnected(false);
            }
        };
        if (!profile.Problem.empty()) {
            // Nothing to connect to: the next database access raises with the
            // reason, naming the file and what it lacks.
            disconnect();
            dbBatch.SetConnectionProblem(profile.Problem);
        } else if (profile.ErrorCode.empty() && profile.DBSettings.IsArray()) {
            disconnect();
            dbBatch.SetConnectionString(Utf8ToUtf16(profile.GetConnectionString()));
            dbBatch.SetConnected(true);
            if (qryMsg.Prepared())
                qryMsg.UnPrepare();
            qryMsg.SQL().Clear();
            qryMsg.SQL().Add(" Select TYPE as IDTYPE, ID as IDCODE, MSG as MSG from $$MSG" +
                             LangCode);
            qryMsg.SQL().Add(" WHERE TYPE=:IDType and ID=:IDCode");
            ResolveTablePrefixByLine("qryMsg", "");
            if (!qryMsg.Prepared())
                qryMsg.Prepare();
            DatabaseKind = profile.DatabaseKind;
        }
        if (profile.ErrorCode.empty())
            ServiceFolders = profile.WorkDLLPaths;
        if (!profile.ProfileFileName.empty()) {
            LogPath =
                Trim(IniFile(profile.ProfileFileName).ReadString("BATCH Setting", "BATCHPath", ""));
            if (!LogPath.empty())
                LogPath = IncludeTrailingPathDelimiter(LogPath);
        }
    } catch (const std::exception&) {
        // A failed connection step is silent: the next database access fails.
    }
}

bool TdmBatch::ConnectionNameIsPlain() const {
    return ConnectionName.empty() || IsPlainName(ConnectionName);
}

void TdmBatch::ResolveTablePrefix(const std::string& name) {
    const bool all = SameText(name, "All");
    // A company database name that is not a plain name never reaches a
    // statement: the placeholder stays and the statement fails on its own.
    const bool plain = ConnectionNameIsPlain();
    const std::string prefix = ConnectionName.empty() ? "" : ConnectionName + ".dbo.";
    for (TQvADOQuery* q : components_) {
        if (!all && !SameText(name, q->Name()))
            continue;
        std::string text = q->SQL().Text();
        while (plain && text.find("$$") != std::string::npos)
            text = ReplaceText(text, "$$", prefix, true);
        q->SQL().SetText(text);
        if (!all)
            return;
    }
}

void TdmBatch::ResolveTablePrefixByLine(const std::string& name, const std::string& prefix) {
    const bool all = SameText(name, "All");
    const bool blank = Trim(prefix).empty();
    const std::string replacement = blank               ? ""
                                    : DatabaseKind == 0 ? prefix + ".dbo."
                                                        : prefix + ".";
    for (TQvADOQuery* q : components_) {
        if (!all && !SameText(name, q->Name()))
            continue;
        TStrings& sql = q->SQL();
        for (int i = 0; i < sql.Count(); ++i)
            sql.Put(i, ReplaceText(sql[i], "$$", replacement, true));
        if (!all)
            return;
    }
}

void TdmBatch::DetectServerVersion() {
    qryMain.Close();
    qryMain.SQL().Clear();
    qryMain.SQL().Add(" select SQLVERSION=@@version ");
    try {
        qryMain.Open();
        qryMain.First();
        if (!qryMain.Eof()) {
            const std::string version = qryMain.FieldByName("SQLVERSION").AsString();
            ServerVersion = version.find(" 6.50") != std::string::npos   ? "6.5"
                            : version.find(" 7.00") != std::string::npos ? "7.0"
                                                                         : "8.0";
        }
    } catch (const std::exception&) {
        AddError("Can not find @@version !!");
        AddLog("Can not find @@version  !!");
    }
    qryMain.Close();
    qryMain.SQL().Clear();
}

std::string TdmBatch::GetUserGroup() {
    // Without a usable company database there is no user table to ask; the
    // request check reports the missing or bad name.
    if (Trim(ConnectionName).empty() || !ConnectionNameIsPlain())
        return {};
    PrepareSQL(qryMain, " SELECT MF004 FROM $$ADMMF WHERE MF001='" + QuotedText(UserID) + "'");
    ResolveTablePrefix("qryMain");
    struct Finally {
        TQvADOQuery& q;
        ~Finally() {
            q.Close();
            q.SQL().Clear();
        }
    } finally{qryMain};
    qryMain.Open();
    qryMain.First();
    return qryMain.Eof() ? std::string() : qryMain.FieldByName("MF004").AsString();
}

bool TdmBatch::ExecSQLWithParams(TQvADOQuery& query, const Variant& values) {
    const int needed = query.GetParamsCount();
    const VarArray* array = values.IsArray() ? &values.AsArray() : nullptr;
    const int given = array ? array->HighBound() + 1 : 0;
    if (given < needed) {
        ShowMessageBox(GetResText("sNoEnoughPrams", "注意 !! Sql 参数值传不够 ....."));
        return false;
    }
    query.Close();
    query.UnPrepare();
    const int low = needed > 0 ? array->LowBound() : 0;
    for (int i = 0; i < needed; ++i) {
        const Variant& v = (*array)[low + i];
        TParam& p = query.Parameters().GetItem(i);
        switch (v.Type()) {
        case VarType::SmallInt:
        case VarType::Integer:
        case VarType::Byte:
            p.SetAsInteger(v.ToInt());
            break;
        case VarType::Double:
        case VarType::Currency:
            p.SetAsFloat(v.ToDouble());
            break;
        case VarType::Date:
            p.SetAsDateTime(v.ToDate());
            break;
        default:
            if (const std::string* text = v.TextPointer())
                p.SetAsString(*text);
            else
                p.SetAsString(v.ToText());
        }
    }
    if (FirstWordHas(query.SQL().Text(), "SELECT")) {
        query.Open();
        query.First();
    } else {
        query.ExecSQL();
    }
    return true;
}

// ---- record stamping ------------------------------------------------------------------

bool TdmBatch::PrepareSQL(TQvADOQuery& query, const std::string& statement) {
    const std::string word = FirstWord(statement);
    const bool writes =
        word.find("INSERT") != std::string::npos || word.find("UPDATE") != std::string::npos;
    const std::string text = writes && StampRecords ? StampSQL(statement) : statement;
    query.Close();
    query.SQL().Clear();
    query.SQL().Add(text);
    query.Prepare();
    return true;
}

std::string TdmBatch::StampSQL(const std::string& statement) {
    const std::string company = QuotedText(Trim(StampCompany).empty() ? CompanyID : StampCompany);
    const std::string user = QuotedText(Trim(StampUser).empty() ? UserID : StampUser);
    const std::string group = QuotedText(Trim(StampGroup).empty() ? UserGroup : StampGroup);
    const std::string stamp =
        QuotedText(Trim(StampDate).empty() ? GetServerTimeStamp() : StampDate);
    const std::string t = Trim(statement);
    if (FirstWord(t).find("UPDATE") != std::string::npos) {
        const std::size_t set = t.find(" SET ");
        const std::string head = set == std::string::npos ? t : t.substr(0, set);
        const std::string rest = set == std::string::npos ? "" : t.substr(set + 5);
        const std::vector<std::string> words = Words(head);
        const std::string alias = words.size() > 1 ? Trim(words[1]) : std::string();
        const std::string built =
            " SET COMPANY='" + company + "', MODIFIER='" + user + "', MODI_DATE='" + stamp + "', ";
        if (DatabaseKind == 1)
            return head + built + " FLAG=MOD(" + alias + ".FLAG+1,1000), " + rest;
        return head + built + " FLAG=(convert(int," + alias + ".FLAG))%999+1," + rest;
    }
    const std::string values =
        ",'" + company + "','" + user + "','" + group + "','" + stamp + "',1";
    const std::size_t close = t.find(')');
    std::string head = (close == std::string::npos ? t : t.substr(0, close)) +
                       ",COMPANY,CREATOR,USR_GROUP,CREATE_DATE,FLAG)";
    std::string rest = close == std::string::npos ? "" : t.substr(close + 1);
    std::string middle;
    const std::size_t from = rest.find("FROM");
    if (from != std::string::npos) {
        middle = rest.substr(0, from) + values + " FROM ";
        rest = rest.substr(from + 4);
    } else {
        const std::size_t end = rest.find(')');
        middle = (end == std::string::npos ? rest : rest.substr(0, end)) + values + ")";
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
    }
    return head + middle + rest;
}

std::string TdmBatch::GetServerTimeStamp() {
    const char* pattern = "yyyymmddhhnnsszzz";
    const std::string local = FormatDateTime(pattern, Now());
    qryGetDay.SetConnection(&dbBatch);
    qryGetDay.Close();
    try {
        qryGetDay.Open();
        const std::string server =
            FormatDateTime(pattern, qryGetDay.FieldByName("TODAY").AsDateTime());
        qryGetDay.Close();
        return server;
    } catch (const std::exception&) {
        qryGetDay.Close();
        return local;
    }
}

// ---- services ---------------------------------------------------------------------------

void TdmBatch::StartServices() {
    if (Services & (svCounter | svSettings)) {
        try {
            if (Counter.IsEmpty())
                Counter = CreateOleObject("CounterS.Class1");
            SysSettings.clear();
            Variant company = WideText(CompanyID);
            const Variant answer = OleCall(Counter, "GetSysInfo", {&company});
            if (!answer.IsEmptyOrNull()) {
                const VarArray& table = answer.AsArray();
                for (int i = table.LowBound(2); i <= table.HighBound(2); ++i) {
                    const std::string value = table.At(1, i).ToText();
                    if (!value.empty())
                        SysSettings.emplace_back(table.At(0, i).ToText(), value);
                }
            }
        } catch (const std::exception& e) {
            Counter = Variant();
            // The catalogue's message, and why, for whoever has to mend it.
            AddError(GetResText("sRunCounterFailed", "无法启动后端柜台(Counter)") + ": " +
                     e.what());
        }
    }
    if (Services & svTransManager)
        StartService(TransManager, "TransManager.TxnManager", "sRunTransFailed",
                     "无法启动后端审核员(TransManager)");
    if (Services & svValidator)
        StartService(Validator, "ValidatorS.Class1", "sRunValidFailed",
                     "无法启动后端检查员(Validator)");
}

void TdmBatch::StartService(Variant& handle, const char* progId, const char* messageKey,
                            const char* message) {
    try {
        if (handle.IsEmpty())
            handle = CreateOleObject(progId);
    } catch (const std::exception& e) {
        handle = Variant();
        AddError(GetResText(messageKey, message) + ": " + e.what());
    }
}

void TdmBatch::StartCustomTransServer() {
    if (!ProgramID.empty()) {
        PrepareSQL(qryMain, " SELECT * FROM QVRMC WHERE MC005='" + QuotedText(ProgramID) + "'");
        ResolveTablePrefix("qryMain");
        struct Finally {
            TQvADOQuery& q;
            ~Finally() {
                q.Close();
                q.SQL().Clear();
            }
        } finally{qryMain};
        qryMain.Open();
        qryMain.First();
        if (!qryMain.Eof()) {
            CustomTransProgID = qryMain.FieldByName("MC003").AsString();
            ProgramID = qryMain.FieldByName("MC004").AsString();
        }
    }
    if (Trim(CustomTransProgID).empty())
        return;
    TransManager = Variant();
    try {
        TransManager = CreateOleObject(CustomTransProgID);
    } catch (const std::exception&) {
        TransManager = Variant();
        std::string message = GetResText("sRunModiTransFailed", "无法启动个案后端审核员(%s)");
        const std::size_t at = message.find("%s");
        if (at != std::string::npos)
            message.replace(at, 2, CustomTransProgID);
        AddError(message);
    }
}

std::string TdmBatch::GetSysSetting(const std::string& name) const {
    if (Counter.IsEmpty())
        return {};
    for (const auto& [key, value] : SysSettings)
        if (SameText(key, name))
            return value;
    return {};
}

Variant TdmBatch::CallCounter(const std::string& name, Variant& params) {
    if (Counter.IsEmpty())
        return Variant();
    Variant operation = WideText(name);
    Variant context = Variant::ArrayOf({WideText(CompanyID), WideText(ConnectionName)});
    return OleCall(Counter, "GetCounter", {&operation, &params, &context});
}

std::string TdmBatch::GetRunGuid() {
    if (RunGuid.empty()) {
        try {
            RunGuid = CreateGuidText();
        } catch (const std::exception&) {
            RunGuid = BatchID + "-" + DateTimeText(Now());
        }
    }
    return RunGuid;
}

bool TdmBatch::UpdateUDFFields() {
    if (UDFTimes.empty())
        return true;
    Variant args = Variant::ArrayOf({WideText(GetRunGuid())});
    const Variant answer = CallCounter("DoUpdateUDFFields", args);
    return !answer.IsEmptyOrNull() && answer.ToBool();
}

bool TdmBatch::CheckModuleFile(const std::string& fileName) {
    std::string errText;
    return CheckFileList(fileName, errText, dbBatch);
}

bool TdmBatch::LoadSubServer(const std::string& name, std::unique_ptr<TBTSvr>& server) {
    const std::string file = ModuleFileName(name + "S");
    std::string chosen;
    std::string packageFolder;
    for (const std::string& folder : ServiceFolders) {
        const std::string candidate = folder + file;
        if (FileExists(candidate) && CheckModuleFile(candidate)) {
            chosen = candidate;
            break;
        }
        if (packageFolder.empty() && UpperCase(folder).find("S_PKG") != std::string::npos)
            packageFolder = folder;
    }
    if (chosen.empty()) {
        if (ServiceFolders.empty())
            return false;
        const std::string candidate =
            (packageFolder.empty() ? ServiceFolders.front() : packageFolder) + file;
        if (!CheckModuleFile(candidate))
            return false;
        chosen = candidate;
    }
    DynamicLibrary library(chosen);
    if (!library.IsLoaded())
        return false;
    auto entry = reinterpret_cast<GetSvrControllerEntry>(library.Symbol("GetSvrController"));
    if (!entry)
        return false;
    std::unique_ptr<TDLLBaseSvrController> controller;
    try {
        controller.reset(entry());
    } catch (const std::exception&) {
        return false;
    }
    if (!controller)
        return false;
    server = std::make_unique<TBTSvr>(std::move(library), std::move(controller));
    return true;
}

// ---- document-type settings ---------------------------------------------------------------

void TdmBatch::GetDocTypeSetting(const std::string& key1, const std::string& key2, Variant& values,
                                 std::uint8_t kind) {
    if (kind > 3)
        return;
    const bool efs = GetSysSetting("SYS174") == "Y";
    static const char* const admmq[] = {"MQ008", "MQ007", "MQ006", "MQ003"};
    static const char* const efsmc[] = {"", "MC008", "MC007", "MC006"};
    const std::string attribute = efs ? efsmc[kind] : admmq[kind];
    const std::string columns = efs ? attribute + " ,MC009" : attribute + ",MQ004";
    const std::string statement =
        " SELECT top  1   " + columns +
        (efs ? "   FROM  $$EFSMC  WHERE  MC001=:MQ001 AND  (MC002=:MQ002  OR  MC002='****') "
               "order  by    MC002 DESC  "
             : "   FROM  $$ADMMQ  WHERE  MQ001=:MQ001 AND  (MQ002=:MQ002  OR  MQ002='****') "
               "order  by    MQ002 DESC  ");
    values = Variant::ArrayOf({"N", ""});
    const std::string key = UpperCase(Trim(key1)) + "-" + Trim(key2) + "-" + attribute;

    auto query = [&]() {
        qryTemp.Close();
        qryTemp.SQL().Clear();
        qryTemp.SQL().Add(statement);
        ResolveTablePrefix("qryTemp");
        qryTemp.ParamByName("MQ001").SetAsString(UpperCase(Trim(key1)));
        qryTemp.ParamByName("MQ002").SetAsString(Trim(key2));
        qryTemp.Open();
        qryTemp.First();
        std::string entry = "||#$";
        if (!qryTemp.Eof())
            entry = qryTemp.Fields(0).AsString() + "||#$" + qryTemp.Fields(1).AsString();
        qryTemp.Close();
        (*DocTypeCache)[key] = entry;
        return entry;
    };
    auto apply = [&](const std::string& entry) {
        values[0] = GetField(entry, "||#$", 1);
        values[1] = GetField(entry, "||#$", 2);
        if (Trim(values[0].ToText()).empty())
            values[0] = "N";
    };

    if (!DocTypeCache) {
        DocTypeCache.emplace();
        qryTemp.Close();
        qryTemp.SQL().Clear();
        qryTemp.SQL().Add("  SELECT  MA060  FROM  $$CMSMA   ");
        ResolveTablePrefix("qryTemp");
        qryTemp.Open();
        qryTemp.First();
        DocTypeControl = qryTemp.Eof() ? "" : qryTemp.FieldByName("MA060").AsString();
        qryTemp.Close();
        if (DocTypeControl == "Y")
            apply(query());
        return;
    }
    if (DocTypeControl != "Y")
        return;
    auto cached = DocTypeCache->find(key);
    if (cached != DocTypeCache->end() && !Trim(cached->second).empty())
        apply(cached->second);
    else
        apply(query());
}

void TdmBatch::GetDocTypeName(const std::string& key1, const std::string& key2, Variant& values) {
    TQvADOQuery query(&dbBatch, "qryDocTypeName");
    values = Variant::Array(0, 1);
    const bool efs = GetSysSetting("SYS174") == "Y";
    std::string text = efs ? " SELECT MC001,MC002,MC006 \r\n FROM $$EFSMC AS EFSMC \r\n WHERE "
                             "MC001=:MQ001 AND (MC002=:MQ002 OR MC002='****') "
                           : " SELECT MQ001,MQ002,MQ003 \r\n FROM $$ADMMQ AS ADMMQ \r\n WHERE "
                             "MQ001=:MQ001 AND (MQ002=:MQ002 OR MQ002='****') ";
    if (ConnectionNameIsPlain())
        text = ReplaceText(text, "$$", ConnectionName + "..", false);
    query.SQL().SetText(text);
    query.ParamByName("MQ001").SetAsString(key1);
    query.ParamByName("MQ002").SetAsString(key2);
    query.Open();
    query.First();
    if (!query.Eof()) {
        values[0] = "0";
        values[1] = query.FieldByName(efs ? "MC006" : "MQ003").AsString();
    } else {
        values[0] = "N";
        values[1] = "";
    }
}

} // namespace vantor
