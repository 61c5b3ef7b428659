// "ValidatorS.Class1": document numbers.
//
//   QueryMaxSeq(table, "KEY1,KEY2", [document type], run date&, batch id,
//               database, number&)
//
// Sets the number to the run date followed by a serial of at least three
// digits, one above every number of that document type and date in the
// table and above every number this object has already handed out (the
// caller's own uncommitted rows are invisible to the service's connection).
#pragma once

#include "ServiceDatabase.h"
#include "platform/Automation.h"

#include <map>

namespace vantor::services {

class ValidatorService : public AutomationObject {
public:
    Variant Invoke(const std::string& method, const std::vector<Variant*>& args) override;

private:
    ServiceDatabase db_;
    std::map<std::string, long long> handedOut_; // database|table|type|date -> last serial
};

} // namespace vantor::services
