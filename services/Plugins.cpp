// Factory entries of the service plug-ins: each plug-in library is built
// from this file with one of the SERVICE_* definitions.
#include "CounterS.h"
#include "TransManager.h"
#include "ValidatorS.h"

#if defined(SERVICE_COUNTER)
extern "C" vantor::AutomationObject* CreateCounterS() {
    return new vantor::services::CounterService();
}
#elif defined(SERVICE_VALIDATOR)
extern "C" vantor::AutomationObject* CreateValidatorS() {
    return new vantor::services::ValidatorService();
}
#elif defined(SERVICE_TRANS)
extern "C" vantor::AutomationObject* CreateTransManager() {
    return new vantor::services::TransManagerService();
}
#endif
