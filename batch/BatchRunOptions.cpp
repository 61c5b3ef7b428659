// TdmBatch: the host's run options and the run history (dry runs, resumes,
// the committed state written with the run's own commits, the run's end).
#include "BaseBatchSD.h"
#include "BatchInternal.h"

#include "platform/DateTime.h"
#include "platform/TestHooks.h"
#include "platform/Text.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <unistd.h>

namespace vantor {

// ---- the host's run options and the run history ---------------------------------------

namespace {

// A descriptor number the host gives; -1 for anything else.
int Descriptor(const std::string& text) {
    int fd = -1;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, fd);
    return error == std::errc() && end == last && fd >= 0 ? fd : -1;
}

} // namespace

namespace {

// A write of the history after the run's commit, tried again on a new
// session when the one that committed is gone (its connection cut just
// after COMMIT's answer): what committed is then still recorded.
template <class Write> void WriteAfterCommit(TQvADOConnection& connection, Write&& write) {
    try {
        write();
    } catch (const EDBConnectionLost&) {
        if (connection.InTransaction())
            throw;
        IgnoreErrors([&] { connection.SetConnected(false); });
        write();
    }
}

} // namespace

void TdmBatch::ReadRunOptions(const VarArray& items) {
    history_.reset();
    historyKey_.clear();
    dryRun_ = false;
    resume_ = false;
    progress_ = false;
    progressFd_ = -1;
    warningsFd_ = -1;
    progressWritten_ = {};
    progressDone_.reset();
    selectionRows_.reset();
    workProgress_.reset();
    approvals_.clear();
    committed_ = false;
    approving_ = false;
    approvalRefused_ = false;
    commitUnknown_.clear();
    failureKind_ = FailureKind::None;
    endUnrecorded_.clear();
    commitWritten_ = 0;
    commitsInRow_.reset();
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
        else if (StartsWith(option, "progress-fd="))
            progressFd_ = Descriptor(option.substr(12));
        else if (StartsWith(option, "warnings-fd="))
            warningsFd_ = Descriptor(option.substr(12));
    }
    if (!historyKey_.empty() && ConnectionNameIsPlain() && !Trim(ConnectionName).empty())
        history_ = std::make_unique<TRunHistory>(dbBatch, ConnectionName);
}

void TdmBatch::StartSelectionRead() {
    selectionRows_ = 0;
    if (progress_)
        workProgress_ = std::make_unique<TWorkProgressLine>(BatchID);
    if (progressFd_ >= 0) {
        progressDone_ = {0, 0};
        WriteProgress(std::chrono::steady_clock::now());
    }
}

void TdmBatch::StepSelectionRead(long long rows, bool now) {
    if (!selectionRows_)
        return;
    if (rows > *selectionRows_) {
        selectionRows_ = rows;
        progressDone_ = {0, 0};
    }
    if (workProgress_)
        workProgress_->Reading(*selectionRows_, now);
    if (progressFd_ < 0 || !progressDone_)
        return;
    const auto at = std::chrono::steady_clock::now();
    if (now || at - progressWritten_ >= std::chrono::milliseconds(200))
        WriteProgress(at);
}

void TdmBatch::StartWorkProgress(long long documents, long long lines) {
    if (workProgress_ && selectionRows_)
        workProgress_->SetTotals(documents, lines);
    else if (progress_)
        workProgress_ = std::make_unique<TWorkProgressLine>(BatchID, documents, lines);
}

void TdmBatch::StepWorkProgress(long long documentsDone, long long linesDone) {
    if (workProgress_)
        workProgress_->Step(documentsDone, linesDone);
    // The end of the selection's read is told at once.
    const bool read = selectionRows_.has_value();
    selectionRows_.reset();
    if (progressFd_ < 0)
        return;
    progressDone_ = {documentsDone, linesDone};
    // A few times a second is all a reader polling it can use.
    const auto now = std::chrono::steady_clock::now();
    if (read || now - progressWritten_ >= std::chrono::milliseconds(200))
        WriteProgress(now);
}

void TdmBatch::Warn(const std::string& text) {
    TellHost(kHostWarning, text);
}

void TdmBatch::TellUnmatchedValues(const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values)
        text += (text.empty() ? "" : "\t") + value;
    TellHost(kHostUnmatched, text);
}

void TdmBatch::NoteFailure(const std::exception& failure) {
    failureKind_ = GraverFailure(failureKind_, FailureKindOf(failure));
}

void TdmBatch::TellHost(const std::string& kind, const std::string& text) {
    if (warningsFd_ < 0)
        return;
    // One line each, whole: the host reads them once the run is over.
    std::string line = kind + " " + text.substr(0, 2000);
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += '\n';
    [[maybe_unused]] const ssize_t n = ::write(warningsFd_, line.data(), line.size());
}

void TdmBatch::EndWorkProgress() {
    workProgress_.reset();
    if (progressFd_ >= 0 && progressDone_)
        WriteProgress(std::chrono::steady_clock::now());
    selectionRows_.reset();
}

void TdmBatch::WriteProgress(std::chrono::steady_clock::time_point now) {
    progressWritten_ = now;
    // Readers that know only the two counts read past the third.
    const std::string line = std::to_string(progressDone_->first) + " " +
                             std::to_string(progressDone_->second) +
                             (selectionRows_ ? " " + std::to_string(*selectionRows_) : "") + "\n";
    progressDone_.reset();
    // A line the pipe has no room for is dropped (the next says more),
    // never waited on; it is short enough to be written whole or not at all.
    [[maybe_unused]] const ssize_t n = ::write(progressFd_, line.data(), line.size());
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
        IgnoreErrors([&] {
            WriteAfterCommit(dbBatch, [&] {
                history_->SetApproved(historyKey_, which.first, numbers, which.second);
            });
        });
    approvals_.clear();
}

void TdmBatch::NoteDocument(const TRunDocument& document) {
    if (history_)
        history_->AddDocument(historyKey_, document);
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
    commitWritten_ = CommitCount;
}

void TdmBatch::AfterRunCommit() {
    if (dryRun_) {
        if (history_)
            IgnoreErrors([&] { history_->ReplaceDocuments(historyKey_, rehearsed_); });
        return;
    }
    committed_ = true;
    commitsInRow_ = commitWritten_;
    TestKillPoint("committed");
}

void TdmBatch::MarkApproving() {
    if (!history_ || !committed_ || dryRun_)
        return;
    IgnoreErrors([&] {
        WriteAfterCommit(dbBatch, [&] { history_->SetState(historyKey_, run_state::kApproving); });
    });
    approving_ = true;
    TestKillPoint("approving");
}

void TdmBatch::ResumeApproval(const std::vector<TRunDocument>& documents) {
    if (!documents.empty())
        AddError(BatchID + ": this job cannot hand an earlier run's documents to approval !!");
}

void TdmBatch::RunResume() {
    const BatchEndedOnExit ended{dbBatch};
    if (!history_) {
        AddError("Resume: the run history is needed to know what is left !!");
        AddLog(ResultText);
        return;
    }
    // The run committed long ago: what is left is its hand-over.
    committed_ = true;
    approving_ = true;
    const std::vector<TRunDocument> documents =
        history_->Documents(historyKey_, /*toApprovalOnly=*/true);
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
            const TRunRecord row = history_->SettledRun(historyKey_);
            // A run of several transactions: the row tells this one's
            // commit from an earlier one's by the count each wrote.
            const bool earlier = commitsInRow_.has_value();
            const bool told = !earlier || *commitsInRow_ != commitWritten_;
            if (told && row.State == run_state::kCommitted && row.Commits == commitWritten_) {
                AddLog("The answer to COMMIT was lost; the run's history, read again, shows that "
                       "the server committed the run: it goes on as committed.");
                return true;
            }
            if (!earlier && row.State == run_state::kStarted)
                return false;
            if (told && row.State == run_state::kCommitted && row.Commits == *commitsInRow_)
                return false;
            why = "the run's history holds the state \"" + row.State + "\" with " +
                  std::to_string(row.Commits) + " commit(s)";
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
        // Recorded from the root, so that the run's report finds its log
        // from any folder.
        if (LogEnabled && LogWriteError.empty())
            if (const std::optional<std::string> log = LogFileName()) {
                std::error_code error;
                const std::filesystem::path whole = std::filesystem::absolute(*log, error);
                r.LogFile = error ? *log : whole.lexically_normal().string();
            }
        if (resume_ && r.LogFile.empty())
            if (const std::optional<TRunRecord> earlier = history_->Find(historyKey_))
                r.LogFile = earlier->LogFile;
        WriteAfterCommit(dbBatch, [&] { history_->Finish(r); });
    } catch (const std::exception& e) {
        // The host records the end of a run that did not commit; a committed
        // run's end is the run's own to say (done, or what is left), so its
        // loss is told.
        if (committed_)
            endUnrecorded_ = e.what();
    }
    if (!wasConnected)
        IgnoreErrors([&] { dbBatch.SetConnected(false); });
    history_.reset();
}

} // namespace vantor
