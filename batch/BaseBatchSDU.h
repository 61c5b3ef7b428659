// Types shared by the batch framework and its jobs: the service set and the
// sub-server handle.
#pragma once

#include "host/DLLBaseSvrCtrller.h"
#include "platform/DynamicLibrary.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/Variant.h"
#include "support/Utils.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace vantor {

// Services that StartServices starts (bit values 1, 2, 4, 8).
enum TService : std::uint8_t {
    svCounter = 1,
    svSettings = 2,
    svValidator = 4,
    svTransManager = 8,
};
using TServices = std::uint8_t;

// Text for an automation argument: services take wide text.
inline Variant WideText(const std::string& text) {
    return Variant(Utf8ToUtf16(text));
}

// Text that goes between apostrophes in a statement: inner apostrophes are
// doubled so that the value can neither end the literal nor change the text.
inline std::string QuotedText(const std::string& value) {
    return ReplaceText(value, "'", "''", /*trim=*/false);
}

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
