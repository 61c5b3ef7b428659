#include "HostedRun.h"

#include "CompanyDatabase.h"
#include "ExitStatus.h"
#include "platform/Pipe.h"
#include "platform/Text.h"

#include <chrono>
#include <sstream>

namespace vantor {

Variant RunRequest(const TRunOrder& order, const std::string& historyKey, int warningsFd) {
    std::vector<Variant> items = {order.Ids.QueueID, order.Ids.CompanyID, order.UserID,
                                  order.JobParams,   order.Database,      order.Ids.RunID};
    std::vector<Variant> options;
    if (!historyKey.empty())
        options.emplace_back("history=" + historyKey);
    if (order.DryRun)
        options.emplace_back(std::string("dry-run"));
    if (order.Resume)
        options.emplace_back(std::string("resume"));
    if (order.Progress)
        options.emplace_back(std::string("progress"));
    if (order.ProgressFd >= 0)
        options.emplace_back("progress-fd=" + std::to_string(order.ProgressFd));
    if (warningsFd >= 0)
        options.emplace_back("warnings-fd=" + std::to_string(warningsFd));
    if (!options.empty())
        items.push_back(Variant::ArrayOf(options));
    return Variant::ArrayOf(items);
}

TRunReport RunWithHistory(const TRunOrder& order, const TRunExecutor& execute) {
    TRunReport report;
    const auto start = std::chrono::steady_clock::now();
    std::string key;
    std::optional<TQvADOConnection> own;
    TQvADOConnection* connection = order.Connection;
    std::unique_lock<std::mutex> lent;
    if (order.ConnectionLock)
        lent = std::unique_lock<std::mutex>(*order.ConnectionLock, std::defer_lock);
    auto lockLent = [&] {
        if (lent.mutex())
            lent.lock();
    };
    auto unlockLent = [&] {
        if (lent.owns_lock())
            lent.unlock();
    };
    std::optional<TRunHistory> history;
    lockLent();
    try {
        if (!connection) {
            own.emplace();
            connection = &*own;
            ConnectToServerDatabase(*connection);
        }
        history.emplace(*connection, order.Database);
        if (order.Connection && order.HistoryTablesMade)
            history->KnowApprovedColumn(order.HistoryApprovedColumn);
        else
            history->EnsureTables();
    } catch (const EDBEngineError& e) {
        // The database did not answer whether a run with these ids already
        // committed (it cannot be reached, or the connection broke): the
        // run would need it too, and running now could receive twice.
        report.Error = std::string("the run history cannot be read, so the run was not "
                                   "started: ") +
                       e.what();
        report.Failure = FailureKindOf(e);
        return report;
    } catch (const std::exception& e) {
        // A company the installation does not have: nothing to run on.
        if (connection && connection->Connected())
            if (std::string unknown = UnknownCompany(*connection, order.Ids.CompanyID);
                !unknown.empty()) {
                report.NotHere = std::move(unknown);
                return report;
            }
        // No database, or no history in it: the job names a database it
        // cannot reach itself, and a run never fails for want of a history.
        report.HistoryProblem = e.what();
        history.reset();
        if (order.Resume) {
            // Without the history nothing says what is left to approve.
            report.Refused = true;
            report.RefusedWhy = "the run history cannot be read: " + report.HistoryProblem;
            return report;
        }
    }
    if (history) {
        try {
            // A resume's dry run only looks: the run stays as it is.
            TRunHistory::TClaim claim =
                order.Resume ? (order.DryRun ? history->FindResumable(order.Ids, order.TakeOver)
                                             : history->ClaimResume(order.Ids, order.TakeOver))
                             : history->Claim(order.Ids, order.UserID,
                                              {.Again = order.Again,
                                               .DryRun = order.DryRun,
                                               .TakeOver = order.TakeOver});
            if (!claim.Claimed) {
                report.Refused = true;
                report.RefusedWhy = claim.Why;
                report.RefusedRunning = claim.StillRunning;
                report.Earlier = claim.Earlier;
                // The refusal is what matters: receipts that cannot be read
                // are left unlisted.
                if (report.Earlier)
                    IgnoreErrors(
                        [&] { report.EarlierDocuments = history->Documents(report.Earlier->Key); });
                return report;
            }
            key = claim.Record.Key;
            unlockLent();
            if (order.OnClaimed)
                order.OnClaimed(key);
        } catch (const std::exception& e) {
            // The history is there but cannot say whether this run already
            // committed: running now could receive twice.
            report.Error = std::string("the run history cannot record the run, so it was not "
                                       "started: ") +
                           e.what();
            report.Failure = FailureKindOf(e);
            return report;
        }
    }
    // The session stays for the run's end: on a server a new one is a
    // process started for it.  It holds nothing while the run goes on.
    const std::optional<bool> approvedColumn =
        history ? history->ApprovedColumnKnown() : std::nullopt;
    history.reset();
    unlockLent();

    TPipe warnings;
    execute(RunRequest(order, key, warnings.WriteEnd()), report.ResultCodes, report.ResultText,
            report.Error, report.Failure);
    std::istringstream said(warnings.ReadAvailable());
    for (std::string line; std::getline(said, line);) {
        const std::size_t space = line.find(' ');
        const std::string kind = line.substr(0, space);
        const std::string text = space == std::string::npos ? "" : line.substr(space + 1);
        if (kind == kHostWarning && !text.empty()) {
            report.Warnings.push_back(text);
        } else if (kind == kHostUnmatched) {
            std::istringstream values(text);
            for (std::string value; std::getline(values, value, '\t');)
                report.UnmatchedValues.push_back(value);
        } else if (kind == kHostFailure) {
            report.Failure = GraverFailure(report.Failure, FailureKindFromName(text));
        }
    }
    report.Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A job that raised without saying of what kind: the same run would.
    if (!report.Error.empty() && report.Failure == FailureKind::None)
        report.Failure = FailureKind::Permanent;
    if (key.empty())
        return report;
    // Read again (and written, where the job could not) from the start:
    // each step finds what an earlier try did.
    auto readEnd = [&](TQvADOConnection& connection) {
        report.Documents.clear();
        TRunHistory history(connection, order.Database);
        history.KnowApprovedColumn(approvedColumn);
        report.Record = history.Find(key);
        // A job that ended before it could record its end (it raised while
        // preparing, or knows nothing of the history): recorded here.
        // A run that could not tell whether it committed leaves its row to
        // whoever can: a later claim reads it once the server has settled.
        const bool unknown = report.Failure == FailureKind::OutcomeUnknown;
        if (report.Record && report.Record->Ended.empty() && !unknown &&
            report.Record->State == run_state::kStarted) {
            report.Record->State =
                report.Error.empty() ? run_state::kRolledBack : run_state::kFailed;
            report.Record->ResultCodes = report.ResultCodes;
            report.Record->ResultText =
                report.ResultText + (report.Error.empty() ? "" : report.Error);
            history.Finish(*report.Record);
            report.Record = history.Find(key);
        }
        if (order.Resume && order.DryRun) {
            // What the job found still waiting, of what the run handed over.
            for (TRunDocument& d : history.Documents(key, /*toApprovalOnly=*/true))
                if (NamedAsPending(report.ResultText, d))
                    report.Documents.push_back(std::move(d));
        } else if (order.ListDocuments) {
            report.Documents =
                history.Documents(key, /*toApprovalOnly=*/false, order.DocumentLimit);
        }
    };
    try {
        try {
            lockLent();
            readEnd(*connection);
        } catch (const EDBConnectionLost&) {
            // The session kept over the run ended while the run went on (a
            // server's idle limit, a restart): a new one reads the end.
            unlockLent();
            own.emplace();
            ConnectToServerDatabase(*own);
            readEnd(*own);
        }
    } catch (const std::exception& e) {
        report.HistoryProblem = e.what();
        // The run went through its history, which cannot say now how it
        // ended: never told as a clean end.
        if (report.Error.empty())
            report.Error = std::string("the run ended, but its end cannot be read from the run "
                                       "history (") +
                           e.what() + "); vantor-batch history shows it once the database answers";
        report.Failure = GraverFailure(report.Failure, FailureKindOf(e));
    }
    unlockLent();
    return report;
}

namespace {

// A completed run is clean when its only message is the closing summary and
// that summary counts no rollback.
bool CleanRun(const std::string& codes, const std::string& text) {
    if (codes != "E;-1; ")
        return false;
    const std::string marker = "RollBacks: ";
    const std::size_t at = text.find(marker);
    return StartsWith(text, "Commits: ") && at != std::string::npos &&
           text.compare(at + marker.size(), 2, "0 ") == 0 && text.find("; ") == text.size() - 2;
}

} // namespace

// The exit status of a run's report, as the run and resume commands give it.
int RunExitStatus(const TRunReport& report, bool dryRun, bool resume) {
    if (!report.NotHere.empty())
        return exit_status::kUsage;
    if (report.Refused)
        return exit_status::kRefused;
    if (!report.Error.empty())
        return exit_status::kFailed;
    if (dryRun && resume) {
        // The list of what resume would do is the answer, not a fault: clean
        // when it and the closing summary are all the run recorded.
        const std::size_t at = report.ResultText.find(kPendingApprovalsLead);
        const std::string tail = "nothing was changed; ";
        const std::size_t end = report.ResultText.find(tail, at);
        if (at != std::string::npos && end != std::string::npos &&
            StartsWith(report.ResultCodes, "E;-1; "))
            return CleanRun(report.ResultCodes.substr(6),
                            report.ResultText.substr(0, at) +
                                report.ResultText.substr(end + tail.size()))
                       ? exit_status::kDone
                       : exit_status::kMessages;
    }
    // A selection value that named nothing is most often a typo: the run is
    // not the clean one that was meant.
    return CleanRun(report.ResultCodes, report.ResultText) && report.UnmatchedValues.empty()
               ? exit_status::kDone
               : exit_status::kMessages;
}

} // namespace vantor
