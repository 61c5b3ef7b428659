// The web console: what it answers to each request, apart from how the
// requests come (ConsoleServer carries them).  The queue live, the run
// history with its filters, a run's page with its receipts and its log;
// every page behind a login, every state change only from the console's
// own pages.
#pragma once

#include "ConsoleAccounts.h"
#include "ConsoleHttp.h"
#include "data/QvADO.h"
#include "run/CompanyDatabase.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

struct TConsoleOptions {
    // The password file of the console's accounts.
    std::string Accounts;
    // A session unused this long ends.
    int IdleSeconds = 30 * 60;
    // Times shown in UTC rather than this machine's zone.
    bool Utc = false;
    // A header the reverse proxy in front sets to the name of the account
    // it logged in (lower case; empty: none is trusted).  Only for a
    // console that nothing but the proxy reaches.
    std::string TrustedHeader;
    // This program, and what its preview's dry run is given besides the
    // run's own options (the module folder).
    std::string Program;
    std::vector<std::string> PassOn;
};

class TConsole {
public:
    // Reaches the installation through the server profile in use; raises
    // when its database cannot be reached or the sessions' table made.
    explicit TConsole(TConsoleOptions options);
    ~TConsole();
    TConsole(const TConsole&) = delete;
    TConsole& operator=(const TConsole&) = delete;

    // Called from the server's threads, at once.
    THttpResponse Handle(const THttpRequest& request);

private:
    struct TSeen {
        TConsoleAccount Account;
        std::string Token;
    };
    THttpResponse Route(const THttpRequest& request);
    THttpResponse Login(const THttpRequest& request);
    THttpResponse Logout(const THttpRequest& request, const TSeen& seen);
    THttpResponse QueuePage(const TSeen& seen);
    THttpResponse QueueJson(const THttpRequest& request);
    THttpResponse HistoryPage(const THttpRequest& request, const TSeen& seen);
    THttpResponse RunPage(const std::string& company, const std::string& key, const TSeen& seen);
    THttpResponse RunLog(const std::string& company, const std::string& key);
    THttpResponse EntryPage(const std::string& company, const std::string& entry, const TSeen& seen,
                            const std::string& message = "");
    // cancel or retry, on one entry or on every entry a filter matches.
    THttpResponse EntryAction(const THttpRequest& request, const std::string& company,
                              const std::string& entry, const std::string& action,
                              const TSeen& seen);
    THttpResponse BulkAction(const THttpRequest& request, const TSeen& seen);
    // The clerk's side: the selection lines to pick from, a preview (a dry
    // run of exactly the keys picked) and the submit that queues them.
    THttpResponse StartPage(const THttpRequest& request, const TSeen& seen);
    THttpResponse Preview(const THttpRequest& request, const TSeen& seen);
    THttpResponse Submit(const THttpRequest& request, const TSeen& seen);
    // Finishes a committed run whose approvals did not finish: resume, in a
    // process of its own.
    THttpResponse Resume(const std::string& company, const std::string& key, const TSeen& seen);
    // Ends a committed run whose approvals did not finish without them.
    THttpResponse Abandon(const THttpRequest& request, const std::string& company,
                          const std::string& key, const TSeen& seen);
    std::optional<TSeen> Session(const THttpRequest& request);

    // What the database work shares, under one lock: the server's
    // connection and each company's, opened on first use and dropped when
    // one is lost (the next request opens them again).
    TQvADOConnection& Server();
    TCompanyDatabase& Company(const std::string& companyId);
    std::vector<std::string> Companies();
    void Forget();

    TConsoleOptions options_;
    TPasswordFile passwords_;
    TLoginThrottle throttle_;
    std::string logFolder_;
    // Previews and resumes running now: each is a process that holds one
    // of the server's threads while it runs, and a page sent again and
    // again starts no more than a few.
    std::atomic<int> processes_{0};
    std::mutex lock_;
    std::unique_ptr<TQvADOConnection> server_;
    std::map<std::string, std::unique_ptr<TCompanyDatabase>> companies_;
};

} // namespace vantor
