// The controller contract between a batch module and its host.  The host
// loads the module, calls its exported GetSvrController, and drives the
// batch through the five operations below, in this virtual-table order.
#pragma once

#include "platform/Variant.h"

#include <string>

namespace vantor {

class TDLLBaseSvrController {
public:
    virtual void Initialize() = 0;
    virtual std::u16string GetResultCodes() = 0;
    virtual std::u16string GetResultText() = 0;
    // request: one Variant holding the request array (taken by value).
    virtual void Execute(Variant request) = 0;
    virtual void ReleaseBatch() = 0;
    virtual ~TDLLBaseSvrController() = default;
};

// The module's exported entry: returns a new controller owned by the caller.
// Raises when no controller class is registered.
using GetSvrControllerEntry = TDLLBaseSvrController* (*)();

} // namespace vantor
