// TdmBatch: the run (the request, the fixed sequence of operations around the
// job's work, its transactions, the result texts).
#include "BaseBatchSD.h"
#include "BatchInternal.h"

#include "platform/Errors.h"
#include "platform/Text.h"

namespace vantor {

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
    } catch (const std::exception& e) {
        NoteFailure(e);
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
    // The run's database goes when the run has ended, its history written.
    const DisconnectedOnExit disconnected{dbBatch};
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

    EndWorkProgress();
    StatusForm.reset();
    if (RunInitialised)
        AddError("Commits: " + std::to_string(CommitCount) + " Records, RollBacks: " +
                 std::to_string(RollbackCount) + " Records" + kCrLf + note);
    AddLog(kSeparatorLine);
    AddLog(ResultText);
    if (!SaveLog())
        AddError("Write To LogFile Error!! " + LogWriteError);
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            NoteFailure(e);
        } catch (...) {
            failureKind_ = GraverFailure(failureKind_, FailureKind::Permanent);
        }
    }
    FinishHistory(failure != nullptr);
    if (!commitUnknown_.empty())
        failureKind_ = FailureKind::OutcomeUnknown;
    else if (!endUnrecorded_.empty())
        // Committed: another try finishes it as a resume would.
        failureKind_ = GraverFailure(failureKind_, FailureKind::Transient);
    if (failureKind_ != FailureKind::None)
        TellHost(kHostFailure, FailureKindName(failureKind_));
    if (!commitUnknown_.empty())
        // Not a failure the run can report as rolled back: the host must
        // say that nobody knows.
        throw EDBCommitUnknown(commitUnknown_, {{-1, commitUnknown_}});
    if (failure)
        std::rethrow_exception(failure);
    if (!endUnrecorded_.empty())
        throw Exception(
            "The run committed, but its end could not be recorded in the run history (" +
            endUnrecorded_ + "); vantor-batch resume with these ids finishes it");
}

void TdmBatch::RunRecordLoop() {
    if (Trim(qryMain.SQL().Text()).empty()) {
        AddError(GetResText("sNoAssignSQL", "未指定SQL命令"));
        AddLog(ResultText);
        return;
    }
    // The selection closes before the database goes (guards end in reverse).
    const BatchEndedOnExit ended{dbBatch};
    struct Closed {
        TQvADOQuery& query;
        ~Closed() { query.Close(); }
    } closed{qryMain};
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
        } catch (const std::exception& e) {
            NoteFailure(e);
            AddLog("BeforeOneBatch or AfterOneBatch Error!!");
        }
        if (AdvanceRecord)
            qryMain.Next();
    }
    MarkApproving();
    AfterBatch();
}

void TdmBatch::RunCustom() {
    const BatchEndedOnExit ended{dbBatch};
    BeforeBatch();
    ExecuteBatch();
    // The work is done: its line goes before the approval bar takes it.
    EndWorkProgress();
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

} // namespace vantor
