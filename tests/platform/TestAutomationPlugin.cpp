// An automation plug-in for tests: class "Test.Echo" through the factory
// entry "CreateEcho".
#include "platform/Automation.h"

namespace {

class Echo : public vantor::AutomationObject {
public:
    vantor::Variant Invoke(const std::string& method,
                           const std::vector<vantor::Variant*>& args) override {
        if (method == "Echo")
            return args.empty() ? vantor::Variant() : *args[0];
        if (method == "Twice") { // writes back through its by-reference argument
            *args.at(0) = args.at(0)->ToText() + args.at(0)->ToText();
            return vantor::Variant();
        }
        if (method == "Fail")
            throw std::runtime_error("echo failed on purpose");
        throw vantor::EOleError("Unknown name \"" + method + "\"");
    }
};

} // namespace

extern "C" vantor::AutomationObject* CreateEcho() {
    return new Echo();
}
