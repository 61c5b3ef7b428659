// A batch module for tests: batch id "TESTJOB" (file TESTJOBS.so).  Its job
// walks CMSMF of the company database in record-loop mode and copies each
// row into PURTG; a row whose MF002 is "raise" fails and is rolled back.
#include "batch/BaseBatchSD.h"
#include "host/DLLSvrFunc.h"
#include "platform/Errors.h"

namespace {

using namespace vantor;

class TdmTestJob : public TdmBatch {
public:
    TQvADOQuery qryInsert{&dbBatch, "qryInsert"};
    TdmTestJob() { RegisterQuery(qryInsert); }

    void InitBatch() override {
        TdmBatch::InitBatch();
        SetBatchID("TESTJOB");
        ProgramID = "PTEST";
    }
    void SetupBatch() override {
        TdmBatch::SetupBatch();
        PrepareSQL(qryMain, "SELECT MF001, MF002 FROM $$CMSMF ORDER BY MF001");
        PrepareSQL(qryInsert, "INSERT INTO $$PURTG (TG001, TG002) VALUES (:TG001, :TG002)");
    }
    void ProcessOneBatch() override {
        const std::string what = qryMain.FieldByName("MF002").AsString();
        ExecSQLWithParams(qryInsert,
                          Variant::ArrayOf({qryMain.FieldByName("MF001").AsString(), RunID}));
        if (what == "raise")
            throw Exception("row failed");
    }
};

std::unique_ptr<TBatchJob> CreateTestJob() {
    return std::make_unique<TdmTestJob>();
}

// The module's load step.
const bool registered = (dmBatchClass = &CreateTestJob, true);

} // namespace
