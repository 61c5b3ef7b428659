// What the queue's tests share: an installation with a queue and the test
// job module, the programs run as an operator runs them, and waits for
// events with a deadline.
#pragma once

#include "DemoInstallation.h"
#include "HostProcess.h"
#include "platform/Variant.h"
#include "queue/RunQueue.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantor::test {

using namespace std::chrono_literals;

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

// The value of a JSON string member in text (the first of that name).
inline std::string JsonText(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const std::size_t at = json.find(key);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + key.size();
    return json.substr(from, json.find('"', from) - from);
}

// The child processes of a process (its run processes, for a worker).
inline std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (pid_t child = 0; in >> child;)
        children.push_back(child);
    return children;
}

// A port of this machine that nothing listens on (the system's pick), for
// a server the test starts.
inline int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(address.sin_port);
}

// What a worker's metrics say now ("" when it does not answer).
inline std::string Scrape(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(5));
    const httplib::Result answer = client.Get("/metrics");
    return answer && answer->status == 200 ? answer->body : "";
}

// The value of one series of a scrape ("" when it has none).
inline std::string Series(const std::string& scrape, const std::string& series) {
    std::istringstream lines(scrape);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(series + " ", 0) == 0)
            return line.substr(series.size() + 1);
    return "";
}

struct QueueInstallation : DemoInstallation {
    explicit QueueInstallation(const std::string& rows = "") : DemoInstallation(rows) {
        RunCompanyScript("DEMO01", "CREATE TABLE QTEST (RUN_ID VARCHAR(40) NOT NULL);\n");
        // The guard on: a run that would receive lines again is refused.
        const std::string profile = server + "/VantorS.ini";
        WriteFile(profile, ReadFile(profile) + "OverReceiptTolerance=0\n");
    }

    std::vector<std::string> SubmitArgs(const std::string& batch, const std::string& run,
                                        const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args = {
            VANTOR_BATCH_EXE, "submit", batch,        "--company", "DEMO01", "--queue", "Q1",
            "--run",          run,      "--registry", registry,    "--json"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // Submits; the entry id.
    std::string Submit(const std::string& batch, const std::string& run,
                       const std::vector<std::string>& more = {}) const {
        const ProcessResult r = HostProcess(SubmitArgs(batch, run, more)).Wait();
        EXPECT_EQ(r.status, 0) << r.out;
        return JsonText(r.out, "entry");
    }
    std::string SubmitRun(int k) const {
        return Submit("VIRI01", "R" + std::to_string(k),
                      {"--job-params", OptionsFor({"K" + std::to_string(k)})});
    }

    std::unique_ptr<HostProcess> Worker(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args = {VANTOR_BATCH_EXE, "worker", "--company", "DEMO01",
                                         "--registry",     registry, "--poll",    "0.1"};
        // The build's modules, unless the test names a folder of its own.
        if (std::find(more.begin(), more.end(), "--modules") == more.end())
            args.insert(args.end(), {"--modules", VANTOR_MODULE_DIR});
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<HostProcess>(args, true);
    }

    ProcessResult Command(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {VANTOR_BATCH_EXE};
        all.insert(all.end(), args.begin(), args.end());
        all.insert(all.end(), {"--registry", registry});
        return HostProcess(all).Wait();
    }

    // Column values of an entry, by its run id.
    std::string Entry(const std::string& run, const std::string& columns = "STATE") const {
        const std::vector<std::string> rows =
            Rows("SELECT " + columns + " FROM DEMO01..BATCH_QUEUE WHERE RUN_ID='" + run +
                 "' ORDER BY SUBMITTED DESC");
        return rows.empty() ? "" : rows.front();
    }
    bool AllEnded() const { return AllEnded(*Connect()); }
    static bool AllEnded(TQvADOConnection& connection) {
        return Rows(connection, "SELECT COUNT(*) FROM DEMO01..BATCH_QUEUE WHERE STATE IN "
                                "('queued','running')") == std::vector<std::string>{"0"};
    }
    // Lines received of the selections K.., and how many were received more
    // than once.
    std::pair<long long, long long> Received() const {
        return {std::stoll(Rows("SELECT COUNT(*) FROM DEMO01..PURTH WHERE TH012 LIKE 'K%'").at(0)),
                std::stoll(Rows("SELECT COUNT(*) FROM (SELECT TH011, TH012, TH013 FROM "
                                "DEMO01..PURTH WHERE TH012 LIKE 'K%' GROUP BY TH011, TH012, "
                                "TH013 HAVING COUNT(*) > 1) T")
                               .at(0))};
    }
};

} // namespace vantor::test
