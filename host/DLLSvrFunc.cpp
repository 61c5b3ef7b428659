/*
 * Keeps the module's two factory pointers, null from static initialisation so that registrations
 * at load survive, and releases each created controller to the caller.
 */
#include "DLLSvrFunc.h"

#include "platform/Errors.h"

namespace vantor {

ControllerClass DLLSvrControllerClass = nullptr;
BatchModuleClass dmBatchClass = nullptr;

} // namespace vantor

extern "C" vantor::TDLLBaseSvrController* GetSvrController() {
    if (!vantor::DLLSvrControllerClass)
        throw vantor::Exception(
            "QVR DLL Internal Error :\rNot Assign \"DLLSvrControllerClass\" varible");
    return vantor::DLLSvrControllerClass().release();
}
