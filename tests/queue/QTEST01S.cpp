// A job module for the worker tests: what it does is named by the run id.
//   "crash..."   the module dies of a segmentation fault in its transaction
//   "sleepN..."  it writes a row of table QTEST (the run id) in its
//                transaction and then takes N seconds before committing
//   "raise..."   it raises an error to its host before any transaction
//   anything else: it ends at once without writing anything
#include "batch/BaseBatchSD.h"
#include "host/DLLSvrFunc.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace vantor {
namespace {

class TdmQTest : public TdmBatch {
public:
    void InitBatch() override {
        TdmBatch::InitBatch();
        SetBatchID("QTEST01");
    }
    void SetupBatch() override {
        TdmBatch::SetupBatch();
        RecordLoopMode = false;
        // QTEST has no audit columns.
        StampRecords = false;
    }
    void ExecuteBatch() override {
        if (RunID.rfind("raise", 0) == 0)
            throw Exception("the run raised, as its run id asks");
        DoTransaction();
    }
    void ProcessTransaction() override {
        if (RunID.rfind("crash", 0) == 0) {
            // Dies of the signal, as a crash does: AddressSanitizer's
            // handler would otherwise report it and exit with status 1.
            std::signal(SIGSEGV, SIG_DFL);
            std::raise(SIGSEGV);
        }
        if (RunID.rfind("sleep", 0) != 0)
            return;
        try {
            PrepareSQL(qryTemp,
                       "INSERT INTO " + ConnectionName + "..QTEST (RUN_ID) VALUES (:RUN_ID)");
            ExecSQLWithParams(qryTemp, Variant::ArrayOf({Variant(RunID)}));
        } catch (const std::exception& e) {
            AddLog(e.what());
            throw;
        }
        const int seconds = std::atoi(RunID.c_str() + 5);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
};

std::unique_ptr<TBatchJob> CreateQTest() {
    return std::make_unique<TdmQTest>();
}

const bool registered = (dmBatchClass = &CreateQTest, true);

} // namespace
} // namespace vantor
