// vantor-batch: the command-line host that runs batch jobs.
//
//   vantor-batch run BATCHID --queue ID --company ID --user ID --database NAME ...
//   vantor-batch resume BATCHID --queue ID --company ID --user ID --database NAME ...
//   vantor-batch history --company ID ...
//   vantor-batch report BATCHID --queue ID --company ID [--run ID] [--html FILE]
//   vantor-batch load-library NAME --company ID --database NAME [--registry FILE]
//   vantor-batch scramble-password
//
// "run" loads the module BATCHID + "S" from the module folder, hands it one
// request and prints the result codes and the result text.  The options are
// read with CLI11; doc/vantor-batch.1 describes the same commands.
#include "CommandLine.h"
#include "ConsoleCommands.h"
#include "PasswordPrompt.h"
#include "ProgramSetup.h"
#include "QueueCommands.h"
#include "batch/BaseBatchSD.h"
#include "platform/AtomicFile.h"
#include "platform/DynamicLibrary.h"
#include "platform/Errors.h"
#include "platform/Heap.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/db/DbBackend.h"
#include "run/CompanyDatabase.h"
#include "run/HostedRun.h"
#include "run/JobParams.h"
#include "run/ModuleRun.h"
#include "run/RunOutput.h"
#include "support/AlertLog.h"
#include "support/Password.h"
#include "support/VantorINI.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <termios.h>
#include <unistd.h>

namespace {

using namespace vantor;

constexpr int kExitClean = exit_status::kDone;
constexpr int kExitMessages = exit_status::kMessages;
constexpr int kExitUsage = exit_status::kUsage;
constexpr int kExitRaised = exit_status::kFailed;
constexpr int kExitRefused = exit_status::kRefused;

// Shown as the footer of run's help, and resume's footer refers to it. It has to change together
// with RunExitStatus, which decides these numbers.
const char* const kRunStatuses =
    "Exit status: 0 the run completed and recorded only its closing summary; 1 it\n"
    "completed with other messages or rollbacks; 2 usage error; 3 the run raised an\n"
    "error (printed on standard error), the run history could not be read (the run\n"
    "was then not started) or could not record it, or the answer to the run's COMMIT\n"
    "was lost and the server could not be asked (\"outcome unknown\": a later run or\n"
    "resume with these ids reads the outcome from the history first); 4 not\n"
    "run: a run with the same ids committed before (use --again, or vantor-batch resume\n"
    "when its approval did not finish) or has not ended.";

// How many receipts a run, resume or abandon lists; report lists them all.
constexpr std::size_t kReceiptsShown = 20;

const CLI::Validator kReadableFile = ReadableFile("file");
const CLI::Validator kReadableRegistry = ReadableFile("registry file");

// The ids and request options of run and resume.
struct RunOptions {
    std::string batchId;
    TRunOrder order;
    std::string jobParams;
    std::string jobParamsFile;
    std::string registry;
    std::string modules;
    bool json = false;
    bool utc = false;
    // Given on the command line (an empty value given is kept: the job
    // refuses it).
    CLI::Option* user = nullptr;
    CLI::Option* database = nullptr;
};

// The options in force that a hint repeats, so that it runs as printed:
// where the history is (and the modules, for a hint that runs a job).
std::vector<std::string> InForce(const std::string& database, const std::string& registry,
                                 const std::string& modules = "") {
    std::vector<std::string> words;
    if (!database.empty())
        words.insert(words.end(), {"--database", database});
    if (!registry.empty())
        words.insert(words.end(), {"--registry", registry});
    if (!modules.empty())
        words.insert(words.end(), {"--modules", modules});
    return words;
}

// "vantor-batch COMMAND BATCHID --queue Q --company C [--run R]" and then
// the words given.
std::string HintFor(const char* command, const TRunIds& ids, const std::vector<std::string>& more) {
    std::vector<std::string> words = {"vantor-batch", command,     ids.BatchID,  "--queue",
                                      ids.QueueID,    "--company", ids.CompanyID};
    if (!ids.RunID.empty())
        words.insert(words.end(), {"--run", ids.RunID});
    words.insert(words.end(), more.begin(), more.end());
    return ShellCommand(words);
}

// Times are shown in this machine's zone unless --utc asks for UTC.
void AddUtcFlag(CLI::App& command, bool& utc) {
    command.add_flag("--utc", utc, "show times in UTC instead of this machine's zone");
}

void AddRunOptions(CLI::App& command, RunOptions& o) {
    command.add_option("BATCHID", o.batchId, "batch id; the module is BATCHID + \"S.so\"")
        ->required();
    command
        .add_option("--queue", o.order.Ids.QueueID,
                    "queue id of the run (first part of the log file name)")
        ->required();
    command.add_option("--company", o.order.Ids.CompanyID, "company id")->required();
    o.user = command.add_option("--user", o.order.UserID, "user id (default: this login's name)");
    o.database = command.add_option("--database", o.order.Database,
                                    "company database name (default: the one the company table "
                                    "CMSCO names for the company, else the company id)");
    command.add_option("--run", o.order.Ids.RunID,
                       "run id (second part of the log file name; default empty)");
    command
        .add_option("--registry", o.registry, "registry file for this run (sets VANTOR_REGISTRY)")
        ->check(kReadableRegistry);
    command.add_option("--modules", o.modules,
                       "module folder (default: the installed module folder)");
    command.add_flag("--json", o.json, "print one JSON object instead of text");
    AddUtcFlag(command, o.utc);
}

// The user and database a run is given when the command line names none,
// as submit gives them: this login's name, and the company's database.
void DefaultUserAndDatabase(RunOptions& o) {
    TRunOrder& order = o.order;
    if (o.user->count() == 0)
        order.UserID = UserName();
    if (o.database->count() > 0)
        return;
    TQvADOConnection connection;
    ConnectToServerDatabase(connection);
    if (std::string unknown = UnknownCompany(connection, order.Ids.CompanyID); !unknown.empty())
        throw NotHereError(unknown);
    order.Database = CompanyDatabaseName(connection, order.Ids.CompanyID);
}

// The module file of a run's batch; a batch id or module the folder does
// not hold is the command line's mistake.
std::string ModuleFile(const RunOptions& o) {
    try {
        return BatchModuleFile(o.modules, o.batchId);
    } catch (const EModuleRefused& e) {
        throw UsageError(e.what());
    }
}

// Prints a run's outcome and gives the exit status.
int ReportRun(const RunOptions& o, const TRunReport& report, bool resume = false) {
    const TRunOrder& order = o.order;
    const bool json = o.json;
    const std::string& batchId = order.Ids.BatchID;
    const bool dryRun = order.DryRun;
    if (!report.NotHere.empty())
        throw NotHereError(report.NotHere);
    // Told only of a run that went through: a run that failed names its own
    // cause, which is most often the history's too.
    if (!report.HistoryProblem.empty() && !report.Refused && report.Error.empty())
        std::cerr << "vantor-batch: the run history is unavailable (" << report.HistoryProblem
                  << "); the run went on without it\n";
    for (const std::string& warning : report.Warnings)
        std::cerr << "vantor-batch: warning: " << warning << "\n";
    if (!report.UnmatchedValues.empty()) {
        std::string values;
        for (const std::string& value : report.UnmatchedValues)
            values += (values.empty() ? "" : ", ") + value;
        std::cerr << "vantor-batch: selection value(s) " << values
                  << " named no order line: nothing was received for "
                  << (report.UnmatchedValues.size() == 1 ? "it" : "them") << "\n";
    }
    if (json)
        std::cout << RunReportJson(report, order.Ids, dryRun, o.utc) << "\n";
    if (report.Refused) {
        std::cerr << "vantor-batch: " << batchId << " not run: " << report.RefusedWhy << "\n";
        // A run whose approvals did not finish is finished by resume.
        if (!resume && report.Earlier &&
            (report.Earlier->State == run_state::kCommitted ||
             report.Earlier->State == run_state::kApproving))
            std::cerr << "Finish it with:  " << HintFor("resume", order.Ids, [&] {
                std::vector<std::string> words = {"--user", order.UserID};
                const std::vector<std::string> more =
                    InForce(order.Database, o.registry, o.modules);
                words.insert(words.end(), more.begin(), more.end());
                return words;
            }()) << "\n";
        return kExitRefused;
    }
    if (!json) {
        if (dryRun && resume && report.Record) {
            PrintPendingApprovals(std::cout, report.Documents);
        } else if (dryRun && report.Record) {
            PrintDocuments(std::cout, report.Documents, true);
        } else if (report.Record && report.Error.empty()) {
            const std::string seeAll =
                HintFor("report", report.Record->Ids, InForce(order.Database, o.registry));
            if (resume) {
                std::vector<TRunDocument> handed;
                for (const TRunDocument& d : report.Documents)
                    if (d.ToApproval)
                        handed.push_back(d);
                PrintSomeDocuments(std::cout, "Handed to approval:", handed, kReceiptsShown,
                                   static_cast<int>(handed.size()), seeAll);
            } else {
                PrintSomeDocuments(std::cout, "Receipts created:", report.Documents, kReceiptsShown,
                                   report.Record->Receipts, seeAll);
            }
        }
        std::cout << "Result codes: " << report.ResultCodes
                  << "\nResult text:  " << report.ResultText << "\n";
        if (report.Record)
            std::cout << "Run:          attempt " << report.Record->Attempt << ", "
                      << report.Record->State
                      << (dryRun ? resume ? " (resume's dry run, nothing changed)"
                                          : " (dry run, nothing written)"
                                 : "")
                      << ", "
                      << (dryRun && resume
                              ? std::to_string(report.Documents.size()) +
                                    " receipt(s) to hand to approval"
                              : std::to_string(report.Record->Receipts) + " receipt(s)")
                      << (report.Record->LogFile.empty() ? "" : ", log " + report.Record->LogFile)
                      << "\n";
    }
    if (!report.Error.empty())
        std::cerr << "vantor-batch: " << batchId << " raised: " << report.Error << "\n";
    return RunExitStatus(report, dryRun, resume);
}

int Run(RunOptions& o) {
    o.order.Ids.BatchID = o.batchId;
    o.order.JobParams = Variant::ArrayOf({});
    try {
        if (!o.jobParams.empty())
            o.order.JobParams = ParseJobParams(o.jobParams);
        else if (!o.jobParamsFile.empty())
            o.order.JobParams = ParseJobParams(ReadWholeFile(o.jobParamsFile));
    } catch (const EConvertError& e) {
        throw UsageError(e.what());
    }
    UseRegistry(o.registry);
    const std::string file = ModuleFile(o);
    DefaultUserAndDatabase(o);
    // Only what is printed is read back: a run of a million lines has
    // tens of thousands of receipts.
    o.order.ListDocuments = true;
    if (!o.json && !o.order.DryRun)
        o.order.DocumentLimit = kReceiptsShown;
    // A line on the terminal while the receipts are made; never in output
    // that a program reads.
    o.order.Progress = !o.json && ::isatty(STDERR_FILENO);
    const TRunReport report = RunWithHistory(o.order, ModuleExecutor(file));
    return ReportRun(o, report);
}

int Resume(RunOptions& o) {
    o.order.Ids.BatchID = o.batchId;
    o.order.JobParams = Variant::ArrayOf({});
    o.order.Resume = true;
    o.order.ListDocuments = true;
    UseRegistry(o.registry);
    const std::string file = ModuleFile(o);
    DefaultUserAndDatabase(o);
    const TRunReport report = RunWithHistory(o.order, ModuleExecutor(file));
    return ReportRun(o, report, true);
}

struct HistoryOptions {
    TRunIds ids;
    std::string database;
    std::string registry;
    std::string state;
    int last = 0;
    bool json = false;
    bool wide = false;
    bool utc = false;
};

// The run history of a company's database, opened for a command that reads
// or changes it outside a run: the database is the one named, else the one
// the company table names for the company.
struct CompanyHistory {
    // The registry is in use before the company's database is opened.
    struct RegistryInUse {
        explicit RegistryInUse(const std::string& registry) { UseRegistry(registry); }
    } registry;
    TCompanyDatabase company;
    TRunHistory* history;

    // A command that only reads (readOnly) makes no tables: a company
    // database without a history has no runs (empty is then true).
    CompanyHistory(const std::string& registryFile, const std::string& companyId,
                   const std::string& databaseName, bool readOnly = false)
        : registry(registryFile), company(companyId, databaseName), history(&company.History()),
          database(company.Database()) {
        if (readOnly)
            empty = !history->HasTables();
        else
            history->EnsureTables();
    }
    bool empty = false;
    // The company database the history is in.
    std::string database;
};

int History(const HistoryOptions& o) {
    CompanyHistory opened(o.registry, o.ids.CompanyID, o.database, true);
    std::vector<TRunRecord> runs;
    if (!opened.empty)
        for (TRunRecord& run : opened.history->List(o.ids, o.state.empty() ? o.last : 0)) {
            if (!o.state.empty() && run.State != o.state)
                continue;
            // A run stopped after its commit never counted its receipts:
            // counted as its report counts them.
            if (run.Receipts == 0 && run.Commits > 0)
                run.Receipts = static_cast<int>(opened.history->Documents(run.Key).size());
            runs.push_back(std::move(run));
            if (o.last > 0 && static_cast<int>(runs.size()) == o.last)
                break;
        }
    if (o.json) {
        for (const TRunRecord& run : runs)
            std::cout << RunRecordJson(run, opened.history->Documents(run.Key), "", o.utc) << "\n";
    } else {
        PrintHistory(std::cout, runs, o.wide, o.utc);
    }
    return kExitClean;
}

// The ids of one recorded run and where its history is, for the commands
// that read or change a run outside it.
struct RecordedRunOptions {
    TRunIds ids;
    std::string database;
    std::string registry;
    bool utc = false;
};

void AddRecordedRunOptions(CLI::App& command, RecordedRunOptions& o) {
    command.add_option("BATCHID", o.ids.BatchID, "batch id of the run")->required();
    command.add_option("--queue", o.ids.QueueID, "queue id of the run")->required();
    command.add_option("--company", o.ids.CompanyID, "company id")->required();
    command.add_option("--run", o.ids.RunID, "run id (default empty)");
    command.add_option("--database", o.database, "company database name (default: as for history)");
    command.add_option("--registry", o.registry, "registry file (sets VANTOR_REGISTRY)")
        ->check(kReadableRegistry);
    AddUtcFlag(command, o.utc);
}

struct AbandonOptions : RecordedRunOptions {
    std::string user;
    std::string reason;
    bool json = false;
};

// Ends a committed run without finishing its approvals.
int Abandon(AbandonOptions& o) {
    if (Trim(o.reason).empty())
        throw UsageError("--reason must say why the run is abandoned");
    CompanyHistory opened(o.registry, o.ids.CompanyID, o.database);
    const TRunHistory::TClaim claim =
        opened.history->Abandon(o.ids, o.user.empty() ? LoginName() : o.user, Trim(o.reason));
    if (!claim.Claimed) {
        if (o.json)
            std::cout << ErrorJson("refused", claim.Why) << "\n";
        std::cerr << "vantor-batch: " << o.ids.BatchID << " not abandoned: " << claim.Why << "\n";
        return kExitRefused;
    }
    if (o.json)
        std::cout << RunRecordJson(claim.Record, opened.history->Documents(claim.Record.Key), "",
                                   o.utc)
                  << "\n";
    if (!o.json) {
        std::cout << "Abandoned:    attempt " << claim.Record.Attempt << " of " << o.ids.BatchID
                  << ", " << claim.Record.Receipts
                  << " receipt(s) left as they are; its ids count as ended\n";
        PrintSomeDocuments(std::cout, "Receipts left for someone to look at:",
                           opened.history->Documents(claim.Record.Key, false, kReceiptsShown),
                           kReceiptsShown, claim.Record.Receipts,
                           HintFor("report", o.ids, InForce(o.database, o.registry)));
    }
    return kExitClean;
}

struct ReportOptions : RecordedRunOptions {
    std::string html;
    int attempt = 0;
    bool json = false;
};

// A run's report from the history: the newest real run with the ids, or
// the attempt asked for.
int Report(ReportOptions& o) {
    CompanyHistory opened(o.registry, o.ids.CompanyID, o.database, true);
    // The newest real run with the ids; a dry run when the ids never ran
    // for real (a rehearsal is worth its report too).
    std::optional<TRunRecord> run, rehearsal;
    for (const TRunRecord& r :
         opened.empty ? std::vector<TRunRecord>{} : opened.history->List(o.ids, 0))
        if (r.Ids.QueueID == o.ids.QueueID && r.Ids.RunID == o.ids.RunID &&
            (o.attempt == 0 || r.Attempt == o.attempt)) {
            if (!r.DryRun) {
                run = r;
                break;
            }
            if (!rehearsal)
                rehearsal = r;
        }
    if (!run)
        run = rehearsal;
    if (!run) {
        const std::string why =
            "no run " + o.ids.BatchID + " " + o.ids.QueueID + "/" + o.ids.RunID +
            (o.attempt ? ", attempt " + std::to_string(o.attempt) : std::string()) +
            " in the run history of company " + o.ids.CompanyID;
        if (o.json)
            std::cout << ErrorJson("refused", why) << "\n";
        std::cerr << "vantor-batch: " << why << "\n";
        return kExitRefused;
    }
    TRunSheet sheet;
    sheet.Run = *run;
    sheet.Documents = opened.history->Documents(run->Key);
    sheet.RefusedNumbers = RefusedNumbersInLog(run->LogFile);
    DescribeParties(*opened.history, sheet);
    if (!run->DryRun &&
        (run->State == run_state::kCommitted || run->State == run_state::kApproving)) {
        // The commands as they run here: the run's user and database,
        // and the registry in force; only the reason is the operator's.
        std::vector<std::string> resumeWords;
        if (!run->UserID.empty())
            resumeWords = {"--user", run->UserID};
        const std::vector<std::string> where = InForce(opened.database, o.registry);
        resumeWords.insert(resumeWords.end(), where.begin(), where.end());
        std::vector<std::string> abandonWords = where;
        abandonWords.insert(abandonWords.end(), {"--reason", "TEXT"});
        sheet.NextStep = "its approvals did not finish: hand the receipts over with " +
                         HintFor("resume", run->Ids, resumeWords) +
                         ", or end the run without them, saying why, with " +
                         HintFor("abandon", run->Ids, abandonWords);
    }
    sheet.Utc = o.utc;
    if (o.json) {
        std::cout << RunRecordJson(sheet.Run, sheet.Documents, sheet.NextStep, o.utc) << "\n";
        return kExitClean;
    }
    if (o.html.empty()) {
        PrintRunSheet(std::cout, sheet);
        return kExitClean;
    }
    AtomicFileWriter file(o.html);
    file.Write(RunSheetHtml(sheet));
    file.Commit();
    std::cout << "Report of " << o.ids.BatchID << " " << o.ids.QueueID << "/" << o.ids.RunID
              << ", attempt " << run->Attempt << " (" << run->State << ", "
              << sheet.Documents.size() << " receipt(s)) written to " << o.html << "\n";
    return kExitClean;
}

struct LoadOptions {
    std::string name;
    std::string company;
    std::string database;
    std::string registry;
    bool json = false;
};

int LoadLibrary(const LoadOptions& o) {
    if (!IsPlainName(o.name))
        throw UsageError("NAME must be a plain name (letters, digits and _)");
    UseRegistry(o.registry);
    TdmBatch batch;
    batch.ConnectionName = o.database;
    batch.SetCompanyID(o.company);
    std::unique_ptr<TBTSvr> server;
    if (!batch.LoadSubServer(o.name, server)) {
        std::string why = o.name + "S.so: no usable library in";
        for (const std::string& folder : batch.ServiceFolders)
            why += " " + folder;
        why += " (an update that failed is told in the alert file " + AlertLogFolder() +
               "/Alert_VAZaruDuveNewFileU_<date>.log)";
        throw RefusedError(why);
    }
    const std::string said = Utf16ToUtf8(server->Controller->GetResultText());
    if (o.json)
        std::cout << "{\"library\":" << JsonString(o.name + "S.so")
                  << ",\"loaded\":true,\"resultText\":" << JsonString(said) << "}\n";
    else
        std::cout << "Loaded " << o.name << "S.so: " << said << "\n";
    server.reset();
    return kExitClean;
}

// The scrambled form, as text or as one JSON object.
void PrintScrambled(const std::string& password, bool json) {
    if (json)
        std::cout << "{\"scrambled\":" << JsonString(EncodeSQLSa(password)) << "}\n";
    else
        std::cout << EncodeSQLSa(password) << "\n";
}

int ScramblePassword(bool json) {
    // Piped, an empty line gives the form of an empty password.
    PrintScrambled(AskPassword("nothing was scrambled"), json);
    return kExitClean;
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    KeepFreedHeapForReuse();
    CLI::App app("Runs the batch jobs of the application server and keeps their run history.",
                 "vantor-batch");
    app.set_version_flag("--version", std::string("vantor-batch ") + VANTOR_VERSION);
    app.require_subcommand(1, 1);
    app.footer("Each command has its own --help (or: vantor-batch help COMMAND).");

    RunOptions run;
    CLI::App* runCommand = app.add_subcommand(
        "run", "Run a batch job: load the module BATCHID + \"S.so\" from the module folder, run it "
               "once and print the result codes and the result text.  Every run is recorded in the "
               "run history of the company database; a run whose ids already committed is not run "
               "again, and two runs with the same ids never run at once.");
    AddRunOptions(*runCommand, run);
    CLI::Option* params = runCommand->add_option(
        "--job-params", run.jobParams,
        "the job's parameter array as JSON: strings become text, whole numbers 32-bit integers, "
        "other numbers doubles, true/false booleans, null null, arrays nested arrays (at most "
        "64 deep; default [])");
    runCommand->add_option("--job-params-file", run.jobParamsFile, "read that JSON from a file")
        ->check(kReadableFile)
        ->excludes(params);
    runCommand->add_flag("--again", run.order.Again,
                         "run even though a run with these ids committed before");
    runCommand->add_flag("--dry-run", run.order.DryRun,
                         "run to the end and roll everything back: only the history row stays, "
                         "nothing is handed to approval; prints the receipts the run would create "
                         "(numbers provisional); the log goes to the log folder's dry-run folder");
    runCommand->footer(kRunStatuses);

    RunOptions resume;
    CLI::App* resumeCommand = app.add_subcommand(
        "resume", "Finish the run with these ids that committed but whose approval did not finish: "
                  "hand the receipts it created that are still unapproved to the approval service "
                  "and record the run as done.  It never receives again; its log goes to the log "
                  "folder's resume folder.");
    AddRunOptions(*resumeCommand, resume);
    resumeCommand->add_flag("--dry-run", resume.order.DryRun,
                            "list the receipts that resume would hand to approval (those of the "
                            "run still unapproved) and change nothing: no approval, no history, "
                            "no log");
    resumeCommand->footer(
        "Exit status: 0 the receipts were handed to approval and the run is done; 1 the "
        "approval refused a receipt (the run stays approving) or recorded other messages; 2 "
        "usage error; 3 an error (printed on standard error), or the history cannot be read; 4 "
        "nothing to finish (no such run, its approvals finished, or it has not ended).");

    HistoryOptions history;
    CLI::App* historyCommand = app.add_subcommand(
        "history", "List the runs recorded in the company database's run history, newest first.  "
                   "The database is --database, else the one the company table CMSCO names for "
                   "the company, else the company id.");
    historyCommand->add_option("--company", history.ids.CompanyID, "company id")->required();
    historyCommand->add_option("--database", history.database, "company database name");
    historyCommand->add_option("--batch", history.ids.BatchID, "only runs of this batch id");
    historyCommand->add_option("--queue", history.ids.QueueID, "only runs of this queue id");
    historyCommand->add_option("--run", history.ids.RunID, "only runs of this run id");
    historyCommand->add_option("--last", history.last, "the N newest runs only")
        ->check(WholeNumber(1, 1000000));
    historyCommand
        ->add_option("--registry", history.registry, "registry file (sets VANTOR_REGISTRY)")
        ->check(kReadableRegistry);
    historyCommand
        ->add_option("--state", history.state,
                     "only runs in this state: started, committed, approving, done, rolled back, "
                     "failed or abandoned")
        ->check(CLI::Validator(
            [](std::string& state) -> std::string {
                for (const char* known :
                     {run_state::kStarted, run_state::kCommitted, run_state::kApproving,
                      run_state::kDone, run_state::kRolledBack, run_state::kFailed,
                      run_state::kAbandoned})
                    if (state == known)
                        return {};
                return "must be one of started, committed, approving, done, \"rolled back\", "
                       "failed, abandoned";
            },
            ""))
        ->type_name("STATE");
    historyCommand->add_flag("--wide", history.wide,
                             "every column (end, commits, rollbacks, host and process, log) "
                             "instead of a table for 80 columns");
    historyCommand->add_flag("--json", history.json, "one JSON object per line instead of a table");
    AddUtcFlag(*historyCommand, history.utc);
    historyCommand->footer("Exit status: 0 listed; 2 usage error or an unknown company; 3 the "
                           "history cannot be read.");

    AbandonOptions abandon;
    CLI::App* abandonCommand = app.add_subcommand(
        "abandon", "End the run with these ids that committed but whose approval did not finish, "
                   "without finishing it: the history records it as abandoned, with the reason, "
                   "and its ids count as ended (resume finds nothing to finish; running them "
                   "again needs --again).  Nothing else is changed.");
    AddRecordedRunOptions(*abandonCommand, abandon);
    abandonCommand->add_option("--reason", abandon.reason, "why, recorded in the history")
        ->required();
    abandonCommand->add_option("--user", abandon.user, "who (default: the login name)");
    abandonCommand->add_flag("--json", abandon.json, "print one JSON object instead of text");
    abandonCommand->footer("Exit status: 0 abandoned; 2 usage error; 3 the history cannot be "
                           "read; 4 nothing to abandon (no such run, its approvals finished, or "
                           "it has not ended).");

    ReportOptions report;
    CLI::App* reportCommand = app.add_subcommand(
        "report", "Show a run from the run history as a person checking it reads it: its state, "
                  "times, user, counts, one row per receipt (type, number, supplier, currency, "
                  "lines, amount, tax, sent to approval, approved), the refused receipt numbers "
                  "and the result text; the newest real run with the ids unless --attempt says "
                  "which.  With --html, one self-contained page linking to the trace log.");
    AddRecordedRunOptions(*reportCommand, report);
    reportCommand->add_option("--attempt", report.attempt, "that attempt, not the newest")
        ->check(WholeNumber(1, std::numeric_limits<long long>::max()));
    reportCommand
        ->add_option("--html", report.html, "write the report as an HTML page to FILE instead")
        ->type_name("FILE");
    reportCommand->add_flag("--json", report.json,
                            "print the run as one JSON object (the shape history prints)");
    reportCommand->footer("Exit status: 0 shown; 2 usage error; 3 the history or the file cannot "
                          "be read or written; 4 no such run.");

    LoadOptions load;
    CLI::App* loadCommand = app.add_subcommand(
        "load-library",
        "Find, update and load a work library as a job does: NAME + \"S.so\" in the "
        "work-library folders of the server profile ([WorkDLLPath], else the server folder's "
        "S_PKG); when the machine takes part in upgrades and the file list (FILELIST) publishes a "
        "newer copy, the library is replaced first.  Prints the file loaded and what its "
        "controller reports.");
    loadCommand->add_option("NAME", load.name, "work library name")->required();
    loadCommand->add_option("--company", load.company, "company id")->required();
    loadCommand->add_option("--database", load.database, "company database name")->required();
    loadCommand->add_option("--registry", load.registry, "registry file (sets VANTOR_REGISTRY)")
        ->check(kReadableRegistry);
    loadCommand->add_flag("--json", load.json, "print one JSON object instead of text");
    loadCommand->footer("Exit status: 0 loaded; 2 usage error; 3 an error (printed); 4 no usable "
                        "library.");

    bool scrambleJson = false;
    CLI::App* scrambleCommand = app.add_subcommand(
        "scramble-password",
        "Read one line from standard input (without its line ending) and print the scrambled "
        "form to store under \"XXXXXX\" or \"TempPassword\" in VantorS.ini.  An empty line gives "
        "the form of an empty password.  At a terminal it asks twice, showing nothing of what "
        "is typed.");
    scrambleCommand->add_flag("--json", scrambleJson, "print one JSON object instead of text");
    scrambleCommand->footer("Exit status: 0 printed; 2 usage error, no password typed, or the two "
                            "typed differ.");

    TQueueCommandLine queueLine;
    AddQueueCommands(app, queueLine);
    TConsoleCommandLine consoleLine;
    AddConsoleCommands(app, consoleLine);

    const bool json = AsksForJson(argc, argv);
    try {
        Utf8CommandLine line;
        if (const std::string problem = ToUtf8CommandLine(argc, argv, line); !problem.empty())
            throw UsageError(problem);
        HelpCommand(app, line);
        NamePlaceholders(app);
        VersionOnEveryCommand(app);
        UseTerminalFormatter(app);
        argc = line.Count();
        argv = line.Values();
        if (AsksForBashCompletion(argc, argv)) {
            std::cout << BashCompletion(app);
            return kExitClean;
        }
        if (const std::string problem = CommandLineProblem(app, argc, argv); !problem.empty())
            throw UsageError(problem);
        try {
            app.parse(argc, argv);
        } catch (const CLI::CallForHelp&) {
            std::cout << HelpOf(app);
            return kExitClean;
        } catch (const CLI::CallForVersion&) {
            std::cout << app.version() << "\n";
            return kExitClean;
        } catch (const CLI::ParseError& e) {
            throw UsageError(UsageProblem(app, e, argc, argv));
        }
        if (runCommand->parsed())
            return Run(run);
        if (resumeCommand->parsed())
            return Resume(resume);
        if (historyCommand->parsed())
            return History(history);
        if (abandonCommand->parsed())
            return Abandon(abandon);
        if (reportCommand->parsed())
            return Report(report);
        if (loadCommand->parsed())
            return LoadLibrary(load);
        if (scrambleCommand->parsed())
            return ScramblePassword(scrambleJson);
        if (const int status = RunQueueCommand(queueLine); status >= 0)
            return status;
        if (const int status = RunConsoleCommand(consoleLine); status >= 0)
            return status;
        throw UsageError("no command");
    } catch (const UsageError& e) {
        if (json)
            std::cout << ErrorJson("usage", e.what()) << "\n";
        PrintUsageError(std::cerr, app, e.what());
        return kExitUsage;
    } catch (const NotHereError& e) {
        if (json)
            std::cout << ErrorJson("usage", e.what()) << "\n";
        std::cerr << "vantor-batch: " << e.what() << "\n";
        return kExitUsage;
    } catch (const ENotHere& e) {
        if (json)
            std::cout << ErrorJson("usage", e.what()) << "\n";
        std::cerr << "vantor-batch: " << e.what() << "\n";
        return kExitUsage;
    } catch (const RefusedError& e) {
        if (json)
            std::cout << ErrorJson("refused", e.what()) << "\n";
        std::cerr << "vantor-batch: " << e.what() << "\n";
        return kExitRefused;
    } catch (const std::exception& e) {
        if (json)
            std::cout << ErrorJson("failed", e.what()) << "\n";
        std::cerr << "vantor-batch: " << e.what() << "\n";
        return kExitRaised;
    }
}
