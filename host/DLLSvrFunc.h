// The module's two class registrations and its exported entry.
//
// DLLSvrControllerClass names the controller GetSvrController creates (set
// to TDLLBTSvrCtrller when the module loads); dmBatchClass names the job
// data module that the controller's first Execute creates (set by the job's
// module load step).  Both start empty.
#pragma once

#include "host/BatchJob.h"
#include "host/DLLBaseSvrCtrller.h"

#include <memory>

namespace vantor {

using ControllerClass = std::unique_ptr<TDLLBaseSvrController> (*)();
using BatchModuleClass = std::unique_ptr<TBatchJob> (*)();

extern ControllerClass DLLSvrControllerClass;
extern BatchModuleClass dmBatchClass;

} // namespace vantor

// Returns a new controller owned by the caller; raises when no controller
// class is registered.
extern "C" vantor::TDLLBaseSvrController* GetSvrController();
