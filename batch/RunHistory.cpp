#include "RunHistory.h"

#include "BaseBatchSDU.h"
#include "platform/DateTime.h"
#include "platform/Errors.h"
#include "platform/Guid.h"
#include "platform/Instant.h"
#include "platform/Pipe.h"
#include "platform/Text.h"
#include "support/Utils.h"
#include "support/VantorINI.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <sstream>
#include <unistd.h>

namespace vantor {

const char* const kRunHistoryDdl[2] = {
    "CREATE TABLE IF NOT EXISTS $$BATCH_RUNS (\n"
    "    RUN_KEY TEXT NOT NULL PRIMARY KEY,\n"
    "    BATCH_ID TEXT NOT NULL,\n"
    "    COMPANY_ID TEXT NOT NULL,\n"
    "    QUEUE_ID TEXT NOT NULL,\n"
    "    RUN_ID TEXT NOT NULL,\n"
    "    ATTEMPT INTEGER NOT NULL,\n"
    "    DRY_RUN INTEGER NOT NULL DEFAULT 0,\n"
    "    USER_ID TEXT,\n"
    "    HOST_NAME TEXT,\n"
    "    PROCESS_ID INTEGER NOT NULL DEFAULT 0,\n"
    "    STARTED TEXT,\n"
    "    ENDED TEXT,\n"
    "    STATE TEXT NOT NULL,\n"
    "    COMMITS INTEGER NOT NULL DEFAULT 0,\n"
    "    ROLLBACKS INTEGER NOT NULL DEFAULT 0,\n"
    "    RECEIPTS INTEGER NOT NULL DEFAULT 0,\n"
    "    RESULT_CODES TEXT,\n"
    "    RESULT_TEXT TEXT,\n"
    "    LOG_FILE TEXT,\n"
    "    UNIQUE (BATCH_ID, COMPANY_ID, QUEUE_ID, RUN_ID, ATTEMPT)\n"
    ")",
    "CREATE TABLE IF NOT EXISTS $$BATCH_RUN_DOCS (\n"
    "    RUN_KEY TEXT NOT NULL,\n"
    "    DOC_TYPE TEXT NOT NULL,\n"
    "    DOC_NO TEXT NOT NULL,\n"
    "    TO_APPROVAL TEXT NOT NULL DEFAULT 'N',\n"
    "    APPROVAL_DATE TEXT,\n"
    "    SUPPLIER TEXT,\n"
    "    CURRENCY TEXT,\n"
    "    LINES INTEGER,\n"
    "    AMOUNT REAL(18, 4),\n"
    "    TAX REAL(18, 4),\n"
    "    APPROVED TEXT,\n"
    "    PRIMARY KEY (RUN_KEY, DOC_TYPE, DOC_NO)\n"
    ")",
};

namespace {

const char* const kRunColumns =
    "RUN_KEY,BATCH_ID,COMPANY_ID,QUEUE_ID,RUN_ID,ATTEMPT,DRY_RUN,USER_ID,HOST_NAME,PROCESS_ID,"
    "STARTED,ENDED,STATE,COMMITS,ROLLBACKS,RECEIPTS,RESULT_CODES,RESULT_TEXT,LOG_FILE";
const char* const kDocumentColumns =
    "RUN_KEY,DOC_TYPE,DOC_NO,TO_APPROVAL,APPROVAL_DATE,SUPPLIER,CURRENCY,LINES,AMOUNT,TAX";

std::string Stamp() {
    // UTC with its zone, so that runs of machines in different zones sort
    // as they ran; milliseconds, so that runs started within one second
    // still list in order.
    return UtcStampNow();
}

bool IsCommitted(const TRunRecord& run) {
    return run_state::IsCommitted(run.State);
}

// Still at work: not ended, and its process is there.
bool Running(const TRunRecord& run) {
    return run.Ended.empty() && RunProcessAlive(run);
}

std::string Describe(const TRunRecord& run) {
    std::string text = "attempt " + std::to_string(run.Attempt) + " (" + run.State + ")";
    text += ", started " + StampText(run.Started, TZoneless::Local, /*utc=*/false) + " by " +
            run.UserID + " on " + run.HostName + " (process " + std::to_string(run.ProcessID) + ")";
    if (!run.Ended.empty())
        text += ", ended " + StampText(run.Ended, TZoneless::Local, /*utc=*/false);
    if (!run.LogFile.empty())
        text += ", log " + run.LogFile;
    return text;
}

} // namespace

std::string ThisHostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

bool RunProcessAlive(const TRunRecord& run) {
    if (run.HostName != ThisHostName())
        return true;
    if (run.ProcessID <= 0)
        return false;
    return ::kill(static_cast<pid_t>(run.ProcessID), 0) == 0 || errno == EPERM;
}

TRunHistory::TRunHistory(TQvADOConnection& connection, std::string database)
    : connection_(connection), database_(std::move(database)) {
    if (database_.empty() || !IsPlainName(database_))
        throw Exception("The run history needs a plain database name, not \"" +
                        ReplaceInvalidUtf8(database_) + "\"");
}

TRunHistory::~TRunHistory() = default;

std::string TRunHistory::Table(const char* name) const {
    return database_ + ".dbo." + name;
}

void TRunHistory::Execute(const std::string& statement, const std::vector<Variant>& values,
                          long long* rows) {
    TQvADOQuery q(&connection_, "qryRunHistory");
    q.SQL().SetText(statement);
    q.BindValues(values);
    q.ExecSQL();
    if (rows)
        *rows = q.RowsAffected();
}

bool TRunHistory::HasTables() {
    return TableReadable(connection_, Table("BATCH_RUNS"), kRunColumns) &&
           TableReadable(connection_, Table("BATCH_RUN_DOCS"), kDocumentColumns);
}

void TRunHistory::EnsureTables() {
    const char* const columns[] = {kRunColumns, kDocumentColumns};
    for (int i = 0; i < 2; ++i) {
        const std::string statement =
            ReplaceText(kRunHistoryDdl[i], "$$", database_ + ".dbo.", /*trim=*/false);
        const std::string table = Trim(statement.substr(27, statement.find(' ', 28) - 27));
        // Looked for first, every column: making a table takes the
        // database's write lock, which a running job may hold for long.
        auto probe = [&] {
            TQvADOQuery q(&connection_, "qryRunHistory");
            q.SQL().SetText(std::string("SELECT ") + columns[i] + " FROM " + table + " WHERE 1=0");
            q.Open();
        };
        try {
            probe();
            continue;
        } catch (const std::exception&) {
        }
        try {
            Execute(statement, {});
            probe();
        } catch (const EDBConnectionLost&) {
            // Not a history that cannot be made: a server that cannot be
            // asked whether this run already committed.
            throw;
        } catch (const std::exception& e) {
            // Another process making it at the same moment wins on a server
            // ("IF NOT EXISTS" does not wait for it): its table is as good.
            try {
                probe();
                continue;
            } catch (const std::exception&) {
            }
            throw EHistoryUnavailable("The run history table " + table +
                                      " is missing and cannot be made: " + e.what());
        }
    }
    // Tables made before the approval outcome was kept get its column; a
    // history without it only cannot tell whether a receipt was approved.
    if (!HasApprovedColumn()) {
        IgnoreErrors(
            [&] { Execute("ALTER TABLE " + Table("BATCH_RUN_DOCS") + " ADD APPROVED TEXT", {}); });
        hasApproved_.reset();
    }
}

TRunRecord TRunHistory::ReadRun(TQvADOQuery& q) {
    TRunRecord r;
    auto text = [&](const char* name) { return q.FieldByName(name).AsString(); };
    auto number = [&](const char* name) { return q.FieldByName(name).AsInteger(); };
    r.Key = text("RUN_KEY");
    r.Ids = {text("BATCH_ID"), text("COMPANY_ID"), text("QUEUE_ID"), text("RUN_ID")};
    r.Attempt = number("ATTEMPT");
    r.DryRun = number("DRY_RUN") != 0;
    r.DryRunNumbered = r.Attempt < 0;
    r.Attempt = std::abs(r.Attempt);
    r.UserID = text("USER_ID");
    r.HostName = text("HOST_NAME");
    r.ProcessID = number("PROCESS_ID");
    r.Started = text("STARTED");
    r.Ended = text("ENDED");
    r.State = text("STATE");
    r.Commits = number("COMMITS");
    r.Rollbacks = number("ROLLBACKS");
    r.Receipts = number("RECEIPTS");
    r.ResultCodes = text("RESULT_CODES");
    r.ResultText = text("RESULT_TEXT");
    r.LogFile = text("LOG_FILE");
    return r;
}

std::vector<TRunRecord> TRunHistory::Select(const std::string& where,
                                            const std::vector<Variant>& values, int last) {
    TQvADOQuery q(&connection_, "qryRunHistory");
    q.SQL().SetText(std::string("SELECT ") + kRunColumns + " FROM " + Table("BATCH_RUNS") +
                    (where.empty() ? "" : " WHERE " + where) +
                    " ORDER BY STARTED DESC, ATTEMPT DESC");
    q.BindValues(values);
    q.Open();
    std::vector<TRunRecord> runs;
    for (; !q.Eof() && (last <= 0 || static_cast<int>(runs.size()) < last); q.Next())
        runs.push_back(ReadRun(q));
    // Rows from before the stamps said their zone are local times: newest
    // first by the instants, not by the texts.
    auto instant = [](const TRunRecord& r) {
        return StampMilliseconds(r.Started, TZoneless::Local).value_or(0);
    };
    std::stable_sort(runs.begin(), runs.end(), [&](const TRunRecord& a, const TRunRecord& b) {
        return instant(a) != instant(b) ? instant(a) > instant(b) : a.Attempt > b.Attempt;
    });
    return runs;
}

std::optional<TRunRecord> TRunHistory::Find(const std::string& key) {
    std::vector<TRunRecord> runs = Select("RUN_KEY=:K", {key});
    if (runs.empty())
        return std::nullopt;
    return runs.front();
}

std::string TRunHistory::FilterWhere(const TRunFilter& filter, std::vector<Variant>& values,
                                     bool withPage) const {
    std::string where;
    auto add = [&](const std::string& condition) {
        where += (where.empty() ? "" : " AND ") + condition;
    };
    int n = 0;
    auto bind = [&](const std::string& value) {
        values.emplace_back(value);
        return ":F" + std::to_string(n++);
    };
    for (const auto& [column, value] :
         {std::pair<const char*, const std::string&>{"STATE", filter.State},
          {"BATCH_ID", filter.BatchID},
          {"QUEUE_ID", filter.QueueID},
          {"USER_ID", filter.UserID}})
        if (!value.empty())
            add(std::string("r.") + column + "=" + bind(value));
    // Stamps are UTC texts that sort as the instants do: a day's runs start
    // at or after "yyyy-mm-dd" and before "yyyy-mm-dd~" ("~" sorts after
    // every character a stamp holds).
    if (!filter.From.empty())
        add("r.STARTED>=" + bind(filter.From));
    if (!filter.To.empty())
        add("r.STARTED<" + bind(filter.To + "~"));
    for (const auto& [column, value] :
         {std::pair<const char*, const std::string&>{"SUPPLIER", filter.Supplier},
          {"DOC_NO", filter.ReceiptNumber}})
        if (!value.empty())
            // The documents' runs first (through an index on the column
            // where there is one), not every run's documents in turn.
            add("r.RUN_KEY IN (SELECT d.RUN_KEY FROM " + Table("BATCH_RUN_DOCS") + " d WHERE d." +
                column + "=" + bind(value) + ")");
    if (withPage && !filter.AfterStarted.empty()) {
        const std::string started = bind(filter.AfterStarted);
        const std::string again = bind(filter.AfterStarted);
        add("(r.STARTED<" + started + " OR (r.STARTED=" + again + " AND r.RUN_KEY<" +
            bind(filter.AfterKey) + "))");
    }
    return where;
}

std::vector<TRunRecord> TRunHistory::Browse(const TRunFilter& filter, int limit) {
    std::vector<Variant> values;
    const std::string where = FilterWhere(filter, values, true);
    TQvADOQuery q(&connection_, "qryRunHistory");
    // The columns of the run's row, named through the alias.
    const std::string columns = "r." + ReplaceText(kRunColumns, ",", ",r.", false);
    q.SQL().SetText("SELECT TOP " + std::to_string(std::max(1, limit)) + " " + columns + " FROM " +
                    Table("BATCH_RUNS") + " r" + (where.empty() ? "" : " WHERE " + where) +
                    " ORDER BY r.STARTED DESC, r.RUN_KEY DESC");
    q.BindValues(values);
    q.Open();
    std::vector<TRunRecord> runs;
    for (; !q.Eof(); q.Next())
        runs.push_back(ReadRun(q));
    return runs;
}

long long TRunHistory::CountUpTo(const TRunFilter& filter, long long cap) {
    std::vector<Variant> values;
    const std::string where = FilterWhere(filter, values, false);
    TQvADOQuery q(&connection_, "qryRunHistory");
    q.SQL().SetText("SELECT COUNT(*) AS N FROM (SELECT TOP " + std::to_string(cap + 1) +
                    " r.RUN_KEY FROM " + Table("BATCH_RUNS") + " r" +
                    (where.empty() ? "" : " WHERE " + where) + ") c");
    q.BindValues(values);
    q.Open();
    return q.Eof() ? 0 : static_cast<long long>(q.FieldByName("N").AsFloat());
}

std::vector<TRunRecord> TRunHistory::List(const TRunIds& ids, int last) {
    std::string where;
    std::vector<Variant> values;
    for (const auto& [column, value] :
         {std::pair<const char*, const std::string&>{"BATCH_ID", ids.BatchID},
          {"COMPANY_ID", ids.CompanyID},
          {"QUEUE_ID", ids.QueueID},
          {"RUN_ID", ids.RunID}}) {
        if (value.empty())
            continue;
        where += (where.empty() ? "" : " AND ") + std::string(column) + "=:" + column;
        values.emplace_back(value);
    }
    return Select(where, values, last);
}

TRunHistory::TClaim TRunHistory::Claim(const TRunIds& ids, const std::string& user,
                                       const TClaimOptions& options) {
    const bool again = options.Again;
    const bool dryRun = options.DryRun;
    const bool takeOver = options.TakeOver;
    TClaim claim;
    const std::vector<Variant> idValues = {ids.BatchID, ids.CompanyID, ids.QueueID, ids.RunID};
    const std::string sameIds = "BATCH_ID=:B AND COMPANY_ID=:C AND QUEUE_ID=:Q AND RUN_ID=:R";
    // Real runs and dry runs are numbered apart, so that trying a run out
    // never moves the number of the next real attempt.  A dry run's number
    // is stored negated: the ids and the stored number stay unique together,
    // and dry runs recorded before this rule (positive, counted with the
    // real ones) keep their numbers.
    int attempt = 0;
    for (TRunRecord run : Select(sameIds, idValues)) {
        if (run.DryRun == dryRun || (!dryRun && !run.DryRunNumbered))
            attempt = std::max(attempt, run.Attempt);
        if (!takeOver && Running(run)) {
            // Two runs with the same ids never work at once; a run of another
            // machine that is gone can only be told so by the operator.
            if (run.HostName == ThisHostName() || !again) {
                claim.Earlier = run;
                claim.StillRunning = true;
                claim.Why = "a run with the same ids has not ended: " + Describe(run) +
                            (run.HostName == ThisHostName()
                                 ? ""
                                 : "; when that run is gone, run again with --again");
                return claim;
            }
        } else if (run.State == run_state::kStarted) {
            // Killed before it recorded its end: its transaction went with
            // it.  Unless that transaction is still open on the server (its
            // answer to COMMIT lost): the update waits for it to end, and
            // finds the row committed when it did.
            long long rows = 0;
            Execute("UPDATE " + Table("BATCH_RUNS") +
                        " SET STATE=:S, RESULT_TEXT=:T WHERE RUN_KEY=:K AND STATE=:OLD",
                    {run_state::kFailed, "The run's process ended before the run did", run.Key,
                     run_state::kStarted},
                    &rows);
            if (rows == 0)
                if (std::optional<TRunRecord> now = Find(run.Key))
                    run = std::move(*now);
        }
        // A run that committed nothing (its selection found no work) has no
        // effect to repeat: its ids stay free, as a refused run's do.
        if (!again && !dryRun && !run.DryRun && IsCommitted(run) && run.Commits > 0 &&
            !claim.Earlier) {
            claim.Earlier = run;
            claim.Why = "this run already committed: " + Describe(run) +
                        (run.State == run_state::kDone
                             ? "; to run it anyway, run again with --again"
                             : "; its approval did not finish: resume finishes it");
        }
    }
    if (claim.Earlier)
        return claim;

    TRunRecord& r = claim.Record;
    r.Key = CreateGuidText();
    r.Ids = ids;
    r.Attempt = attempt + 1;
    r.DryRun = dryRun;
    r.UserID = user;
    r.HostName = ThisHostName();
    r.ProcessID = ::getpid();
    r.Started = Stamp();
    r.State = run_state::kStarted;
    try {
        Execute("INSERT INTO " + Table("BATCH_RUNS") +
                    " (RUN_KEY,BATCH_ID,COMPANY_ID,QUEUE_ID,RUN_ID,ATTEMPT,DRY_RUN,USER_ID,"
                    "HOST_NAME,PROCESS_ID,STARTED,STATE) VALUES "
                    "(:K,:B,:C,:Q,:R,:A,:D,:U,:H,:P,:S,:ST)",
                {r.Key, ids.BatchID, ids.CompanyID, ids.QueueID, ids.RunID,
                 dryRun ? -r.Attempt : r.Attempt, dryRun ? 1 : 0, user, r.HostName,
                 static_cast<std::int32_t>(r.ProcessID), r.Started, r.State});
    } catch (const std::exception&) {
        // The attempt number is unique: a run that claimed it first, between
        // the look-up and here, started at the same moment.
        for (const TRunRecord& run : Select(sameIds, idValues))
            if (run.Attempt == r.Attempt && run.DryRunNumbered == dryRun) {
                claim.Earlier = run;
                claim.Why = "a run with the same ids started at the same moment: " + Describe(run);
                return claim;
            }
        throw;
    }
    claim.Claimed = true;
    return claim;
}

TRunHistory::TClaim TRunHistory::Abandon(const TRunIds& ids, const std::string& user,
                                         const std::string& reason) {
    TClaim claim;
    for (const TRunRecord& run :
         Select("BATCH_ID=:B AND COMPANY_ID=:C AND QUEUE_ID=:Q AND RUN_ID=:R AND DRY_RUN=0",
                {ids.BatchID, ids.CompanyID, ids.QueueID, ids.RunID})) {
        if (run.State != run_state::kCommitted && run.State != run_state::kApproving)
            continue;
        claim.Earlier = run;
        if (Running(run)) {
            claim.Why = "the run has not ended: " + Describe(run);
            return claim;
        }
        const std::string text = Trim(run.ResultText);
        const std::string note = "Abandoned " +
                                 StampText(UtcStampNow(), TZoneless::Utc, /*utc=*/false) + " by " +
                                 user + ": " + reason;
        // A run stopped after its commit never recorded its end or its
        // count of receipts: both are recorded now.
        Execute("UPDATE " + Table("BATCH_RUNS") +
                    " SET STATE=:S, RESULT_TEXT=:T, ENDED=:E, RECEIPTS=(SELECT COUNT(*) FROM " +
                    Table("BATCH_RUN_DOCS") +
                    " WHERE RUN_KEY=:K1) WHERE RUN_KEY=:K2 AND STATE=:OLD",
                {run_state::kAbandoned, text + (text.empty() ? "" : "\r\n") + note,
                 run.Ended.empty() ? Stamp() : run.Ended, run.Key, run.Key, run.State});
        claim.Claimed = true;
        claim.Record = Find(run.Key).value_or(run);
        return claim;
    }
    NothingToFinish(ids,
                    Select("BATCH_ID=:B AND COMPANY_ID=:C AND QUEUE_ID=:Q AND RUN_ID=:R AND "
                           "DRY_RUN=0",
                           {ids.BatchID, ids.CompanyID, ids.QueueID, ids.RunID}),
                    claim);
    return claim;
}

void TRunHistory::AddNote(const std::string& key, const std::string& note) {
    const std::optional<TRunRecord> run = Find(key);
    if (!run)
        return;
    const std::string text = Trim(run->ResultText);
    Execute("UPDATE " + Table("BATCH_RUNS") + " SET RESULT_TEXT=:T WHERE RUN_KEY=:K",
            {text + (text.empty() ? "" : "\r\n") + note, key});
}

void TRunHistory::NothingToFinish(const TRunIds& ids, const std::vector<TRunRecord>& runs,
                                  TClaim& claim) {
    claim.Why = "no run with these ids has approvals to finish";
    for (const TRunRecord& run : runs)
        if (run.State == run_state::kDone || run.State == run_state::kAbandoned) {
            claim.Earlier = run;
            claim.Why += ": " + Describe(run) +
                         (run.State == run_state::kDone ? " finished them" : " was abandoned");
            return;
        }
    if (!runs.empty()) {
        claim.Earlier = runs.front();
        claim.Why += ": " + Describe(runs.front()) + " ended " + runs.front().State +
                     " and committed nothing";
        return;
    }
    claim.Why += ": no run " + ids.BatchID + " " + ids.QueueID + "/" + ids.RunID +
                 " is recorded for company " + ids.CompanyID;
    // Ids are compared as written: a run whose ids differ only in case is
    // what was most likely meant.
    for (const TRunRecord& run :
         Select("BATCH_ID=:B AND COMPANY_ID=:C AND DRY_RUN=0", {ids.BatchID, ids.CompanyID}))
        if (SameText(run.Ids.QueueID, ids.QueueID) && SameText(run.Ids.RunID, ids.RunID)) {
            claim.Why += " (ids differ in case: did you mean --queue " + run.Ids.QueueID +
                         " --run " + run.Ids.RunID + "?)";
            return;
        }
}

TRunHistory::TClaim TRunHistory::FindResumable(const TRunIds& ids, bool takeOver) {
    TClaim claim;
    const std::vector<TRunRecord> runs =
        Select("BATCH_ID=:B AND COMPANY_ID=:C AND QUEUE_ID=:Q AND RUN_ID=:R AND DRY_RUN=0",
               {ids.BatchID, ids.CompanyID, ids.QueueID, ids.RunID});
    const TRunRecord* open = nullptr;
    for (const TRunRecord& run : runs)
        if (run.State == run_state::kCommitted || run.State == run_state::kApproving) {
            open = &run;
            break;
        }
    if (!open) {
        NothingToFinish(ids, runs, claim);
        return claim;
    }
    claim.Earlier = *open;
    if (!takeOver && Running(*open)) {
        claim.StillRunning = true;
        claim.Why = "the run has not ended: " + Describe(*open) +
                    (open->HostName == ThisHostName() ? "" : "; finish it on " + open->HostName);
        return claim;
    }
    claim.Record = *open;
    claim.Claimed = true;
    return claim;
}

TRunHistory::TClaim TRunHistory::ClaimResume(const TRunIds& ids, bool takeOver) {
    TClaim claim = FindResumable(ids, takeOver);
    if (!claim.Claimed)
        return claim;
    claim.Claimed = false;
    const TRunRecord* open = &*claim.Earlier;
    TRunRecord r = *open;
    r.HostName = ThisHostName();
    r.ProcessID = ::getpid();
    r.State = run_state::kApproving;
    long long taken = 0;
    // Taken only as the look-up saw it: of two resumes at once, one wins.
    Execute("UPDATE " + Table("BATCH_RUNS") +
                " SET STATE=:S, HOST_NAME=:H, PROCESS_ID=:P, ENDED=NULL WHERE RUN_KEY=:K AND "
                "STATE=:OLD AND PROCESS_ID=:OLDP",
            {r.State, r.HostName, static_cast<std::int32_t>(r.ProcessID), r.Key, open->State,
             static_cast<std::int32_t>(open->ProcessID)},
            &taken);
    if (taken != 1) {
        claim.Why = "another resume took the run over at the same moment: " + Describe(*open);
        return claim;
    }
    r.Ended.clear();
    claim.Record = r;
    claim.Claimed = true;
    return claim;
}

bool TRunHistory::HasApprovedColumn() {
    if (!hasApproved_) {
        try {
            TQvADOQuery q(&connection_, "qryRunHistory");
            q.SQL().SetText("SELECT APPROVED FROM " + Table("BATCH_RUN_DOCS") + " WHERE 1=0");
            q.Open();
            hasApproved_ = true;
        } catch (const std::exception&) {
            hasApproved_ = false;
        }
    }
    return *hasApproved_;
}

void TRunHistory::SetApproved(const std::string& key, const std::string& type,
                              const std::vector<std::string>& numbers, bool accepted) {
    if (numbers.empty() || !HasApprovedColumn())
        return;
    // A few statements for thousands of receipts: each its own commit.
    constexpr std::size_t kChunk = 400;
    for (std::size_t first = 0; first < numbers.size(); first += kChunk) {
        std::string list;
        std::vector<Variant> values = {accepted ? "Y" : "N", key, type};
        for (std::size_t i = first; i < std::min(numbers.size(), first + kChunk); ++i) {
            list += (list.empty() ? ":N" : ",:N") + std::to_string(i - first);
            values.emplace_back(numbers[i]);
        }
        Execute("UPDATE " + Table("BATCH_RUN_DOCS") +
                    " SET APPROVED=:A WHERE RUN_KEY=:K AND DOC_TYPE=:T AND DOC_NO IN (" + list +
                    ")",
                values);
    }
}

std::vector<TRunDocument> TRunHistory::Documents(const std::string& key, bool toApprovalOnly,
                                                 std::size_t limit) {
    const bool approved = HasApprovedColumn();
    TQvADOQuery q(&connection_, "qryRunHistory");
    q.SQL().SetText(std::string("SELECT ") + kDocumentColumns + (approved ? ",APPROVED" : "") +
                    " FROM " + Table("BATCH_RUN_DOCS") + " WHERE RUN_KEY=:K" +
                    (toApprovalOnly ? " AND TO_APPROVAL='Y'" : "") + " ORDER BY DOC_TYPE,DOC_NO");
    q.BindValues({key});
    q.Open();
    std::vector<TRunDocument> documents;
    for (; !q.Eof() && (limit == 0 || documents.size() < limit); q.Next()) {
        TRunDocument d;
        d.Type = q.FieldByName("DOC_TYPE").AsString();
        d.Number = q.FieldByName("DOC_NO").AsString();
        d.ToApproval = q.FieldByName("TO_APPROVAL").AsString() == "Y";
        d.ApprovalDate = q.FieldByName("APPROVAL_DATE").AsString();
        d.Supplier = q.FieldByName("SUPPLIER").AsString();
        d.Currency = q.FieldByName("CURRENCY").AsString();
        d.Lines = q.FieldByName("LINES").AsInteger();
        d.Amount = q.FieldByName("AMOUNT").AsFloat();
        d.Tax = q.FieldByName("TAX").AsFloat();
        if (approved)
            d.Approved = q.FieldByName("APPROVED").AsString();
        documents.push_back(std::move(d));
    }
    q.Close();
    DescribeCurrencies(documents);
    return documents;
}

void TRunHistory::DescribeCurrencies(std::vector<TRunDocument>& documents) {
    std::map<std::string, int> decimals;
    for (const TRunDocument& d : documents)
        if (!d.Currency.empty())
            decimals.emplace(d.Currency, -1);
    if (decimals.empty())
        return;
    // A company database without the currency table (another job's) shows
    // its amounts as they are.
    try {
        TQvADOQuery q(&connection_, "qryRunHistory");
        q.SQL().SetText("SELECT MF004 FROM " + Table("CMSMF") + " WHERE MF001=:MF001");
        for (auto& [currency, places] : decimals) {
            q.BindValues({currency});
            q.Open();
            std::int64_t n = -1;
            if (!q.Eof() && TextToInt(q.FieldByName("MF004").AsString(), n) && n >= 0 && n <= 9)
                places = static_cast<int>(n);
            q.Close();
        }
    } catch (const EDBEngineError&) {
    }
    for (TRunDocument& d : documents)
        if (const auto found = decimals.find(d.Currency); found != decimals.end())
            d.Decimals = found->second;
}

void TRunHistory::AddDocument(const std::string& key, const TRunDocument& d) {
    // Once per document of a run: prepared once.
    if (!addDocument_) {
        addDocument_ = std::make_unique<TQvADOQuery>(&connection_, "qryRunDocument");
        addDocument_->SQL().SetText("INSERT INTO " + Table("BATCH_RUN_DOCS") + " (" +
                                    kDocumentColumns +
                                    ") VALUES (:K,:T,:N,:A,:D,:S,:C,:L,:AM,:TX)");
        addDocument_->Prepare();
        // Inside the run's transaction, whose commit tells how it went.
        addDocument_->Deferred = true;
    }
    const bool described = !d.Supplier.empty() || !d.Currency.empty() || d.Lines != 0;
    addDocument_->BindValues(
        {key, d.Type, d.Number, d.ToApproval ? "Y" : "N", d.ApprovalDate, d.Supplier, d.Currency});
    // Undescribed documents keep NULL counts, so DescribeDocuments finds them.
    TParams& params = addDocument_->Parameters();
    if (described) {
        params.GetItem(7).SetAsInteger(d.Lines);
        params.GetItem(8).SetAsFloat(d.Amount);
        params.GetItem(9).SetAsFloat(d.Tax);
    } else {
        for (int i = 7; i <= 9; ++i)
            params.GetItem(i) = TParam(params.GetItem(i).Name());
    }
    addDocument_->ExecSQL();
}

void TRunHistory::ReplaceDocuments(const std::string& key,
                                   const std::vector<TRunDocument>& documents) {
    Execute("DELETE FROM " + Table("BATCH_RUN_DOCS") + " WHERE RUN_KEY=:K", {key});
    for (const TRunDocument& d : documents)
        AddDocument(key, d);
}

void TRunHistory::DescribeDocuments(const std::string& key, const std::string& statement) {
    if (Trim(statement).empty())
        return;
    Execute(ReplaceText(statement, "$$", database_ + ".dbo.", /*trim=*/false), {key});
}

void TRunHistory::SetState(const std::string& key, const std::string& state) {
    Execute("UPDATE " + Table("BATCH_RUNS") + " SET STATE=:S WHERE RUN_KEY=:K", {state, key});
}

void TRunHistory::SetLogFile(const std::string& key, const std::string& file) {
    Execute("UPDATE " + Table("BATCH_RUNS") + " SET LOG_FILE=:L WHERE RUN_KEY=:K", {file, key});
}

void TRunHistory::SetCommitted(const std::string& key, int commits) {
    // Only while the row is this run's: a try that took the run over ends
    // the row of the try it found (failed) before it runs, and the row
    // lock the update takes keeps that end and this commit from crossing.
    long long rows = 0;
    Execute("UPDATE " + Table("BATCH_RUNS") +
                " SET STATE=:S, COMMITS=:C WHERE RUN_KEY=:K AND STATE IN (:S1,:S2)",
            {run_state::kCommitted, commits, key, run_state::kStarted, run_state::kCommitted},
            &rows);
    if (rows == 0)
        throw ERunTakenOver("The run was taken over by another try of the same run (its history "
                            "row no longer holds it as started); nothing of this try is committed");
}

bool TRunHistory::EndUnfinished(const std::string& key, const std::string& state,
                                const std::string& why) {
    long long rows = 0;
    Execute("UPDATE " + Table("BATCH_RUNS") +
                " SET STATE=:S, ENDED=:E, RESULT_TEXT=:T WHERE RUN_KEY=:K AND STATE=:OLD AND "
                "(ENDED IS NULL OR ENDED='')",
            {state, Stamp(), why, key, run_state::kStarted}, &rows);
    return rows > 0;
}

bool TRunHistory::Finish(const TRunRecord& r) {
    std::vector<Variant> values = {r.Ended.empty() ? Stamp() : r.Ended,
                                   r.State,
                                   r.Commits,
                                   r.Rollbacks,
                                   r.ResultCodes,
                                   r.ResultText,
                                   r.LogFile,
                                   r.Key,
                                   r.Key};
    std::string condition;
    if (r.State == run_state::kRolledBack || r.State == run_state::kFailed ||
        r.State == run_state::kCancelled) {
        // Whoever believes the run did not commit may be wrong (a lost
        // answer to COMMIT): the row, written in the run's transaction, is
        // what holds, and a committed run is never recorded as undone.
        condition = " AND STATE NOT IN (:S1,:S2,:S3,:S4)";
        for (const char* state : {run_state::kCommitted, run_state::kApproving, run_state::kDone,
                                  run_state::kAbandoned})
            values.emplace_back(std::string(state));
    }
    long long rows = 0;
    Execute("UPDATE " + Table("BATCH_RUNS") +
                " SET ENDED=:E, STATE=:S, COMMITS=:C, ROLLBACKS=:R, RESULT_CODES=:RC, "
                "RESULT_TEXT=:RT, LOG_FILE=:L, RECEIPTS=(SELECT COUNT(*) FROM " +
                Table("BATCH_RUN_DOCS") + " WHERE RUN_KEY=:K1) WHERE RUN_KEY=:K2" + condition,
            values, &rows);
    return rows > 0;
}

TRunRecord TRunHistory::SettledRun(const std::string& key) {
    // The touch waits for a transaction that wrote the row and is still
    // open; only then does the read tell what that transaction left.
    Execute("UPDATE " + Table("BATCH_RUNS") + " SET STATE=STATE WHERE RUN_KEY=:K", {key});
    std::optional<TRunRecord> run = Find(key);
    if (!run)
        throw Exception("The run's history row is missing");
    return std::move(*run);
}

bool TableReadable(TQvADOConnection& connection, const std::string& table,
                   const std::string& columns) {
    try {
        TQvADOQuery q(&connection, "qryTableReadable");
        q.SQL().SetText("SELECT " + columns + " FROM " + table + " WHERE 1=0");
        q.Open();
        return true;
    } catch (const EDBConnectionLost&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

std::string PendingApprovalsMessage(const std::vector<TRunDocument>& documents) {
    std::string text = std::string(kPendingApprovalsLead) + std::to_string(documents.size()) +
                       " receipt(s) to approval";
    for (std::size_t i = 0; i < documents.size(); ++i)
        text += (i ? ", " : ": ") + documents[i].Type + "-" + documents[i].Number;
    return text + "; nothing was changed";
}

bool NamedAsPending(const std::string& resultText, const TRunDocument& document) {
    const std::size_t lead = resultText.find(kPendingApprovalsLead);
    if (lead == std::string::npos)
        return false;
    const std::string list =
        resultText.substr(lead, resultText.find("; nothing was changed", lead) - lead);
    const std::string name = document.Type + "-" + document.Number;
    for (std::size_t at = list.find(name); at != std::string::npos; at = list.find(name, at + 1))
        if (list.compare(at - 2, 2, ": ") == 0 || list.compare(at - 2, 2, ", ") == 0)
            if (at + name.size() == list.size() || list[at + name.size()] == ',')
                return true;
    return false;
}

} // namespace vantor
