// A server installation in a temporary folder for framework tests: registry
// file, server folder with VantorS.ini, embedded databases, log folder; and
// fake application-server services registered inside the process.
#pragma once

#include "DbFixture.h"
#include "batch/BaseBatchSD.h"
#include "platform/Automation.h"
#include "support/Password.h"

#include <functional>
#include <map>
#include <optional>

namespace vantor::test {

// The base class is built first, so the temporary folder, both databases and the data source exist
// before the paths and files here are made from them.
struct Installation : DbFixture {
    std::string server = dir / "server";
    std::string logs = dir / "logs";
    // Optional because its text needs the server path, so the constructor body fills it once the
    // members are set.
    std::optional<VantorRegistry> registry;

    explicit Installation(const std::string& companyRows = "", const std::string& ownRows = "",
                          const std::string& extraIni = "")
        : DbFixture(companyRows, ownRows) {
        registry.emplace(dir, "\"ServerPath\"=\"" + server + "\"\r\n\"ClientPath\"=\"" +
                                  dir.Path() + "/client\"\r\n");
        // User and data source follow the same PostgreSQL or embedded choice as ConnectionText.
        // The extra text lands after BATCHPath, so keys without a header of their own join the
        // BATCH section.
        WriteFile(server + "/VantorS.ini",
                  "[DBE Setting]\nMainUserName=" + std::string(pg ? "postgres" : "sa") +
                      "\nXXXXXX=" + EncodeSQLSa("secret") +
                      "\nMainDBName=VANTOR\nMainServerName=" + dataSource +
                      "\nMainCommandTimeOut=5\n[BATCH Setting]\nBATCHPath=" + logs + "\n" +
                      extraIni);
    }

    // Queue and run are joined without a separator: queue "Q1" and run "0007" give "Q10007.htm" in
    // the log folder.
    std::string LogFile(const std::string& queue, const std::string& run) const {
        return logs + "/" + queue + run + ".htm";
    }
};

// A late-bound object whose methods are lambdas; every call is recorded.
class FakeService : public AutomationObject {
public:
    using Method = std::function<Variant(const std::vector<Variant*>&)>;
    std::map<std::string, Method> methods;
    std::vector<std::string> calls;

    Variant Invoke(const std::string& method, const std::vector<Variant*>& args) override {
        // Recorded before the lookup, so calls that end in an exception are listed too.
        calls.push_back(method);
        auto it = methods.find(method);
        if (it == methods.end())
            throw EOleError("Unknown method " + method);
        return it->second(args);
    }
};

// The three services with answers tests can change.
struct FakeServices {
    std::shared_ptr<FakeService> counter = std::make_shared<FakeService>();
    // Starts without methods, so every call on it throws EOleError until a test adds one.
    std::shared_ptr<FakeService> validator = std::make_shared<FakeService>();
    std::shared_ptr<FakeService> trans = std::make_shared<FakeService>();
    std::map<std::string, std::string> settings{{"SYS003", "RMB"}, {"SYS060", "Y"}};
    std::string udfTimes;
    // Declared last and so destroyed first, while the services their factories return through this
    // still exist.
    std::optional<ScopedOleClass> counterClass, validatorClass, transClass;

    // The lambdas capture this, so the object must stay where it was built; a copy would still
    // answer from the original's settings.
    FakeServices() {
        counter->methods["GetSysInfo"] = [this](const std::vector<Variant*>&) {
            // Built anew at each call, so changed settings show in the next one. Row 0 holds names
            // and row 1 values, in name order; the two defaults give columns 0 to 1.
            Variant table = Variant::Array(0, 1, 0, static_cast<int>(settings.size()) - 1);
            int i = 0;
            for (const auto& [name, value] : settings) {
                table.At(0, i) = name;
                table.At(1, i++) = value;
            }
            return table;
        };
        counter->methods["GetCounter"] = [this](const std::vector<Variant*>& args) {
            const std::string operation = args.at(0)->ToText();
            if (operation == "GetUDFTimes")
                return Variant(udfTimes);
            if (operation == "DoUpdateUDFFields")
                return Variant(true);
            throw EOleError("No operation " + operation);
        };
        trans->methods["DoIt"] = [](const std::vector<Variant*>&) { return Variant(); };
        trans->methods["CloseCom"] = [](const std::vector<Variant*>&) { return Variant(); };
        // The factory hands out the same object each time, so its recorded calls add up over all
        // creations.
        counterClass.emplace("CounterS.Class1", [this] { return counter; });
        validatorClass.emplace("ValidatorS.Class1", [this] { return validator; });
        transClass.emplace("TransManager.TxnManager", [this] { return trans; });
    }
};

// The request array of one run.
inline Variant Request(const std::string& queue, const std::string& company,
                       const std::string& user, const Variant& jobParams,
                       const std::string& database, const std::string& run) {
    // The job parameters stay one nested array, at index 3 of the six elements.
    return Variant::ArrayOf({queue, company, user, jobParams, database, run});
}

// Job parameters with the log switch in the next-to-last element.
inline Variant JobParams(const std::string& logSwitch = "Y") {
    // Four elements, so the switch is at index 2.
    return Variant::ArrayOf({"", "", logSwitch, ""});
}

// The progress form of test runs records what it was shown.
struct RecordedProgress {
    std::vector<std::string> starts;
    int steps = 0;
    // Starts at 0, so by itself it cannot tell a reported 0 from no report.
    int lastProgress = 0;
};

} // namespace vantor::test
