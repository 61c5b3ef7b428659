// The module VIRI01S: its load step registers the purchase-receipt job as
// the data-module class the controller creates.
#include "VIRI01SD.h"
#include "host/DLLSvrFunc.h"

namespace {

std::unique_ptr<vantor::TBatchJob> CreateVIRI01() {
    return std::make_unique<vantor::TdmVIRI01>();
}

const bool registered = (vantor::dmBatchClass = &CreateVIRI01, true);

} // namespace
