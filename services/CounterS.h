// "CounterS.Class1": system settings and the calculation operations.
//
//   GetSysInfo(company)            -> [names; values] of table CMSSY
//   GetCounter(op&, args&, [company, database])
//     "GetUDFTimes"        -> "" (no user-defined-field work)
//     "DoUpdateUDFFields"  -> true
//     "UnitConvert"        [item, quantity, unit, target] -> [converted]
//     "PurUnitPrice"       [supplier, item, -, currency, tax type, date,
//                           quantity, tax rate]           -> [unit price]
//     "QtyDToS"            [item, quantity, extra, unit, target] -> number
#pragma once

#include "ServiceDatabase.h"
#include "platform/Automation.h"

#include <unordered_map>

namespace vantor::services {

class CounterService : public AutomationObject {
public:
    Variant Invoke(const std::string& method, const std::vector<Variant*>& args) override;

    Variant GetSysInfo(const std::string& companyId);
    double UnitConvert(const std::string& database, const std::string& item, double quantity,
                       const std::string& unit, const std::string& target);
    double PurUnitPrice(const std::string& database, const std::string& supplier,
                        const std::string& item, const std::string& currency,
                        const std::string& date);

private:
    struct Factor {
        bool found = false;
        bool divide = false; // the reverse pair was found
        double value = 0;
    };
    ServiceDatabase db_;
    std::unordered_map<std::string, Factor> factors_;
};

} // namespace vantor::services
