// A sample work library for the file auto-update demonstration: a module
// with the batch modules' export whose controller says which version it is.
// The demo installs version 1 and publishes version 2.
#include "host/DLLBaseSvrCtrller.h"

#ifndef SAMPLE_VERSION
#define SAMPLE_VERSION 1
#endif

namespace {

class SampleController : public vantor::TDLLBaseSvrController {
public:
    void Initialize() override {}
    std::u16string GetResultCodes() override { return u"E;-1; "; }
    std::u16string GetResultText() override {
        return SAMPLE_VERSION == 1 ? u"Sample work library, version 1"
                                   : u"Sample work library, version 2";
    }
    void Execute(vantor::Variant) override {}
    void ReleaseBatch() override {}
};

} // namespace

extern "C" vantor::TDLLBaseSvrController* GetSvrController() {
    return new SampleController();
}
