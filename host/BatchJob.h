// What the batch controller drives: the job's data module, as the module
// registers it in dmBatchClass.  The framework's TdmBatch is one; the host
// boundary knows only this much of it.
#pragma once

#include "platform/Variant.h"

#include <string>

namespace vantor {

class TBatchJob {
public:
    virtual ~TBatchJob() = default;
    // Runs the job for one request (the request array; see TdmBatch).
    virtual void RunBatch(const Variant& request) = 0;
    // The result texts of the last run.
    virtual const std::string& JobResultCodes() const = 0;
    virtual const std::string& JobResultText() const = 0;
};

} // namespace vantor
