// vantor-batch's commands of the run queue: submit, worker, queue (and
// queue prune), cancel (and worker-run, which a worker starts for each run).  They parse their
// options here and leave the work to the queue's own units.
#pragma once

#include "queue/Worker.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace vantor {

struct TQueueCommandLine {
    CLI::App* Submit = nullptr;
    CLI::App* Worker = nullptr;
    CLI::App* WorkerRun = nullptr;
    CLI::App* Queue = nullptr;
    CLI::App* Cancel = nullptr;

    std::string BatchID;
    TSubmitOrder Order;
    std::string JobParams;
    std::string JobParamsFile;
    std::string NotBefore;
    std::string Registry;
    std::string Modules;
    bool Json = false;
    // Times shown in UTC rather than this machine's zone.
    bool Utc = false;

    TWorkerOptions WorkerOptions;
    CLI::Option* WorkerCompanyLimit = nullptr;
    // queue limit K: the company's run limit for every worker (-1: only
    // show the one in force).
    int LimitRuns = -1;
    TEntryOrder Entry;

    std::string Company;
    int Recent = 10;
    double Watch = -1;
    // queue prune: entries that ended more than this many days ago.
    std::string QueueAction;
    double OlderThanDays = -1;
    // queue prune --dry-run: count, remove nothing.
    bool DryRun = false;
    // queue --html: the page's file.
    std::string Html;
    std::string EntryID;
};

// The host's pieces the commands need: the registry named on the command
// line put in place, the run services for a module folder, and the job
// parameters' text read as the run command reads it.

void AddQueueCommands(CLI::App& app, TQueueCommandLine& line);
// The exit status of the queue command given; -1 when none was.
int RunQueueCommand(TQueueCommandLine& line);

} // namespace vantor
