// Batch modules as the host loads them: the module file of a batch id in
// the module folder, whether it can be loaded, and the run of a request
// through the controller the module exports.
#pragma once

#include "HostedRun.h"
#include "platform/Errors.h"

#include <string>

namespace vantor {

// The batch id names no module the folder holds (not a plain name, no such
// file, a file that leads out of the folder).
class EModuleRefused : public Exception {
public:
    using Exception::Exception;
};

// The module file of batchId ("BATCHID" + "S.so") in the module folder
// (modules; empty: the installation's), checked before anything of it
// runs: loading a library runs its code, so nothing else may be reached
// through a batch id.  Raises EModuleRefused.
std::string BatchModuleFile(const std::string& modules, const std::string& batchId);

// Why the module of batchId cannot be loaded from the module folder (empty:
// it can); an empty batch id asks only whether the folder is there.  A batch
// id that names no module at all is the run's own refusal, not this.
// stayLoaded: for the process that runs it next (its load is then only a
// look-up), not for a worker that only asks.
std::string ModuleProblem(const std::string& modules, const std::string& batchId, bool stayLoaded);

// Loads the module file and hands it the request through its controller.
TRunExecutor ModuleExecutor(const std::string& file);

} // namespace vantor
