// vantor-batch: the command-line host that runs batch jobs.
//
//   vantor-batch run BATCHID --queue ID --company ID --user ID --database NAME ...
//   vantor-batch resume BATCHID --queue ID --company ID --user ID --database NAME ...
//   vantor-batch history --company ID ...
//   vantor-batch load-library NAME --company ID --database NAME [--registry FILE]
//   vantor-batch scramble-password
//
// "run" loads the module BATCHID + "S" from the module folder, hands it one
// request and prints the result codes and the result text.
#include "JobParams.h"
#include "RunOutput.h"
#include "batch/BaseBatchSD.h"
#include "batch/RunHistory.h"
#include "host/DLLBaseSvrCtrller.h"
#include "platform/DynamicLibrary.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/Password.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vantor;

constexpr int kExitClean = 0;
constexpr int kExitMessages = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRaised = 3;
constexpr int kExitRefused = 4;

const char* const kUsage =
    "Usage: vantor-batch COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  run BATCHID ...       Run a batch job (see vantor-batch run --help).\n"
    "  resume BATCHID ...    Finish the approvals of a run that was stopped after its\n"
    "                        commit (see vantor-batch resume --help).\n"
    "  history ...           List the runs of a company (see vantor-batch history\n"
    "                        --help).\n"
    "  load-library NAME ... Find, update and load a work library as a job does\n"
    "                        (see vantor-batch load-library --help).\n"
    "  scramble-password     Read a password from standard input and print its\n"
    "                        scrambled form for the server profile file.\n"
    "\n"
    "Options:\n"
    "  -h, --help            Show this help.\n";

const char* const kRunUsage =
    "Usage: vantor-batch run BATCHID --queue ID --company ID --user ID --database NAME\n"
    "                        [--run ID] [--job-params JSON | --job-params-file FILE]\n"
    "                        [--again] [--dry-run] [--registry FILE] [--modules DIR] [--json]\n"
    "\n"
    "Loads the module BATCHID + \"S.so\" from the module folder, runs it once with the\n"
    "request [queue, company, user, job parameters, database, run] and prints the\n"
    "result codes and the result text.  Every run is recorded in the run history of\n"
    "the company database (table BATCH_RUNS, made when missing; see vantor-batch\n"
    "history).  A run whose batch, company, queue and run ids already committed is\n"
    "not run again, and two runs with the same ids never run at once.\n"
    "\n"
    "  --queue ID            queue id of the run (first part of the log file name)\n"
    "  --company ID          company id\n"
    "  --user ID             user id\n"
    "  --database NAME       company database name\n"
    "  --run ID              run id (second part of the log file name; default empty)\n"
    "  --job-params JSON     the job's parameter array as JSON: strings become text,\n"
    "                        whole numbers 32-bit integers, other numbers doubles,\n"
    "                        true/false booleans, null null, arrays nested arrays\n"
    "                        (default [])\n"
    "  --job-params-file F   read that JSON from a file\n"
    "  --again               run even though a run with these ids committed before\n"
    "  --dry-run             run to the end and roll everything back: nothing stays\n"
    "                        but the history row, nothing is handed to approval; prints\n"
    "                        the receipts the run would create (numbers provisional);\n"
    "                        the log goes to the log folder's dry-run folder\n"
    "  --registry FILE       registry file for this run (sets VANTOR_REGISTRY)\n"
    "  --modules DIR         module folder (default: the installed module folder)\n"
    "  --json                print one JSON object: resultCodes, resultText, state,\n"
    "                        attempt, commits, rollbacks, receipts, logFile, seconds\n"
    "                        and, when the run raised, error; for a refused run\n"
    "                        refused, reason and earlierRun; usage errors as usageError\n"
    "\n"
    "Exit status: 0 the run completed and recorded only its closing summary;\n"
    "1 it completed with other messages or rollbacks; 2 usage error; 3 the run\n"
    "raised an error (printed on standard error); 4 not run: a run with the same\n"
    "ids committed before (use --again, or vantor-batch resume when its approval did\n"
    "not finish) or has not ended.\n";

const char* const kResumeUsage =
    "Usage: vantor-batch resume BATCHID --queue ID --company ID --user ID --database NAME\n"
    "                        [--run ID] [--registry FILE] [--modules DIR] [--json]\n"
    "\n"
    "Finishes the run with these ids that committed but whose approval did not finish\n"
    "(it was killed between its commit and the end of its approvals): hands the\n"
    "receipts it created that are still unapproved to the approval service and\n"
    "records the run as done.  It never receives again.  Its log goes to the log\n"
    "folder's resume folder.\n"
    "\n"
    "Exit status as for run; 4 when there is nothing to finish (no such run, its\n"
    "approvals finished, or it has not ended).\n";

const char* const kHistoryUsage =
    "Usage: vantor-batch history --company ID [--database NAME] [--batch ID] [--queue ID]\n"
    "                        [--run ID] [--last N] [--registry FILE] [--json]\n"
    "\n"
    "Lists the runs recorded in the company database's run history, newest first:\n"
    "start and end, ids, attempt, state (started, committed, rolled back, failed,\n"
    "approving, done), commits, rollbacks, receipts created, user, host and process,\n"
    "log file.  The database is --database, else the one the company table CMSCO\n"
    "names for the company, else the company id.\n"
    "\n"
    "  --last N              the N newest runs only\n"
    "  --json                one JSON object per line instead of a table\n"
    "\n"
    "Exit status: 0 listed; 2 usage error; 3 the history cannot be read.\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string DefaultModuleFolder() {
    const std::string installed = ExecutableFolder() + "../lib/vantor/modules";
    if (DirectoryExists(installed))
        return installed;
#ifdef VANTOR_BUILD_MODULE_DIR
    return VANTOR_BUILD_MODULE_DIR;
#else
    return installed;
#endif
}

// The file, with every link resolved, lies inside the folder.
bool IsInsideFolder(const std::string& file, const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path realFile = std::filesystem::canonical(file, ec);
    if (ec)
        return false;
    const std::filesystem::path realFolder = std::filesystem::canonical(folder, ec);
    if (ec)
        return false;
    return realFile.parent_path() == realFolder;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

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

// The options of a command: flags, valued options and one positional
// argument; "--help" prints the usage.
struct CommandLine {
    std::string positional;
    std::map<std::string, std::string> values;
    std::vector<std::string> flags;
    bool help = false;
    bool Has(const std::string& flag) const {
        return std::find(flags.begin(), flags.end(), flag) != flags.end();
    }
};

CommandLine ParseCommand(int argc, char** argv, const std::vector<std::string>& valued,
                         const std::vector<std::string>& flags, bool positional) {
    CommandLine line;
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const std::string& a : args)
        if (a == "--help" || a == "-h")
            line.help = true;
    if (line.help)
        return line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (std::find(flags.begin(), flags.end(), a) != flags.end()) {
            line.flags.push_back(a);
        } else if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
            if (i + 1 >= args.size())
                throw UsageError(a + " needs a value");
            line.values[a] = args[++i];
        } else if (StartsWith(a, "--")) {
            throw UsageError("unknown option " + a);
        } else if (positional && line.positional.empty()) {
            line.positional = a;
        } else {
            throw UsageError("unexpected argument " + a);
        }
    }
    if (line.values.count("--registry"))
        ::setenv("VANTOR_REGISTRY", line.values["--registry"].c_str(), 1);
    return line;
}

// The module file of a batch: a plain name in the module folder, checked
// before anything runs.
std::string ModuleFile(const std::string& batchId, const CommandLine& line) {
    // The batch id only names a module in the module folder: loading a
    // library runs its code, so nothing else may be reached through it.
    if (!IsPlainName(batchId))
        throw UsageError("BATCHID \"" + ReplaceInvalidUtf8(batchId) +
                         "\" is not a plain name (letters, digits and _ only)");
    const std::string folder =
        line.values.count("--modules") ? line.values.at("--modules") : DefaultModuleFolder();
    const std::string file = IncludeTrailingPathDelimiter(folder) + ModuleFileName(batchId + "S");
    if (!FileExists(file))
        throw UsageError("no module " + file);
    if (!IsInsideFolder(file, folder))
        throw UsageError("module " + file + " leads out of the module folder " + folder);
    return file;
}

// Loads the module and hands it the request through its controller.
TRunExecutor ModuleExecutor(const std::string& file) {
    return
        [file](const Variant& request, std::string& codes, std::string& text, std::string& error) {
            DynamicLibrary module(file);
            if (!module.IsLoaded()) {
                error = "cannot load " + file + ": " + module.Error();
                return;
            }
            auto entry = reinterpret_cast<GetSvrControllerEntry>(module.Symbol("GetSvrController"));
            if (!entry) {
                error = file + " exports no GetSvrController";
                return;
            }
            std::unique_ptr<TDLLBaseSvrController> controller(entry());
            controller->Initialize();
            try {
                controller->Execute(request);
            } catch (const std::exception& e) {
                error = e.what();
            }
            codes = Utf16ToUtf8(controller->GetResultCodes());
            text = Utf16ToUtf8(controller->GetResultText());
            controller.reset(); // before the module is unloaded
        };
}

// Prints a run's outcome and gives the exit status.
int ReportRun(const std::string& batchId, const TRunReport& report, bool dryRun, bool json) {
    if (!report.HistoryProblem.empty() && !report.Refused)
        std::cerr << "vantor-batch: the run history is unavailable (" << report.HistoryProblem
                  << "); the run went on without it\n";
    if (json)
        std::cout << RunReportJson(report, dryRun) << "\n";
    if (report.Refused) {
        std::cerr << "vantor-batch: " << batchId << " not run: " << report.RefusedWhy << "\n";
        return kExitRefused;
    }
    if (!json) {
        if (dryRun && report.Record)
            PrintDocuments(std::cout, report.Documents, true);
        std::cout << "Result codes: " << report.ResultCodes
                  << "\nResult text:  " << report.ResultText << "\n";
        if (report.Record)
            std::cout << "Run:          attempt " << report.Record->Attempt << ", "
                      << report.Record->State << (dryRun ? " (dry run, nothing written)" : "")
                      << ", " << report.Documents.size() << " receipt(s)"
                      << (report.Record->LogFile.empty() ? "" : ", log " + report.Record->LogFile)
                      << "\n";
    }
    if (!report.Error.empty()) {
        std::cerr << "vantor-batch: " << batchId << " raised: " << report.Error << "\n";
        return kExitRaised;
    }
    return CleanRun(report.ResultCodes, report.ResultText) ? kExitClean : kExitMessages;
}

TRunOrder OrderFrom(const std::string& batchId, CommandLine& line) {
    if (batchId.empty())
        throw UsageError("BATCHID is missing");
    for (const char* required : {"--queue", "--company", "--user", "--database"})
        if (!line.values.count(required))
            throw UsageError(std::string(required) + " is missing");
    TRunOrder order;
    order.Ids = {batchId, line.values["--company"], line.values["--queue"], line.values["--run"]};
    order.UserID = line.values["--user"];
    order.Database = line.values["--database"];
    order.JobParams = Variant::ArrayOf({});
    return order;
}

int Run(int argc, char** argv) {
    CommandLine line =
        ParseCommand(argc, argv,
                     {"--queue", "--company", "--user", "--database", "--run", "--job-params",
                      "--registry", "--job-params-file", "--modules"},
                     {"--json", "--again", "--dry-run"}, true);
    if (line.help) {
        std::cout << kRunUsage;
        return kExitClean;
    }
    TRunOrder order = OrderFrom(line.positional, line);
    if (line.values.count("--job-params") && line.values.count("--job-params-file"))
        throw UsageError("give --job-params or --job-params-file, not both");
    try {
        if (line.values.count("--job-params"))
            order.JobParams = ParseJobParams(line.values["--job-params"]);
        else if (line.values.count("--job-params-file"))
            order.JobParams = ParseJobParams(ReadWholeFile(line.values["--job-params-file"]));
    } catch (const EConvertError& e) {
        throw UsageError(e.what());
    }
    order.Again = line.Has("--again");
    order.DryRun = line.Has("--dry-run");
    const std::string file = ModuleFile(line.positional, line);
    const TRunReport report = RunWithHistory(order, ModuleExecutor(file));
    return ReportRun(line.positional, report, order.DryRun, line.Has("--json"));
}

int Resume(int argc, char** argv) {
    CommandLine line = ParseCommand(
        argc, argv,
        {"--queue", "--company", "--user", "--database", "--run", "--registry", "--modules"},
        {"--json"}, true);
    if (line.help) {
        std::cout << kResumeUsage;
        return kExitClean;
    }
    TRunOrder order = OrderFrom(line.positional, line);
    order.Resume = true;
    const std::string file = ModuleFile(line.positional, line);
    const TRunReport report = RunWithHistory(order, ModuleExecutor(file));
    return ReportRun(line.positional, report, false, line.Has("--json"));
}

int History(int argc, char** argv) {
    CommandLine line = ParseCommand(
        argc, argv,
        {"--company", "--database", "--batch", "--queue", "--run", "--last", "--registry"},
        {"--json"}, false);
    if (line.help) {
        std::cout << kHistoryUsage;
        return kExitClean;
    }
    if (!line.values.count("--company"))
        throw UsageError("--company is missing");
    int last = 0;
    if (line.values.count("--last")) {
        std::int64_t n = 0;
        if (!TextToInt(line.values["--last"], n) || n < 1 || n > 1000000)
            throw UsageError("--last needs a number of runs (1 or more)");
        last = static_cast<int>(n);
    }
    TQvADOConnection connection;
    ConnectToServerDatabase(connection);
    const std::string database = line.values.count("--database")
                                     ? line.values["--database"]
                                     : CompanyDatabaseName(connection, line.values["--company"]);
    TRunHistory history(connection, database);
    history.EnsureTables();
    const std::vector<TRunRecord> runs =
        history.List({line.values["--batch"], line.values["--company"], line.values["--queue"],
                      line.values["--run"]},
                     last);
    if (line.Has("--json")) {
        for (const TRunRecord& run : runs)
            std::cout << RunRecordJson(run) << "\n";
    } else {
        PrintHistory(std::cout, runs);
    }
    return kExitClean;
}

const char* const kLoadUsage =
    "Usage: vantor-batch load-library NAME --company ID --database NAME [--registry FILE]\n"
    "\n"
    "Finds the work library NAME + \"S.so\" in the work-library folders of the server\n"
    "profile ([WorkDLLPath], else the server folder's S_PKG), as a job's\n"
    "LoadSubServer does: when the machine takes part in upgrades and the file list\n"
    "(FILELIST) publishes a newer copy, the library is replaced first.  Prints the\n"
    "file loaded and what its controller reports.\n"
    "\n"
    "Exit status: 0 loaded; 1 no usable library; 2 usage error; 3 an error (printed).\n";

int LoadLibrary(int argc, char** argv) {
    std::vector<std::string> args(argv + 2, argv + argc);
    std::string name;
    std::map<std::string, std::string> options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::cout << kLoadUsage;
            return kExitClean;
        }
        if (a == "--company" || a == "--database" || a == "--registry") {
            if (i + 1 >= args.size())
                throw UsageError(a + " needs a value");
            options[a] = args[++i];
        } else if (StartsWith(a, "--")) {
            throw UsageError("unknown option " + a);
        } else if (name.empty()) {
            name = a;
        } else {
            throw UsageError("unexpected argument " + a);
        }
    }
    if (name.empty() || !IsPlainName(name))
        throw UsageError("NAME must be a plain name (letters, digits and _)");
    for (const char* required : {"--company", "--database"})
        if (!options.count(required))
            throw UsageError(std::string(required) + " is missing");
    if (options.count("--registry"))
        ::setenv("VANTOR_REGISTRY", options["--registry"].c_str(), 1);
    TdmBatch batch;
    batch.ConnectionName = options["--database"];
    batch.SetCompanyID(options["--company"]);
    std::unique_ptr<TBTSvr> server;
    if (!batch.LoadSubServer(name, server)) {
        std::cout << name << "S.so: no usable library in";
        for (const std::string& folder : batch.ServiceFolders)
            std::cout << " " << folder;
        std::cout << " (an update that failed is told in the alert file "
                     "Log/Alert_VAZaruDuveNewFileU_<date>.log beside this program)\n";
        return kExitMessages;
    }
    std::cout << "Loaded " << name << "S.so: " << Utf16ToUtf8(server->Controller->GetResultText())
              << "\n";
    server.reset();
    return kExitClean;
}

int ScramblePassword(int argc, char** argv) {
    if (argc > 2 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0)) {
        std::cout << "Usage: vantor-batch scramble-password < password.txt\n\n"
                     "Reads one line from standard input (without its line ending) and prints\n"
                     "the scrambled form to store under \"XXXXXX\" or \"TempPassword\" in\n"
                     "VantorS.ini.  An empty line gives the form of an empty password.\n";
        return kExitClean;
    }
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::cout << EncodeSQLSa(line) << "\n";
    return kExitClean;
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    if (argc < 2) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::cout << kUsage;
        return kExitClean;
    }
    try {
        if (command == "scramble-password")
            return ScramblePassword(argc, argv);
        if (command == "run")
            return Run(argc, argv);
        if (command == "resume")
            return Resume(argc, argv);
        if (command == "history")
            return History(argc, argv);
        if (command == "load-library")
            return LoadLibrary(argc, argv);
        throw UsageError("unknown command \"" + command + "\"");
    } catch (const UsageError& e) {
        if (std::find(argv + 2, argv + argc, std::string("--json")) != argv + argc)
            std::cout << "{\"usageError\": " << JsonString(e.what()) << "}\n";
        std::cerr << "vantor-batch: " << e.what() << "\n\n"
                  << (command == "run"            ? kRunUsage
                      : command == "resume"       ? kResumeUsage
                      : command == "history"      ? kHistoryUsage
                      : command == "load-library" ? kLoadUsage
                                                  : kUsage);
        return kExitUsage;
    } catch (const std::exception& e) {
        std::cerr << "vantor-batch: " << e.what() << "\n";
        return kExitRaised;
    }
}
