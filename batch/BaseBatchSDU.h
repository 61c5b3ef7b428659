// Types shared by the batch framework and its jobs: the service set and the
// sub-server handle.
#pragma once

#include "host/DLLBaseSvrCtrller.h"
#include "platform/DynamicLibrary.h"

#include <cstdint>
#include <memory>

namespace vantor {

// Services that StartServices starts (bit values 1, 2, 4, 8).
enum TService : std::uint8_t {
    svCounter = 1,
    svSettings = 2,
    svValidator = 4,
    svTransManager = 8,
};
using TServices = std::uint8_t;

// A batch module loaded by a job: the library and the controller its
// GetSvrController returned.  The controller goes before the library.
class TBTSvr {
public:
    TBTSvr(DynamicLibrary handle, std::unique_ptr<TDLLBaseSvrController> controller)
        : Handle(std::move(handle)), Controller(std::move(controller)) {}
    ~TBTSvr() { Controller.reset(); }
    TBTSvr(const TBTSvr&) = delete;
    TBTSvr& operator=(const TBTSvr&) = delete;

    DynamicLibrary Handle;
    std::unique_ptr<TDLLBaseSvrController> Controller;
};

} // namespace vantor
