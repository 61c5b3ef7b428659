// TdmBatch, the base of every batch job.
//
// A data module that owns one database connection, five standard queries
// and all per-run state.  The controller calls RunBatch for each run; the run
// fills its fields from the request, calls a fixed sequence of virtual
// operations, and records its outcome in the two result texts the host reads
// back.  A job overrides the virtual operations it needs, always calling the
// inherited one first.
#pragma once

#include "BaseBatchSDU.h"
#include "RunHistory.h"
#include "data/QvADO.h"
#include "forms/StatusForm.h"
#include "host/BatchJob.h"
#include "platform/AtomicFile.h"
#include "platform/Variant.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

class TdmBatch : public TBatchJob {
public:
    TdmBatch();
    ~TdmBatch() override; // dmBatchDestroy
    TdmBatch(const TdmBatch&) = delete;
    TdmBatch& operator=(const TdmBatch&) = delete;

    // ---- components ---------------------------------------------------------
    TQvADOConnection dbBatch;
    TQvADOQuery qryMain{&dbBatch, "qryMain"};
    TQvADOQuery qryOther{&dbBatch, "qryOther"};
    TQvADOQuery qryTemp{&dbBatch, "qryTemp"};
    TQvADOQuery qryMsg{&dbBatch, "qryMsg"};
    TQvADOQuery qryGetDay{&dbBatch, "qryGetDay"};

    // ---- fields, in declaration order ------------------------------------------
    std::optional<std::map<std::string, std::string>> DocTypeCache;
    std::string DocTypeControl;
    std::uint8_t DatabaseKind = 0;
    bool StampRecords = true;
    bool CountCommits = false;
    std::vector<std::pair<std::string, std::string>> SysSettings;
    std::string ResultCodes;
    std::string ResultText;
    std::string QueueID;
    std::string UserID;
    std::string UserGroup;
    std::string CompanyID;
    std::string ConnectionName;
    std::string RunID;
    std::string BatchID;
    std::string LangCode = "CHT";
    Variant JobParams;
    std::int32_t CommitCount = 0;
    std::int32_t RollbackCount = 0;
    bool RecordLoopMode = true;
    Variant Counter;
    Variant Validator;
    Variant TransManager;
    bool LogEnabled = false;
    // Lines of the log not yet moved to the spool file.
    std::optional<std::vector<std::string>> LogLines;
    std::string LogPath;
    // Why the last SaveLog failed; empty after a successful one.
    std::string LogWriteError;
    std::string StampCompany;
    std::string StampUser;
    std::string StampGroup;
    std::vector<std::string> ServiceFolders;
    bool RollbackRequested = false;
    bool AdvanceRecord = true;
    std::string ProgramID;
    std::string CustomTransProgID;
    std::string ServerVersion;
    std::string StampDate;
    bool RunInitialised = false;
    std::string RunGuid;
    std::string UDFTimes;
    std::string RequiredFields;
    std::unique_ptr<TfrmStatus> StatusForm;
    TServices Services = 0;

    // ---- virtual operations, in slot order ---------------------------------------
    virtual void BeforeBatch();
    virtual void AfterBatch();
    virtual void SetupBatch();
    virtual bool BeforeOneBatch();
    virtual void DoOneBatch();
    virtual void AfterOneBatch();
    virtual void ProcessOneBatch();
    virtual void ProcessTransaction();
    virtual bool DoTransaction();
    virtual void ExecuteBatch();
    virtual bool CheckBatchParams();
    virtual bool PrepareSQL(TQvADOQuery& query, const std::string& statement);
    virtual bool ExecSQLWithParams(TQvADOQuery& query, const Variant& values);
    virtual bool LoadSubServer(const std::string& name, std::unique_ptr<TBTSvr>& server);
    virtual void GetDocTypeSetting(const std::string& key1, const std::string& key2,
                                   Variant& values, std::uint8_t kind);
    virtual void InitBatch();
    virtual void StartServices();
    virtual void StartCustomTransServer();
    virtual bool CheckRequest();
    virtual void GetDocTypeName(const std::string& key1, const std::string& key2, Variant& values);

    // ---- the run -----------------------------------------------------------------
    // Runs one request: [queue id, company id, user id, job parameters,
    // company database name, run id].
    void RunBatch(const Variant& request) override;
    const std::string& JobResultCodes() const override { return ResultCodes; }
    const std::string& JobResultText() const override { return ResultText; }

    // Records a message: "E;-1; " per call, the text once.  An empty message
    // empties both result texts.
    void AddError(const std::string& message);
    // What a run that stopped on e reports: a statement sent ahead of the
    // one that raised e (TQvADOQuery::Deferred) may have failed first, and
    // then that failure is the run's, and the log is taken back to it.
    std::string RunFailure(const std::exception& e);
    void AddLog(const std::string& line);
    // A line made safe for the page by its writer (EscapeHtml's form).
    void AddEscapedLog(std::string line);
    void StartLog();
    bool SaveLog();
    std::string GetWebPage();
    // The log file the run writes, or nothing when the queue and run ids
    // cannot name a file in the log folder.
    std::optional<std::string> LogFileName() const;

    std::string GetResText(const std::string& key, const std::string& defaultText);
    void SetQueueID(const std::string& text);
    void SetBatchID(const std::string& text);
    void SetCompanyID(const std::string& text);
    bool IsRecordIncomplete(TQvADOQuery& query, const std::string& fields);

    // ---- database session -----------------------------------------------------------
    void ConnectDatabase();
    void ResolveTablePrefix(const std::string& name);
    void ResolveTablePrefixByLine(const std::string& name, const std::string& prefix = "");
    std::string GetUserGroup();
    // The company database name is usable in statement texts.
    bool ConnectionNameIsPlain() const;

    // ---- record stamping ---------------------------------------------------------------
    std::string StampSQL(const std::string& statement);
    std::string GetServerTimeStamp();

    // ---- services --------------------------------------------------------------------------
    std::string GetSysSetting(const std::string& name) const;
    // A value of the server profile's "BATCH Setting" section; empty when
    // the profile or the value is missing.
    std::string GetBatchSetting(const std::string& key);
    Variant CallCounter(const std::string& name, Variant& params);
    std::string GetRunGuid();
    bool UpdateUDFFields();
    // A module file found for LoadSubServer is checked against the database's
    // file list before it is loaded (and replaced when a newer one is
    // published); false when it is stale and could not be replaced.
    virtual bool CheckModuleFile(const std::string& fileName);

    // ---- the host's run options ----------------------------------------------------------
    // A request may carry a seventh element, the host's options: the run's
    // key in the run history ("history=KEY"), a rehearsal ("dry-run": every
    // commit rolls back, nothing is handed on, the log goes to the log
    // folder's "dry-run" folder) or the end of an earlier run ("resume": the
    // documents it left awaiting approval are handed to approval; the log
    // goes to the "resume" folder).
    bool DryRun() const { return dryRun_; }
    bool Resuming() const { return resume_; }
    // The host shows the work's progress on a terminal ("progress"): a job
    // that knows how much it will do shows it while it works.  The counts
    // done also go to a descriptor the host names ("progress-fd=N"), which
    // needs no totals.
    bool WantsWorkProgress() const { return progress_; }
    // The host takes warnings ("warnings-fd=N"): things the run does not
    // stop for but its operator should hear of, one line each.
    bool WantsWarnings() const { return warningsFd_ >= 0; }
    void Warn(const std::string& text);
    // Selection values that named nothing to work on (a typo, most often):
    // the host says so and ends the run with a message status.
    void TellUnmatchedValues(const std::vector<std::string>& values);
    // Before its first document a job reads its selection, which on a large
    // one can take long: the host shows "reading the selection: N rows",
    // N the most rows of the selection that any read of it has had so far
    // (a job's checks may read it before the statement it works from).
    // StartSelectionRead begins that phase and StepSelectionRead tells the
    // rows of the read going on (with now: told at once, as before a read
    // that may take long); the first StepWorkProgress ends it.  On the
    // descriptor a line of the phase is "0 0 ROWS".
    void StartSelectionRead();
    void StepSelectionRead(long long rows, bool now = false);
    // The totals of the work; during the selection's read they only wait
    // for its end.
    void StartWorkProgress(long long documents, long long lines);
    // The line is wiped when ExecuteBatch returns, before the approval bar.
    void StepWorkProgress(long long documentsDone, long long linesDone);
    // A document the run meant to hand to approval was refused: the run is
    // not done, and a resume can finish it.
    void NoteApprovalRefused() { approvalRefused_ = true; }
    // A failure the run recovered from by itself (recorded as a message,
    // the transaction rolled back): its kind tells the host whether the
    // same run may pass on another try.  The gravest noted is told.
    void NoteFailure(const std::exception& failure);
    // What the approval service said of a document, for the run's report.
    void NoteApproval(const std::string& type, const std::string& number, bool accepted);
    // Records a document the run created, inside the run's transaction, so
    // that the history lists it and a resume can finish its approval.
    void NoteDocument(const TRunDocument& document);

protected:
    // Adds a job's query to the components that ResolveTablePrefix walks, in
    // component order after the framework's own.
    void RegisterQuery(TQvADOQuery& query);
    // An UPDATE of $$BATCH_RUN_DOCS that fills the supplier, currency,
    // lines, amount and tax of the run's documents (":RUN_KEY" is the run)
    // from the job's tables; run inside each transaction before it commits.
    virtual std::string DocumentSummaryStatement() const { return {}; }
    // Of the documents an earlier run handed to approval, those that still
    // await it (a run may have approved some before it stopped); a job
    // notes in the log those it leaves out.  All of them by default.
    virtual std::vector<TRunDocument> PendingApprovals(const std::vector<TRunDocument>& documents) {
        return documents;
    }
    // Hands the documents of an earlier run that still await approval to
    // approval.  A job without approvals records that it cannot.
    virtual void ResumeApproval(const std::vector<TRunDocument>& documents);
    // Creates the progress form of a run; tests may hand in their own.
    virtual std::unique_ptr<TfrmStatus> CreateStatusForm();

private:
    // Long logs go to disk while the run goes on, once: lines beyond a few
    // hundred kilobytes are written to the log's own unnamed temporary file
    // in the log folder, which the end of the run names as the log.
    std::unique_ptr<AtomicFileWriter> logWriter_;
    // The bytes of one spool, kept with their capacity from spool to spool.
    std::string logSpoolBuffer_;
    // Why writing the log failed during the run (the log is then lost).
    std::string logSpoolError_;
    std::size_t logBytes_ = 0;
    // Lines moved to the spool file so far in this run.
    std::uint64_t logSpooledLines_ = 0;
    // Where the log stands (lines written so far), and going back there.
    std::uint64_t LogMark() const;
    void RewindLog(std::uint64_t mark);
    // The charset the log's header declares; every later line is written in it.
    std::string logCharset_;
    void SpoolLogLines();
    // The log's writer, made with its folder on first use.
    AtomicFileWriter& LogWriter();

    // Runs step in a transaction: commit (counted when asked), requested
    // rollback, or rollback after an error (counted); false after an error.
    bool RunInTransaction(void (TdmBatch::*step)(), const bool& countCommit);
    // Creates the service into handle unless it runs already; a failure is
    // recorded and leaves the handle empty.
    void StartService(Variant& handle, const char* progId, const char* messageKey,
                      const char* message);
    void RunRecordLoop();
    void RunCustom();

    // The run history, when the host keeps one for this run.
    std::unique_ptr<TRunHistory> history_;
    std::string historyKey_;
    bool dryRun_ = false;
    bool resume_ = false;
    bool progress_ = false;
    int progressFd_ = -1;
    int warningsFd_ = -1;
    std::chrono::steady_clock::time_point progressWritten_{};
    // The last counts not yet written to progressFd_.
    std::optional<std::pair<long long, long long>> progressDone_;
    // While the run reads its selection: the rows read.
    std::optional<long long> selectionRows_;
    // Wipes the terminal's line and writes the last counts.
    void EndWorkProgress();
    // A line "KIND TEXT" to the host's warnings descriptor.
    void TellHost(const std::string& kind, const std::string& text);
    FailureKind failureKind_ = FailureKind::None;
    // Why the end of a committed run could not be recorded (empty: it was).
    std::string endUnrecorded_;
    void WriteProgress(std::chrono::steady_clock::time_point now);
    // What the approval service said, by document type and outcome, until
    // the run records it.
    std::map<std::pair<std::string, bool>, std::vector<std::string>> approvals_;
    void RecordApprovals();
    std::unique_ptr<TWorkProgressLine> workProgress_;
    // A commit of the run stayed (not a rehearsal's).
    bool committed_ = false;
    bool approving_ = false;
    bool approvalRefused_ = false;
    // A rehearsal's documents, kept across its rollbacks.
    std::vector<TRunDocument> rehearsed_;
    void ReadRunOptions(const VarArray& items);
    void BeforeRunCommit();
    void AfterRunCommit();
    // Before the hand-over that follows the work (AfterBatch).
    void MarkApproving();
    void RunResume();
    void FinishHistory(bool failed);
    // Before a run's log takes the place of an earlier attempt's (the same
    // ids name the same file), the earlier one is kept beside it under a
    // name of its attempt, and that attempt's history row names it.
    void KeepEarlierAttemptLog(const std::string& file);
    // The answer to the run's COMMIT was lost: read the run's history row
    // again on a new session to learn what the server did.
    bool SettleRunCommit(const EDBCommitUnknown& lost);
    // Why the run cannot tell whether its work was committed; empty when it
    // can.  The history row is then left as it is, for whoever can tell.
    std::string commitUnknown_;
    // The commit count the run's transaction wrote into its history row, and
    // the one the row holds from the run's last commit known to have gone
    // through (none before the first).
    int commitWritten_ = 0;
    std::optional<int> commitsInRow_;
    void DetectServerVersion();
    std::vector<TQvADOQuery*> components_;
};

} // namespace vantor
