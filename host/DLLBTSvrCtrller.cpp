#include "DLLBTSvrCtrller.h"

#include "DLLSvrFunc.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace vantor {

namespace {

// Result texts cross the boundary as UTF-16.  A byte that is not UTF-8 (from
// a database value, say) becomes U+FFFD on its own; the rest of the text
// keeps its characters.
std::u16string ToWide(const std::string& text) {
    return Utf8ToUtf16(ReplaceInvalidUtf8(text));
}

std::unique_ptr<TDLLBaseSvrController> CreateBTSvrController() {
    return std::make_unique<TDLLBTSvrCtrller>();
}

// The unit's initialisation: runs when the module is loaded.
const bool registeredAtLoad = (RegisterBTSvrController(), true);

} // namespace

void RegisterBTSvrController() {
    DLLSvrControllerClass = &CreateBTSvrController;
}

TDLLBTSvrCtrller::~TDLLBTSvrCtrller() {
    ReleaseBatch();
}

std::u16string TDLLBTSvrCtrller::GetResultCodes() {
    return BatchModule ? ToWide(BatchModule->JobResultCodes()) : u"-1";
}

std::u16string TDLLBTSvrCtrller::GetResultText() {
    return BatchModule ? ToWide(BatchModule->JobResultText()) : u"Com Does not Execute!";
}

void TDLLBTSvrCtrller::Execute(Variant request) {
    if (!BatchModule) {
        if (!dmBatchClass)
            throw Exception("QVR DLL Internal Error :\rNot Assign \"dmBatchClass\" varible");
        BatchModule = dmBatchClass();
    }
    BatchModule->RunBatch(request);
}

void TDLLBTSvrCtrller::ReleaseBatch() {
    if (BatchModule && !releasing_) {
        releasing_ = true;
        try {
            BatchModule.reset();
        } catch (...) {
        }
        releasing_ = false;
    }
    BatchModule.reset();
}

} // namespace vantor
