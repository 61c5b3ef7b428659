// A worker refuses, at its start and with exit status 2 (which its service
// manager does not restart for), a configuration it cannot serve, naming
// what is wrong and the fix; a module that goes while it serves leaves the
// batch's runs queued.  On the embedded database and on the PostgreSQL test
// server.
#include "QueueTestSupport.h"
#include "TestBackend.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::QueueInstallation;
using test::WaitUntil;

// A port of loopback held by this test while it lives.
class HeldPort {
public:
    HeldPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("no port to hold");
        port_ = ntohs(address.sin_port);
    }
    ~HeldPort() { ::close(fd_); }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(WorkerStart, RefusesAConfigurationItCannotServe) {
    const HeldPort held;
    const struct {
        const char* name;
        // Changes the installation (or the worker's options) to the mistake.
        std::function<void(QueueInstallation&, std::vector<std::string>&)> make;
        const char* said;
    } cases[] = {
        {
            "a module folder that is not there",
            [](QueueInstallation&, std::vector<std::string>& options) {
                options.insert(options.end(), {"--modules", "/nonexistent/modules"});
            },
            "the module folder /nonexistent/modules does not exist",
        },
        {
            "queued runs of a batch without a module",
            [](QueueInstallation& install, std::vector<std::string>&) {
                install.Submit("NOSUCH01", "R1");
            },
            "runs of batch NOSUCH01 are queued and its module cannot be loaded here",
        },
        {
            "a metrics port another process holds",
            [&](QueueInstallation&, std::vector<std::string>& options) {
                options.insert(options.end(),
                               {"--metrics-listen", "127.0.0.1:" + std::to_string(held.Port())});
            },
            "is taken: another process listens on it",
        },
        {
            "a metrics address of another machine",
            [](QueueInstallation&, std::vector<std::string>& options) {
                options.insert(options.end(), {"--metrics-listen", "192.0.2.1:9464"});
            },
            "192.0.2.1 is not one of this machine's",
        },
        {
            "a log folder that is a file",
            [](QueueInstallation& install, std::vector<std::string>&) {
                std::filesystem::remove_all(install.logs);
                test::WriteFile(install.logs, "not a folder\n");
            },
            "The log folder (BATCHPath) ",
        },
        {"a company limit other than the one in force",
         [](QueueInstallation& install, std::vector<std::string>& options) {
             const test::ProcessResult set =
                 install.Command({"queue", "limit", "2", "--company", "DEMO01"});
             EXPECT_EQ(set.status, 0) << set.out;
             options.insert(options.end(), {"--company-limit", "3"});
         },
         "company DEMO01's run limit is 2 (set by "},
    };
    // Mistakes of the engine's storage, where the engine can be brought to
    // them.
    const struct {
        const char* name;
        bool (test::TestBackend::*make)(const test::DemoInstallation&, std::string&) const;
    } storage[] = {
        {"a claim store the worker cannot write", &test::TestBackend::MakeClaimStoreUnwritable},
        {"a company database that takes no writes", &test::TestBackend::MakeDatabaseReadOnly},
    };
    const auto refused = [](QueueInstallation& install, const std::vector<std::string>& options,
                            const std::string& said) {
        const test::ProcessResult r = install.Worker(options)->WaitAtMost(60s);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find("Cannot serve"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueInstallation install;
        install.Submit("QTEST01", "warm-up", {"--not-before", "+1d"});
        std::vector<std::string> options;
        c.make(install, options);
        refused(install, options, c.said);
    }
    for (const auto& c : storage) {
        SCOPED_TRACE(c.name);
        QueueInstallation install;
        install.Submit("QTEST01", "warm-up", {"--not-before", "+1d"});
        std::string said;
        if ((test::TestBackend::Current().*c.make)(install, said))
            refused(install, {}, said);
    }
}

// A company's run limit is one for all its workers: the first worker given
// one sets it, a worker given none keeps it, queue limit changes it for
// every worker, and a worker then given the new value serves.
TEST(WorkerStart, OneRunLimitForEveryWorkerOfACompany) {
    QueueInstallation install;
    auto first = install.Worker({"--company-limit", "2"});
    ASSERT_TRUE(
        WaitUntil([&] { return first->OutputSoFar().find("serving") != std::string::npos; }, 30s))
        << first->OutputSoFar();
    EXPECT_NE(first->OutputSoFar().find("at most 2 run(s) of a company at once"), std::string::npos)
        << first->OutputSoFar();
    const test::ProcessResult shown =
        install.Command({"queue", "limit", "--company", "DEMO01", "--json"});
    EXPECT_EQ(shown.status, 0) << shown.out;
    EXPECT_NE(shown.out.find("\"limit\":2"), std::string::npos) << shown.out;
    const test::ProcessResult changed =
        install.Command({"queue", "limit", "3", "--company", "DEMO01"});
    EXPECT_EQ(changed.status, 0) << changed.out;
    EXPECT_NE(changed.out.find("at most 3 run(s) at once over every worker"), std::string::npos)
        << changed.out;
    auto second = install.Worker({"--company-limit", "3"});
    auto third = install.Worker();
    for (auto* w : {second.get(), third.get()})
        ASSERT_TRUE(
            WaitUntil([&] { return w->OutputSoFar().find("serving") != std::string::npos; }, 30s))
            << w->OutputSoFar();
    EXPECT_NE(third->OutputSoFar().find("at most 3 run(s) of a company at once"), std::string::npos)
        << third->OutputSoFar();
    // The first worker keeps the new limit too.
    EXPECT_TRUE(WaitUntil(
        [&] { return first->OutputSoFar().find("run limit 3") != std::string::npos; }, 30s))
        << first->OutputSoFar();
    for (auto* w : {first.get(), second.get(), third.get()}) {
        w->Signal(SIGTERM);
        EXPECT_EQ(w->Wait().status, 0) << w->Output();
    }
}

// A module removed while the worker serves: the batch's runs stay queued
// with why (no try counted), and the worker stops taking them; the other
// batches go on.
TEST(WorkerStart, ABatchWhoseModuleWentStaysQueued) {
    QueueInstallation install;
    const std::string modules = install.dir / "modules";
    std::filesystem::create_directories(modules);
    for (const char* module : {"QTEST01S.so", "VIRI01S.so"})
        std::filesystem::copy_file(std::string(VANTOR_MODULE_DIR) + "/" + module,
                                   modules + "/" + module);
    auto worker = install.Worker({"--modules", modules});
    ASSERT_TRUE(
        WaitUntil([&] { return worker->OutputSoFar().find("serving") != std::string::npos; }, 30s))
        << worker->OutputSoFar();
    std::filesystem::remove(modules + "/QTEST01S.so");
    install.Submit("QTEST01", "gone");
    ASSERT_TRUE(WaitUntil(
        [&] {
            return worker->OutputSoFar().find("batch QTEST01 cannot be loaded") !=
                   std::string::npos;
        },
        30s))
        << worker->OutputSoFar();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(install.Entry("gone", "STATE, TRIES"), "queued|0");
    EXPECT_NE(install.Entry("gone", "LAST_ERROR").find("no module"), std::string::npos)
        << install.Entry("gone", "LAST_ERROR");
    worker->Signal(SIGTERM);
    EXPECT_EQ(worker->Wait().status, 0);
}

} // namespace
} // namespace vantor
