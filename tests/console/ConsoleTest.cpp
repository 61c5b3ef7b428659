// The web console as a browser meets it: a console started on a free port
// of loopback, asked over HTTP.  Its login and sessions, what it refuses
// (a request from another site, a session after logout, a log outside the
// log folder, an oversized request), the queue live and the history with
// its filters and pages.  On the embedded database and on the PostgreSQL
// test server.
#include "ConsoleTestSupport.h"
#include "console/ConsoleAccounts.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <regex>
#include <set>

namespace vantor {
namespace {

using namespace std::chrono_literals;
using test::ConsoleProcess;
using test::QueueInstallation;
using test::WaitUntil;

constexpr const char* kPassword = "correct horse";

// The headers a browser sends with a form of the console's own page.
httplib::Headers OwnPage(const std::string& cookie = "") {
    httplib::Headers headers = {{"Sec-Fetch-Site", "same-origin"}};
    if (!cookie.empty())
        headers.emplace("Cookie", cookie);
    return headers;
}

std::string Form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields)
        body += (body.empty() ? "" : "&") + name + "=" + httplib::detail::encode_query_param(value);
    return body;
}

struct ConsoleTest : ::testing::Test {
    QueueInstallation install;
    std::string accounts = install.dir / "console-accounts";

    ConsoleTest() {
        TPasswordFile(accounts).Set("olga", TConsoleRole::Operator, kPassword);
        TPasswordFile(accounts).Set("vera", TConsoleRole::Viewer, kPassword);
        TPasswordFile(accounts).Set("clara", TConsoleRole::Clerk, kPassword);
    }

    // Logs in; the cookie to send ("vantor_session=...").
    static std::string LogIn(const ConsoleProcess& console, const std::string& name = "olga") {
        auto client = console.Client();
        const auto r = client.Post("/login", OwnPage(),
                                   Form({{"name", name}, {"password", kPassword}, {"next", "/"}}),
                                   "application/x-www-form-urlencoded");
        EXPECT_TRUE(r);
        if (!r)
            return {};
        EXPECT_EQ(r->status, 303) << r->body;
        const std::string cookie = r->get_header_value("Set-Cookie");
        return cookie.substr(0, cookie.find(';'));
    }

    // A run of the history made as a run makes it, ended in state, with
    // receipts for the suppliers given.
    std::string AddRun(TRunHistory& history, const std::string& run, const std::string& state,
                       const std::vector<std::string>& suppliers = {},
                       const std::string& logFile = "") {
        return test::AddHistoryRun(history, run, state, suppliers, logFile);
    }
};

TEST_F(ConsoleTest, EveryPageNeedsASessionThatLogoutEnds) {
    ConsoleProcess console(install, accounts);
    auto client = console.Client();
    // Without a session: a page sends to the login, a data request is refused.
    const auto page = client.Get("/runs?state=done&supplier=S001");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 303);
    // (The client library decodes the header it reads; the body says it as sent.)
    EXPECT_EQ(page->body, "See /login?next=%2Fruns%3Fstate%3Ddone%26supplier%3DS001\n");
    for (const std::string& cookie :
         {std::string(), std::string("vantor_session=") + std::string(64, 'a'),
          std::string("vantor_session=forged")}) {
        const auto api = client.Get("/api/queue", OwnPage(cookie));
        ASSERT_TRUE(api);
        EXPECT_EQ(api->status, 401) << cookie;
    }
    // A wrong password, an unknown name: the same answer.
    for (const auto& [name, password] : std::vector<std::pair<std::string, std::string>>{
             {"olga", "wrong password"}, {"nobody", kPassword}}) {
        const auto r =
            client.Post("/login", OwnPage(), Form({{"name", name}, {"password", password}}),
                        "application/x-www-form-urlencoded");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401) << name;
        EXPECT_NE(r->body.find("The name or the password is not right."), std::string::npos);
        EXPECT_FALSE(r->has_header("Set-Cookie"));
    }
    // The login's cookie goes only to this console, never to scripts.
    const auto login = client.Post(
        "/login", OwnPage(),
        Form({{"name", "vera"}, {"password", kPassword}, {"next", "//elsewhere.example/x"}}),
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 303);
    EXPECT_EQ(login->get_header_value("Location"), "/");
    const std::string setCookie = login->get_header_value("Set-Cookie");
    EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos) << setCookie;
    EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos) << setCookie;
    const std::string cookie = setCookie.substr(0, setCookie.find(';'));
    const auto queue = client.Get("/", OwnPage(cookie));
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->status, 200);
    EXPECT_NE(queue->body.find("vera (viewer)"), std::string::npos);
    EXPECT_NE(queue->get_header_value("Content-Security-Policy").find("script-src 'self'"),
              std::string::npos);

    // Kept in the database: a second console (a restart, another behind
    // the same proxy) knows the session.
    {
        ConsoleProcess second(install, accounts);
        const auto r = second.Client().Get("/api/queue", OwnPage(cookie));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << r->body;
    }
    // A session unused for longer than the idle time is over.
    const std::string idle = LogIn(console, "olga");
    install.Execute("UPDATE BATCH_CONSOLE_SESSIONS SET LAST_SEEN='2000-01-01 00:00:00' WHERE "
                    "USER_NAME='olga'");
    EXPECT_EQ(client.Get("/api/queue", OwnPage(idle))->status, 401);
    EXPECT_EQ(client.Get("/api/queue", OwnPage(cookie))->status, 200);
    // A session holds the account as the password file has it now: a role
    // changed there is the session's at once, an account gone ends it.
    const std::string clerk = LogIn(console, "clara");
    TPasswordFile(accounts).Set("clara", TConsoleRole::Viewer, kPassword);
    const auto demoted = client.Get("/", OwnPage(clerk));
    ASSERT_TRUE(demoted);
    EXPECT_NE(demoted->body.find("clara (viewer)"), std::string::npos);
    std::filesystem::remove(accounts);
    TPasswordFile(accounts).Set("olga", TConsoleRole::Operator, kPassword);
    TPasswordFile(accounts).Set("vera", TConsoleRole::Viewer, kPassword);
    EXPECT_EQ(client.Get("/api/queue", OwnPage(clerk))->status, 401);
    // A company the installation does not serve is no page, whatever its name.
    EXPECT_EQ(client.Get("/runs/NOSUCH%3B/K1", OwnPage(cookie))->status, 404);
    const auto logout =
        client.Post("/logout", OwnPage(cookie), "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(logout);
    EXPECT_EQ(logout->status, 303);
    const auto after = client.Get("/api/queue", OwnPage(cookie));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 401);
}

TEST_F(ConsoleTest, RefusesWhatDoesNotComeFromItsOwnPages) {
    ConsoleProcess console(install, accounts);
    const std::string cookie = LogIn(console);
    const std::string own = "http://" + console.Host();
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"another site's form", {{"Sec-Fetch-Site", "cross-site"}, {"Cookie", cookie}}, 403},
        {"a sibling site", {{"Sec-Fetch-Site", "same-site"}, {"Cookie", cookie}}, 403},
        {"an older browser from another origin",
         {{"Origin", "http://elsewhere.example"}, {"Cookie", cookie}},
         403},
        {"no browser's request", {{"Cookie", cookie}}, 403},
        {"an older browser from this origin", {{"Origin", own}, {"Cookie", cookie}}, 303},
    };
    for (const Case& c : cases) {
        // Logout is the state change at hand: refused, the session stays.
        const auto r =
            console.Client().Post("/logout", c.headers, "", "application/x-www-form-urlencoded");
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->status, c.status) << c.what << ": " << r->body;
        const auto still = console.Client().Get("/api/queue", OwnPage(cookie));
        ASSERT_TRUE(still);
        EXPECT_EQ(still->status, c.status == 303 ? 401 : 200) << c.what;
    }
    // No state change on GET: there is no such page.
    const std::string again = LogIn(console);
    const auto get = console.Client().Get("/logout", OwnPage(again));
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 404);
    EXPECT_EQ(console.Client().Get("/api/queue", OwnPage(again))->status, 200);
    // A request larger than a form ever is.
    const auto big = console.Client().Post("/login", OwnPage(), std::string(256 * 1024, 'x'),
                                           "application/x-www-form-urlencoded");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
}

TEST_F(ConsoleTest, FailedLoginsSlowTheNextOnes) {
    ConsoleProcess console(install, accounts);
    auto client = console.Client();
    auto attempt = [&](const std::string& password) {
        const auto r =
            client.Post("/login", OwnPage(), Form({{"name", "olga"}, {"password", password}}),
                        "application/x-www-form-urlencoded");
        return r ? r->status : -1;
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(attempt("wrong password"), 401);
    // Even the right password waits now.
    const auto r =
        client.Post("/login", OwnPage(), Form({{"name", "olga"}, {"password", kPassword}}),
                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 429);
    EXPECT_FALSE(r->get_header_value("Retry-After").empty());
    EXPECT_FALSE(r->has_header("Set-Cookie"));
}

TEST_F(ConsoleTest, TheQueueLiveByState) {
    const std::string first = install.SubmitRun(1);
    install.SubmitRun(2);
    ASSERT_EQ(install.Command({"cancel", "--company", "DEMO01", first}).status, 0);
    ConsoleProcess console(install, accounts);
    const std::string cookie = LogIn(console);
    auto client = console.Client();
    const auto live = client.Get("/api/queue", OwnPage(cookie));
    ASSERT_TRUE(live);
    ASSERT_EQ(live->status, 200);
    EXPECT_EQ(live->get_header_value("Content-Type"), "application/json");
    EXPECT_NE(live->body.find("\"counts\":{\"queued\":1,\"running\":0,\"done\":0"),
              std::string::npos)
        << live->body;
    EXPECT_NE(live->body.find("\"run\":\"R2\""), std::string::npos) << live->body;
    EXPECT_NE(live->body.find("\"recent\":[{\"entry\":\"" + first + "\""), std::string::npos)
        << live->body;
    const auto cancelled = client.Get("/api/queue?state=cancelled&company=DEMO01", OwnPage(cookie));
    ASSERT_TRUE(cancelled);
    EXPECT_NE(cancelled->body.find("\"entries\":[{\"entry\":\"" + first + "\""), std::string::npos)
        << cancelled->body;
    EXPECT_EQ(cancelled->body.find("\"run\":\"R2\""), std::string::npos) << cancelled->body;
    EXPECT_EQ(client.Get("/api/queue?state=nonsense", OwnPage(cookie))->status, 400);
    // A page's poll keeps no connection open, and so no server thread,
    // until the next: more pages than the server has threads, each asking
    // to keep its connection, are all answered, and told it is closed.
    std::vector<httplib::Client> pages;
    for (int i = 0; i < 12; ++i) {
        pages.push_back(console.Client());
        pages.back().set_keep_alive(true);
    }
    for (httplib::Client& page : pages) {
        const auto polled = page.Get("/api/queue", OwnPage(cookie));
        ASSERT_TRUE(polled);
        EXPECT_EQ(polled->status, 200);
        EXPECT_EQ(polled->get_header_value("Connection"), "close");
    }
    // The page itself is a frame the script fills, the script served beside it.
    const auto script = client.Get("/console.js", OwnPage(cookie));
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_NE(script->body.find("textContent"), std::string::npos);
}

TEST_F(ConsoleTest, TheHistoryByStateSupplierAndReceiptInPages) {
    const auto connection = install.Connect();
    TRunHistory history(*connection, "DEMO01");
    history.EnsureTables();
    const std::string withS2 = AddRun(history, "B1", run_state::kDone, {"S001", "S002"});
    AddRun(history, "B2", run_state::kFailed);
    AddRun(history, "B3", run_state::kDone, {"S001"});
    for (int i = 0; i < 55; ++i)
        AddRun(history, "P" + std::to_string(i), run_state::kRolledBack);
    ConsoleProcess console(install, accounts);
    const std::string cookie = LogIn(console);
    auto client = console.Client();
    auto runsOf = [&](const std::string& query) {
        const auto r = client.Get("/runs" + query, OwnPage(cookie));
        EXPECT_TRUE(r && r->status == 200) << query;
        std::vector<std::string> runs;
        if (!r)
            return std::make_pair(runs, std::string());
        const std::regex link("Q1/([A-Z0-9]+)</a>");
        for (auto it = std::sregex_iterator(r->body.begin(), r->body.end(), link);
             it != std::sregex_iterator(); ++it)
            runs.push_back((*it)[1]);
        return std::make_pair(runs, r->body);
    };
    struct Case {
        std::string query;
        std::vector<std::string> runs;
        std::string count;
    };
    const std::vector<Case> cases = {
        {"?supplier=S002", {"B1"}, "1 run matches"},
        {"?supplier=S001", {"B3", "B1"}, "2 runs match"},
        {"?receipt=B3-1", {"B3"}, "1 run matches"},
        {"?state=failed", {"B2"}, "1 run matches"},
        {"?state=done&supplier=S002&company=DEMO01", {"B1"}, "1 run matches"},
        {"?supplier=S999", {}, "0 runs match"},
        {"?from=2001-01-01&to=2001-01-31", {}, "0 runs match"},
    };
    for (const Case& c : cases) {
        const auto [runs, body] = runsOf(c.query);
        EXPECT_EQ(runs, c.runs) << c.query;
        EXPECT_NE(body.find(c.count), std::string::npos) << c.query;
    }
    // A page at a time, each run on exactly one page (runs started within
    // one millisecond sort by their keys).
    const auto [first, body] = runsOf("?state=rolled%20back");
    ASSERT_EQ(first.size(), 50u);
    EXPECT_NE(body.find("55 runs match"), std::string::npos);
    const std::regex next("href=\"(/runs\\?[^\"]+)\" rel=\"next\"");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(body, match, next)) << body;
    std::string older = match[1];
    older = std::regex_replace(older, std::regex("&amp;"), "&");
    const auto [second, secondBody] = runsOf(older.substr(5));
    EXPECT_EQ(second.size(), 5u);
    std::set<std::string> seen(first.begin(), first.end());
    seen.insert(second.begin(), second.end());
    EXPECT_EQ(seen.size(), 55u);
    EXPECT_TRUE(seen.count("P0") && seen.count("P54"));
    EXPECT_FALSE(std::regex_search(secondBody, match, next));
    // The indexes the pages read by were made, none refused.
    EXPECT_EQ(console.Process().OutputSoFar().find("is not made now"), std::string::npos)
        << console.Process().OutputSoFar();
    // A count stops at its cap and says "more".
    TRunFilter all;
    EXPECT_EQ(history.CountUpTo(all, 10), 11);
    EXPECT_EQ(history.CountUpTo(all, 100), 58);
    EXPECT_FALSE(withS2.empty());
}

TEST_F(ConsoleTest, ARunsPageShowsHostileTextAsTextAndItsLogOnlyFromTheLogFolder) {
    install.RunCompanyScript("DEMO01",
                             "INSERT INTO PURMA VALUES ('S666', '<script>alert(1)</script>', "
                             "'Evil', '', '');\n");
    const std::string log = install.logs + "/Q1L1.htm";
    test::WriteFile(log, "<html><body><p>line one</p><script>alert(2)</script></body></html>");
    const std::string outside = install.dir / "registry.reg";
    const auto connection = install.Connect();
    TRunHistory history(*connection, "DEMO01");
    history.EnsureTables();
    const std::string key = AddRun(history, "L1", run_state::kDone, {"S666"}, log);
    const std::string away = AddRun(history, "L2", run_state::kDone, {}, outside);
    const std::string around =
        AddRun(history, "L3", run_state::kDone, {}, install.logs + "/../registry.reg");
    ConsoleProcess console(install, accounts);
    const std::string cookie = LogIn(console, "vera");
    auto client = console.Client();

    const auto page = client.Get("/runs/DEMO01/" + key, OwnPage(cookie));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200) << page->body;
    EXPECT_EQ(page->body.find("<script>alert"), std::string::npos);
    EXPECT_NE(page->body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page->body.find("536.00"), std::string::npos);
    EXPECT_EQ(page->body.find("file://"), std::string::npos);
    const std::string logLink = "/runs/DEMO01/" + key + "/log";
    EXPECT_NE(page->body.find("<iframe class=\"log\" sandbox title=\"Run log\" src=\"" + logLink),
              std::string::npos);
    const auto shown = client.Get(logLink, OwnPage(cookie));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, 200);
    EXPECT_NE(shown->body.find("line one"), std::string::npos);
    // Whatever the log holds runs nowhere: the frame is sandboxed.
    EXPECT_EQ(shown->get_header_value("Content-Security-Policy").rfind("sandbox;", 0), 0u);

    for (const std::string& elsewhere : {away, around}) {
        const auto refused = client.Get("/runs/DEMO01/" + elsewhere + "/log", OwnPage(cookie));
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 404) << elsewhere;
        EXPECT_EQ(refused->body.find("HKEY"), std::string::npos);
        const auto itsPage = client.Get("/runs/DEMO01/" + elsewhere, OwnPage(cookie));
        ASSERT_TRUE(itsPage);
        EXPECT_EQ(itsPage->body.find("/log\""), std::string::npos);
        EXPECT_EQ(itsPage->body.find("file://"), std::string::npos);
    }
    for (const std::string& path :
         {std::string("/runs/DEMO01/no-such-run"), std::string("/runs/NOCOMPANY/") + key,
          std::string("/runs/DEMO01/") + key + "/../../etc/passwd"}) {
        const auto r = client.Get(path, OwnPage(cookie));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << path << ": " << r->body;
    }
}

// Settling runs is an operator's: a viewer's attempt changes nothing.  A
// cancel is recorded with who gave it; a retry queues the run again once,
// however often it is asked.
TEST_F(ConsoleTest, AnOperatorCancelsAndRetriesAViewerMayNot) {
    const std::string first = install.SubmitRun(1);
    const std::string hostile =
        install.Submit("VIRI01", "R2", {"--job-params", test::OptionsFor({"<script>x</script>"})});
    ConsoleProcess console(install, accounts);
    const std::string viewer = LogIn(console, "vera");
    const std::string op = LogIn(console, "olga");
    auto client = console.Client();
    auto post = [&](const std::string& cookie, const std::string& path,
                    const std::string& body = "") {
        return client.Post(path, OwnPage(cookie), body, "application/x-www-form-urlencoded");
    };
    const std::string at = "/entries/DEMO01/" + first;
    for (const std::string& path : {at + "/cancel", at + "/retry", std::string("/bulk")}) {
        const auto r = post(viewer, path, Form({{"action", "cancel"}, {"company", "DEMO01"}}));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << path;
    }
    EXPECT_EQ(install.Entry("R1"), "queued");
    const auto seen = client.Get(at, OwnPage(viewer));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->status, 200);
    EXPECT_EQ(seen->body.find("<form method=\"post\" action=\"/entries/"), std::string::npos);
    // A run that goes on: its page follows it; once ended, it no longer does.
    EXPECT_NE(seen->body.find("id=\"follow\""), std::string::npos);

    const auto cancel = post(op, at + "/cancel");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->status, 303) << cancel->body;
    EXPECT_EQ(install.Entry("R1", "STATE, LAST_ERROR"), "cancelled|cancelled by olga (console)");
    const auto ended = client.Get(at, OwnPage(op));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->body.find("id=\"follow\""), std::string::npos);
    const auto twice = post(op, at + "/cancel");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->status, 409) << twice->body;

    std::string again;
    for (int i = 0; i < 2; ++i) {
        const auto retry = post(op, at + "/retry");
        ASSERT_TRUE(retry);
        ASSERT_EQ(retry->status, 303) << retry->body;
        const std::string to = retry->get_header_value("Location");
        EXPECT_NE(to, at);
        EXPECT_TRUE(again.empty() || to == again) << to;
        again = to;
    }
    EXPECT_EQ(install.Rows("SELECT STATE, SUBMIT_KEY FROM DEMO01..BATCH_QUEUE WHERE "
                           "RUN_ID='R1' ORDER BY SUBMITTED"),
              (std::vector<std::string>{"cancelled|", "queued|retry of " + first}));
    EXPECT_EQ(install.Entry("R1", "USER_ID"), "olga");
    // A value of the job's options is text on the page.
    const auto page = client.Get("/entries/DEMO01/" + hostile, OwnPage(op));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body.find("<script>x"), std::string::npos);
    EXPECT_NE(page->body.find("&lt;script&gt;x"), std::string::npos);
    EXPECT_NE(page->body.find("Cancel this run"), std::string::npos);
}

// An action over a filter names the count first and is carried out only
// with that count confirmed, each run's outcome shown.
TEST_F(ConsoleTest, ABulkActionIsCountedConfirmedAndReported) {
    for (int k = 1; k <= 3; ++k)
        install.SubmitRun(k);
    ConsoleProcess console(install, accounts);
    const std::string op = LogIn(console, "olga");
    auto client = console.Client();
    auto bulk = [&](const std::string& action, const std::string& state,
                    const std::string& confirm) {
        const auto r = client.Post("/bulk", OwnPage(op),
                                   Form({{"action", action},
                                         {"company", "DEMO01"},
                                         {"state", state},
                                         {"batch", "VIRI01"},
                                         {"confirm", confirm}}),
                                   "application/x-www-form-urlencoded");
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        return r ? r->body : std::string();
    };
    auto queued = [&] {
        return install.Rows("SELECT COUNT(*) FROM DEMO01..BATCH_QUEUE WHERE STATE='queued'").at(0);
    };
    EXPECT_NE(bulk("cancel", "queued", "").find("3 run(s) match"), std::string::npos);
    EXPECT_EQ(queued(), "3");
    // The set grew since it was counted: counted again, nothing done.
    install.SubmitRun(4);
    const std::string changed = bulk("cancel", "queued", "3");
    EXPECT_NE(changed.find("changed since they were counted"), std::string::npos) << changed;
    EXPECT_NE(changed.find("name=\"confirm\" value=\"4\""), std::string::npos) << changed;
    EXPECT_EQ(queued(), "4");
    const std::string done = bulk("cancel", "queued", "4");
    EXPECT_NE(done.find("4 run(s) taken."), std::string::npos) << done;
    EXPECT_NE(done.find("<td data-label=\"Outcome\">cancelled</td>"), std::string::npos) << done;
    EXPECT_EQ(queued(), "0");
    EXPECT_NE(bulk("retry", "cancelled", "4").find("4 run(s) taken."), std::string::npos);
    EXPECT_EQ(queued(), "4");
    // What an action does not take is refused before anything is counted.
    const auto wrong =
        client.Post("/bulk", OwnPage(op),
                    Form({{"action", "retry"}, {"company", "DEMO01"}, {"state", "queued"}}),
                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 400);
}

// A committed run whose approvals did not finish is abandoned by an
// operator, saying why; one whose process is still at work is not.
TEST_F(ConsoleTest, AnOperatorAbandonsARunLeftUnfinishedSayingWhy) {
    const auto connection = install.Connect();
    TRunHistory history(*connection, "DEMO01");
    history.EnsureTables();
    AddRun(history, "C1", run_state::kFailed);
    const std::string left = AddRun(history, "C1", run_state::kCommitted, {"S001"});
    const std::string entry = install.Submit("VIRI01", "C1");
    const std::string working = AddRun(history, "C2", run_state::kCommitted, {"S001"});
    // The first one's process is gone; the second one's (this test) is not.
    install.Execute("UPDATE DEMO01..BATCH_RUNS SET PROCESS_ID=0 WHERE RUN_KEY='" + left + "'");
    ConsoleProcess console(install, accounts);
    const std::string viewer = LogIn(console, "vera");
    const std::string op = LogIn(console, "olga");
    auto client = console.Client();
    auto abandon = [&](const std::string& cookie, const std::string& key,
                       const std::string& reason) {
        const auto r = client.Post("/runs/DEMO01/" + key + "/abandon", OwnPage(cookie),
                                   Form({{"reason", reason}}), "application/x-www-form-urlencoded");
        return r ? r->status : -1;
    };
    const auto page = client.Get("/runs/DEMO01/" + left, OwnPage(op));
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("Abandon this run"), std::string::npos) << page->body;
    // Its ids' other attempt and their entry in the queue, each a link.
    EXPECT_NE(page->body.find("Attempts of these ids (2)"), std::string::npos) << page->body;
    EXPECT_NE(page->body.find("attempt 1, failed, started "), std::string::npos);
    EXPECT_NE(page->body.find("<a href=\"/entries/DEMO01/" + entry + "\">entry " + entry +
                              ", queued, 0 tries</a>"),
              std::string::npos)
        << page->body;
    EXPECT_EQ(client.Get("/runs/DEMO01/" + working, OwnPage(op))->body.find("Abandon this run"),
              std::string::npos);
    EXPECT_EQ(client.Get("/runs/DEMO01/" + left, OwnPage(viewer))->body.find("Abandon this run"),
              std::string::npos);
    EXPECT_EQ(abandon(viewer, left, "supplier returned the goods"), 403);
    EXPECT_EQ(abandon(op, left, "  "), 400);
    EXPECT_EQ(abandon(op, working, "supplier returned the goods"), 409);
    EXPECT_EQ(history.Find(left)->State, run_state::kCommitted);
    EXPECT_EQ(abandon(op, left, "supplier returned the goods"), 303);
    const TRunRecord ended = *history.Find(left);
    EXPECT_EQ(ended.State, run_state::kAbandoned);
    EXPECT_NE(ended.ResultText.find("supplier returned the goods"), std::string::npos)
        << ended.ResultText;
    EXPECT_NE(ended.ResultText.find("olga (console)"), std::string::npos) << ended.ResultText;
    EXPECT_EQ(abandon(op, left, "again"), 409);
    EXPECT_EQ(history.Find(working)->State, run_state::kCommitted);
}

// A committed run whose approvals did not finish is resumed by an operator:
// its receipts handed to approval by the program's resume, the run done,
// who did it recorded; a viewer may not, a run done is not resumed again.
TEST_F(ConsoleTest, AnOperatorResumesARunLeftUnfinished) {
    const test::ProcessResult ran =
        test::RunProcess(install.Args({{"--job-params", test::OptionsFor({"A01"})}}));
    ASSERT_EQ(ran.status, 0) << ran.out;
    // As a run whose process went after its commit leaves it: committed,
    // its receipts not approved.
    const std::string key =
        install.Rows("SELECT RUN_KEY FROM DEMO01..BATCH_RUNS WHERE RUN_ID='R1'").at(0);
    install.Execute("UPDATE DEMO01..BATCH_RUNS SET STATE='committed', PROCESS_ID=0, "
                    "ENDED=NULL WHERE RUN_KEY='" +
                    key + "'");
    install.Execute("UPDATE DEMO01..BATCH_RUN_DOCS SET APPROVED=NULL WHERE RUN_KEY='" + key + "'");
    install.Execute("UPDATE DEMO01..PURTG SET TG013='N'");
    ConsoleProcess console(install, accounts);
    const std::string viewer = LogIn(console, "vera");
    const std::string op = LogIn(console, "olga");
    auto client = console.Client();
    const std::string at = "/runs/DEMO01/" + key;
    auto resume = [&](const std::string& cookie) {
        const auto r =
            client.Post(at + "/resume", OwnPage(cookie), "", "application/x-www-form-urlencoded");
        return r ? r->status : -1;
    };
    const auto page = client.Get(at, OwnPage(op));
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("Resume this run"), std::string::npos) << page->body;
    EXPECT_EQ(client.Get(at, OwnPage(viewer))->body.find("Resume this run"), std::string::npos);
    EXPECT_EQ(resume(viewer), 403);
    EXPECT_EQ(install.Rows("SELECT STATE FROM DEMO01..BATCH_RUNS WHERE RUN_KEY='" + key + "'"),
              std::vector<std::string>{"committed"});
    ASSERT_EQ(resume(op), 303) << console.Process().OutputSoFar();
    const auto connection = install.Connect();
    TRunHistory history(*connection, "DEMO01");
    const TRunRecord done = *history.Find(key);
    EXPECT_EQ(done.State, run_state::kDone);
    EXPECT_NE(done.ResultText.find("Resumed "), std::string::npos) << done.ResultText;
    EXPECT_NE(done.ResultText.find(" by olga (console)"), std::string::npos) << done.ResultText;
    EXPECT_EQ(install.Rows("SELECT COUNT(*) FROM DEMO01..PURTG WHERE TG013<>'Y'"),
              std::vector<std::string>{"0"});
    const auto after = client.Get(at, OwnPage(op));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body.find("Resume this run"), std::string::npos);
    EXPECT_NE(after->body.find("by olga (console)"), std::string::npos) << after->body;
    EXPECT_EQ(resume(op), 409);
}

// A clerk finds the selection lines (those received in full marked, or
// left out), previews exactly the keys picked (a dry run: its receipts, or
// the over-receipt guard's refusal) and submits them, once however often
// the submit is sent.  A viewer may do none of it.
TEST_F(ConsoleTest, AClerkPicksPreviewsAndSubmitsASelection) {
    const test::ProcessResult received =
        test::RunProcess(install.Args({{"--job-params", test::OptionsFor({"A01"})}}));
    ASSERT_EQ(received.status, 0) << received.out;
    ConsoleProcess console(install, accounts);
    const std::string clerk = LogIn(console, "clara");
    const std::string viewer = LogIn(console, "vera");
    auto client = console.Client();
    auto preview = [&](const std::vector<std::string>& keys, const std::string& cookie) {
        std::vector<std::pair<std::string, std::string>> fields = {{"company", "DEMO01"}};
        for (const std::string& key : keys)
            fields.emplace_back("key", key);
        return client.Post("/start/preview", OwnPage(cookie), Form(fields),
                           "application/x-www-form-urlencoded");
    };
    const auto all = client.Get("/start?company=DEMO01", OwnPage(clerk));
    ASSERT_TRUE(all);
    ASSERT_EQ(all->status, 200) << all->body;
    for (const char* text : {"Pick key A01", "Pick key A02", "Pick key B01", "received in full",
                             "S001 Shanghai Fasteners Co."})
        EXPECT_NE(all->body.find(text), std::string::npos) << text;
    const auto open = client.Get("/start?company=DEMO01&open=1", OwnPage(clerk));
    ASSERT_TRUE(open);
    const std::string firstLine = "PO01-20261201001</td><td data-label=\"Line\">0001</td>";
    EXPECT_NE(all->body.find(firstLine), std::string::npos) << all->body;
    EXPECT_NE(open->body.find("Pick key A02"), std::string::npos);
    EXPECT_EQ(open->body.find(firstLine), std::string::npos);
    EXPECT_EQ(open->body.find("received in full"), std::string::npos);
    EXPECT_EQ(client.Get("/start", OwnPage(viewer))->status, 403);
    const auto refused = preview({"A02"}, viewer);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    const auto none = preview({}, clerk);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 400);

    // A01 again would receive its lines twice: the guard refuses it.
    const auto over = preview({"A01"}, clerk);
    ASSERT_TRUE(over);
    ASSERT_EQ(over->status, 200) << over->body;
    EXPECT_NE(over->body.find("Refused by the over-receipt guard:"), std::string::npos)
        << over->body;
    const auto good = preview({"A02", "<b>x"}, clerk);
    ASSERT_TRUE(good);
    ASSERT_EQ(good->status, 200) << good->body;
    EXPECT_NE(good->body.find("Preview: a dry run of the keys picked (A02, &lt;b&gt;x)"),
              std::string::npos)
        << good->body;
    EXPECT_EQ(good->body.find("<b>x"), std::string::npos);
    EXPECT_NE(good->body.find("Osaka Wire Works"), std::string::npos) << good->body;
    // A preview queues nothing.
    const auto connection = install.Connect();
    TRunQueue queue(*connection, "DEMO01");
    EXPECT_TRUE(!queue.HasTables() || queue.List("DEMO01", {}).empty());

    std::smatch token;
    ASSERT_TRUE(std::regex_search(good->body, token,
                                  std::regex("name=\"token\" value=\"([0-9A-F]{32})\"")));
    std::string entry;
    for (int i = 0; i < 2; ++i) {
        const auto r = client.Post(
            "/start/submit", OwnPage(clerk),
            Form({{"company", "DEMO01"}, {"token", token[1]}, {"key", "A02"}, {"key", "<b>x"}}),
            "application/x-www-form-urlencoded");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 303) << r->body;
        EXPECT_TRUE(entry.empty() || entry == r->get_header_value("Location"));
        entry = r->get_header_value("Location");
    }
    const std::vector<std::string> queued =
        install.Rows("SELECT STATE, USER_ID, QUEUE_ID FROM DEMO01..BATCH_QUEUE");
    EXPECT_EQ(queued, std::vector<std::string>{"queued|clara|WEB"});
    const auto page = client.Get(entry, OwnPage(clerk));
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("A02"), std::string::npos);
    // The job parameters as they are stored (the key escaped for the
    // option's XML), shown as text.
    EXPECT_NE(page->body.find("value=\\&quot;&amp;lt;b&amp;gt;x\\&quot;"), std::string::npos)
        << page->body;
    EXPECT_EQ(page->body.find("<b>x"), std::string::npos);
}

// The reverse proxy's header names the account when the console is told to
// trust it, and counts for nothing otherwise.
TEST_F(ConsoleTest, AProxysHeaderNamesTheAccountOnlyWhereItIsTrusted) {
    ConsoleProcess trusting(install, accounts, {"--trusted-header", "X-Remote-User"});
    ConsoleProcess plain(install, accounts);
    struct Case {
        const ConsoleProcess& console;
        std::string user;
        int status;
    };
    const Case cases[] = {{trusting, "vera", 200},
                          {trusting, "nobody", 401},
                          {trusting, "", 401},
                          {plain, "vera", 401}};
    for (const Case& c : cases) {
        httplib::Headers headers;
        if (!c.user.empty())
            headers.emplace("X-Remote-User", c.user);
        const auto r = c.console.Client().Get("/api/queue", headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.user;
    }
    // Its role is the password file's: a viewer vouched for still may not act.
    const auto act = trusting.Client().Post(
        "/bulk", {{"X-Remote-User", "vera"}, {"Sec-Fetch-Site", "same-origin"}},
        Form({{"action", "cancel"}, {"company", "DEMO01"}}), "application/x-www-form-urlencoded");
    ASSERT_TRUE(act);
    EXPECT_EQ(act->status, 403);
    const auto page = trusting.Client().Get("/", {{"X-Remote-User", "olga"}});
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("olga (operator)"), std::string::npos);
}

// A port another console holds is the operator's mistake (status 2, which
// its service does not restart for), said with the address.
TEST_F(ConsoleTest, APortTakenIsAUsageError) {
    ConsoleProcess console(install, accounts);
    const test::ProcessResult second =
        test::RunProcess({VANTOR_BATCH_EXE, "console", "--listen", console.Host(), "--accounts",
                          accounts, "--registry", install.registry});
    EXPECT_EQ(second.status, 2) << second.out;
    EXPECT_NE(second.out.find("Cannot serve the console on " + console.Host()), std::string::npos)
        << second.out;
}

TEST_F(ConsoleTest, PasswdSetsAPasswordFromStandardInput) {
    const std::string file = install.dir / "accounts-set";
    const test::ProcessResult set = test::RunProcess(
        {"/bin/sh", "-c",
         "printf 'a long secret\\n' | \"$0\" console passwd clara --role clerk --accounts \"$1\"",
         VANTOR_BATCH_EXE, file});
    ASSERT_EQ(set.status, 0) << set.out;
    EXPECT_EQ(set.out.find("a long secret"), std::string::npos);
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_read, fs::perms::none);
    // The mode an administrator gave it stays through a change.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    const test::ProcessResult change = test::RunProcess(
        {"/bin/sh", "-c",
         "printf 'another secret\\n' | \"$0\" console passwd olga --accounts \"$1\"",
         VANTOR_BATCH_EXE, file});
    ASSERT_EQ(change.status, 0) << change.out;
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    const std::optional<TConsoleAccount> account =
        TPasswordFile(file).Check("clara", "a long secret");
    ASSERT_TRUE(account);
    EXPECT_EQ(account->Role, TConsoleRole::Clerk);
    EXPECT_FALSE(TPasswordFile(file).Check("clara", "a long secreT"));
    EXPECT_EQ(test::ReadFile(file).find("a long secret"), std::string::npos);
    const test::ProcessResult shortOne = test::RunProcess(
        {"/bin/sh", "-c", "printf 'short\\n' | \"$0\" console passwd clara --accounts \"$1\"",
         VANTOR_BATCH_EXE, file});
    EXPECT_EQ(shortOne.status, 2) << shortOne.out;
    EXPECT_TRUE(TPasswordFile(file).Check("clara", "a long secret"));
}

} // namespace
} // namespace vantor
