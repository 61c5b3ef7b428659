// What the console's tests share: a console of an installation, started on
// a free port of loopback, and runs of the history made as a run makes them.
#pragma once

#include "QueueTestSupport.h"
#include "batch/RunHistory.h"

#include <httplib.h>

#include <csignal>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantor::test {

using namespace std::chrono_literals;

// A console of the installation, for as long as it lives.
class ConsoleProcess {
public:
    ConsoleProcess(const QueueInstallation& install, const std::string& accounts,
                   const std::vector<std::string>& more = {}) {
        std::vector<std::string> args = {
            VANTOR_BATCH_EXE, "console",    "--listen",       "127.0.0.1:0", "--accounts",
            accounts,         "--registry", install.registry, "--modules",   VANTOR_MODULE_DIR};
        args.insert(args.end(), more.begin(), more.end());
        process_ = std::make_unique<HostProcess>(args);
        // Ready once it names where it listens.
        const std::regex ready("Console listening on http://127\\.0\\.0\\.1:([0-9]+)/");
        std::smatch match;
        std::string out;
        const bool up = WaitUntil(
            [&] {
                out = process_->OutputSoFar();
                return std::regex_search(out, match, ready) || !process_->Running();
            },
            30s);
        if (!up || match.empty())
            throw std::runtime_error("the console did not start: " + out);
        port_ = std::stoi(match[1]);
    }
    ~ConsoleProcess() { process_->Signal(SIGTERM), process_->WaitAtMost(10s); }
    ConsoleProcess(const ConsoleProcess&) = delete;
    ConsoleProcess& operator=(const ConsoleProcess&) = delete;

    httplib::Client Client() const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(10, 0);
        client.set_connection_timeout(5, 0);
        // The paths are sent as the test writes them, encoded already.
        client.set_url_encode(false);
        return client;
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    HostProcess& Process() { return *process_; }

private:
    std::unique_ptr<HostProcess> process_;
    int port_ = 0;
};

// A run of the history made as a run makes it, ended in state, with
// receipts for the suppliers given; its key.
inline std::string AddHistoryRun(TRunHistory& history, const std::string& run,
                                 const std::string& state,
                                 const std::vector<std::string>& suppliers = {},
                                 const std::string& logFile = "") {
    TRunHistory::TClaim claim = history.Claim({"VIRI01", "DEMO01", "Q1", run}, "clerk1", {});
    EXPECT_TRUE(claim.Claimed) << claim.Why;
    int n = 0;
    for (const std::string& supplier : suppliers) {
        TRunDocument d;
        d.Type = "PR01";
        d.Number = run + "-" + std::to_string(++n);
        d.Supplier = supplier;
        d.Currency = "RMB";
        d.Lines = 2;
        d.Amount = 536;
        d.Tax = 69.68;
        history.AddDocument(claim.Record.Key, d);
    }
    if (!logFile.empty())
        history.SetLogFile(claim.Record.Key, logFile);
    TRunRecord end = claim.Record;
    end.State = state;
    end.Receipts = static_cast<int>(suppliers.size());
    end.LogFile = logFile;
    EXPECT_TRUE(history.Finish(end));
    return claim.Record.Key;
}

} // namespace vantor::test
