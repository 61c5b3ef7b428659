// The batch controller: creates the registered job data module on first
// use, runs it for each request and hands back its result texts.
#pragma once

#include "host/BatchJob.h"
#include "host/DLLBaseSvrCtrller.h"

#include <memory>

namespace vantor {

class TDLLBTSvrCtrller : public TDLLBaseSvrController {
public:
    TDLLBTSvrCtrller() = default;
    ~TDLLBTSvrCtrller() override;

    void Initialize() override {}
    std::u16string GetResultCodes() override;
    std::u16string GetResultText() override;
    void Execute(Variant request) override;
    void ReleaseBatch() override;

    std::unique_ptr<TBatchJob> BatchModule;

private:
    bool releasing_ = false;
};

// Registers TDLLBTSvrCtrller as the module's controller class (done when the
// module loads; callable again for tests).
void RegisterBTSvrController();

} // namespace vantor
