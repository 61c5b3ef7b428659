// vantor-batch: the command-line host that runs batch jobs.
//
//   vantor-batch run BATCHID --queue ID --company ID --user ID --database NAME ...
//   vantor-batch load-library NAME --company ID --database NAME [--registry FILE]
//   vantor-batch scramble-password
//
// "run" loads the module BATCHID + "S" from the module folder, hands it one
// request and prints the result codes and the result text.
#include "JobParams.h"
#include "batch/BaseBatchSD.h"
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

const char* const kUsage =
    "Usage: vantor-batch COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  run BATCHID ...       Run a batch job (see vantor-batch run --help).\n"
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
    "                        [--registry FILE] [--modules DIR] [--json]\n"
    "\n"
    "Loads the module BATCHID + \"S.so\" from the module folder, runs it once with the\n"
    "request [queue, company, user, job parameters, database, run] and prints the\n"
    "result codes and the result text.\n"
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
    "  --registry FILE       registry file for this run (sets VANTOR_REGISTRY)\n"
    "  --modules DIR         module folder (default: the installed module folder)\n"
    "  --json                print one JSON object with resultCodes, resultText and,\n"
    "                        when the run raised, error\n"
    "\n"
    "Exit status: 0 the run completed and recorded only its closing summary;\n"
    "1 it completed with other messages or rollbacks; 2 usage error; 3 the run\n"
    "raised an error (printed on standard error).\n";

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

int Run(int argc, char** argv) {
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const std::string& a : args)
        if (a == "--help" || a == "-h") {
            std::cout << kRunUsage;
            return kExitClean;
        }
    std::string batchId;
    std::map<std::string, std::string> options;
    bool json = false;
    const std::vector<std::string> valued = {
        "--queue",    "--company",         "--user",   "--database", "--run", "--job-params",
        "--registry", "--job-params-file", "--modules"};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") {
            json = true;
        } else if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
            if (i + 1 >= args.size())
                throw UsageError(a + " needs a value");
            options[a] = args[++i];
        } else if (StartsWith(a, "--")) {
            throw UsageError("unknown option " + a);
        } else if (batchId.empty()) {
            batchId = a;
        } else {
            throw UsageError("unexpected argument " + a);
        }
    }
    if (batchId.empty())
        throw UsageError("BATCHID is missing");
    for (const char* required : {"--queue", "--company", "--user", "--database"})
        if (!options.count(required))
            throw UsageError(std::string(required) + " is missing");
    if (options.count("--job-params") && options.count("--job-params-file"))
        throw UsageError("give --job-params or --job-params-file, not both");
    Variant jobParams = Variant::ArrayOf({});
    try {
        if (options.count("--job-params"))
            jobParams = ParseJobParams(options["--job-params"]);
        else if (options.count("--job-params-file"))
            jobParams = ParseJobParams(ReadWholeFile(options["--job-params-file"]));
    } catch (const EConvertError& e) {
        throw UsageError(e.what());
    }
    if (options.count("--registry"))
        ::setenv("VANTOR_REGISTRY", options["--registry"].c_str(), 1);

    // The batch id only names a module in the module folder: loading a
    // library runs its code, so nothing else may be reached through it.
    if (!IsPlainName(batchId))
        throw UsageError("BATCHID \"" + ReplaceInvalidUtf8(batchId) +
                         "\" is not a plain name (letters, digits and _ only)");
    const std::string folder =
        options.count("--modules") ? options["--modules"] : DefaultModuleFolder();
    const std::string file = IncludeTrailingPathDelimiter(folder) + ModuleFileName(batchId + "S");
    if (!FileExists(file))
        throw UsageError("no module " + file);
    if (!IsInsideFolder(file, folder))
        throw UsageError("module " + file + " leads out of the module folder " + folder);
    DynamicLibrary module(file);
    if (!module.IsLoaded())
        throw UsageError("cannot load " + file + ": " + module.Error());
    auto entry = reinterpret_cast<GetSvrControllerEntry>(module.Symbol("GetSvrController"));
    if (!entry)
        throw UsageError(file + " exports no GetSvrController");

    std::string error;
    std::string codes, text;
    {
        std::unique_ptr<TDLLBaseSvrController> controller(entry());
        controller->Initialize();
        const Variant request =
            Variant::ArrayOf({options["--queue"], options["--company"], options["--user"],
                              jobParams, options["--database"], options["--run"]});
        try {
            controller->Execute(request);
        } catch (const std::exception& e) {
            error = e.what();
        }
        codes = Utf16ToUtf8(controller->GetResultCodes());
        text = Utf16ToUtf8(controller->GetResultText());
        controller.reset(); // before the module is unloaded
    }

    if (json) {
        std::cout << "{\"resultCodes\": " << JsonString(codes)
                  << ", \"resultText\": " << JsonString(text);
        if (!error.empty())
            std::cout << ", \"error\": " << JsonString(error);
        std::cout << "}\n";
    } else {
        std::cout << "Result codes: " << codes << "\nResult text:  " << text << "\n";
    }
    if (!error.empty()) {
        std::cerr << "vantor-batch: " << batchId << " raised: " << error << "\n";
        return kExitRaised;
    }
    return CleanRun(codes, text) ? kExitClean : kExitMessages;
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
        if (command == "load-library")
            return LoadLibrary(argc, argv);
        throw UsageError("unknown command \"" + command + "\"");
    } catch (const UsageError& e) {
        std::cerr << "vantor-batch: " << e.what() << "\n\n"
                  << (command == "run"            ? kRunUsage
                      : command == "load-library" ? kLoadUsage
                                                  : kUsage);
        return kExitUsage;
    } catch (const std::exception& e) {
        std::cerr << "vantor-batch: " << e.what() << "\n";
        return kExitRaised;
    }
}
