// "TransManager.TxnManager": approval of receipts.
//
//   DoIt(["TXN" + program, company, "S", user, "",
//         ["", "Y", "DO", type, number, 1, date, date]])
//     approves the receipt: header TG013 and lines TH030 become "Y", with
//     MODIFIER, MODI_DATE and FLAG stamped, in one transaction of its own.
//     Raises when the receipt does not exist or is already approved.
//   CloseCom()  ends the unit of work; the connection stays open for the
//               service's life.
#pragma once

#include "ServiceDatabase.h"
#include "platform/Automation.h"

namespace vantor::services {

class TransManagerService : public AutomationObject {
public:
    Variant Invoke(const std::string& method, const std::vector<Variant*>& args) override;

private:
    void DoIt(const Variant& argument);
    ServiceDatabase db_;
};

} // namespace vantor::services
