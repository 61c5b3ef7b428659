#include "Console.h"

#include "ConsolePages.h"
#include "DryRunProcess.h"
#include "SelectionLines.h"
#include "data/Transaction.h"
#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "platform/Instant.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "queue/RunQueue.h"
#include "run/JobParams.h"
#include "run/RunOutput.h"
#include "support/Utils.h"
#include "support/VantorINI.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace vantor {
namespace {

constexpr const char* kCookie = "vantor_session";
// A count of the history stops here: past it the page says "more than".
constexpr long long kCountCap = 10000;
constexpr int kPageRuns = 50;
// The live list shows at most this many entries of a state.
constexpr int kLiveEntries = 200;
// A log larger than this is cut, its end kept (a run's closing lines say
// most).
constexpr std::streamoff kLogMax = 8 * 1024 * 1024;

const char* const kEntryStates[] = {
    queue_state::kQueued, queue_state::kRunning, queue_state::kDone,     queue_state::kRolledBack,
    queue_state::kFailed, queue_state::kRefused, queue_state::kCancelled};
const char* const kRunStates[] = {
    run_state::kStarted,   run_state::kCommitted, run_state::kRolledBack, run_state::kFailed,
    run_state::kApproving, run_state::kDone,      run_state::kAbandoned,  run_state::kCancelled};

THttpResponse Text(int status, const std::string& text) {
    return THttpResponse{status, "text/plain; charset=utf-8", text + "\n", {}};
}

THttpResponse Redirect(const std::string& to) {
    THttpResponse r{303, "text/plain; charset=utf-8", "See " + to + "\n", {}};
    r.Headers.emplace_back("Location", to);
    return r;
}

THttpResponse Json(const std::string& body) {
    return THttpResponse{200, "application/json", body, {}};
}

std::string CookieValue(const THttpRequest& request, const std::string& name) {
    for (const auto& [header, value] : request.Headers) {
        if (header != "cookie")
            continue;
        std::istringstream parts(value);
        for (std::string part; std::getline(parts, part, ';');) {
            part = Trim(part);
            if (part.rfind(name + "=", 0) == 0)
                return part.substr(name.size() + 1);
        }
    }
    return {};
}

// A state change comes only from the console's own pages.  A browser says
// where a request comes from in Sec-Fetch-Site; one that does not (older
// ones) sends Origin with every POST, which must then name this host.  A
// request with neither is no browser's form and changes nothing.
bool FromOwnPage(const THttpRequest& request) {
    if (request.HasHeader("sec-fetch-site"))
        return request.Header("sec-fetch-site") == "same-origin";
    const std::string origin = request.Header("origin");
    const std::string host = request.Header("host");
    return !origin.empty() && !host.empty() &&
           (origin == "http://" + host || origin == "https://" + host);
}

// Where a login goes on to: a path of this console, never another site
// ("//host" and "/\host" are other sites to a browser).
std::string LocalPath(const std::string& next) {
    if (next.empty() || next[0] != '/' || (next.size() > 1 && (next[1] == '/' || next[1] == '\\')))
        return "/";
    for (const char c : next)
        if (static_cast<unsigned char>(c) < 0x20)
            return "/";
    return next;
}

std::string JsonTime(const std::string& stamp, bool utc) {
    return stamp.empty() ? "null" : JsonString(StampIso(stamp, TZoneless::Utc, utc));
}

std::string EntryJson(const TQueueEntry& e, bool utc) {
    std::ostringstream out;
    out << "{\"entry\":" << JsonString(e.EntryID) << ",\"batch\":" << JsonString(e.Ids.BatchID)
        << ",\"queue\":" << JsonString(e.Ids.QueueID) << ",\"run\":" << JsonString(e.Ids.RunID)
        << ",\"user\":" << JsonString(e.UserID) << ",\"state\":" << JsonString(e.State)
        << ",\"priority\":" << e.Priority << ",\"submitted\":" << JsonTime(e.Submitted, utc)
        << ",\"notBefore\":" << JsonTime(e.NotBefore, utc) << ",\"tries\":" << e.Tries
        << ",\"worker\":" << JsonString(e.Worker) << ",\"claimed\":" << JsonTime(e.Claimed, utc)
        << ",\"ended\":" << JsonTime(e.Ended, utc)
        << ",\"exitStatus\":" << (e.ExitCode < 0 ? "null" : std::to_string(e.ExitCode))
        << ",\"runKey\":" << (e.RunKey.empty() ? "null" : JsonString(e.RunKey))
        << ",\"lastError\":" << JsonString(e.LastError)
        << ",\"cancelRequested\":" << (e.CancelRequested ? "true" : "false")
        << ",\"receiptsDone\":" << e.ReceiptsDone << ",\"linesDone\":" << e.LinesDone
        << ",\"selectionRows\":"
        << (e.SelectionRows >= 0 ? std::to_string(e.SelectionRows) : std::string("null")) << "}";
    return out.str();
}

// "yyyy-mm-dd", or empty for anything else.
std::string Day(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return {};
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != 4 && i != 7 && !std::isdigit(static_cast<unsigned char>(text[i])))
            return {};
    return text;
}

std::string Query(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string query;
    for (const auto& [name, value] : fields)
        if (!value.empty())
            query += (query.empty() ? "?" : "&") + name + "=" + UrlEncoded(value);
    return query;
}

// The file the run's log is, when it lies inside the log folder (its real
// path, links followed): a history row is data, and may name any file.
std::string LogInside(const std::string& folder, const std::string& file) {
    if (folder.empty() || file.empty())
        return {};
    char* base = ::realpath(folder.c_str(), nullptr);
    char* real = ::realpath(file.c_str(), nullptr);
    std::string inside;
    if (base && real) {
        const std::string b = IncludeTrailingPathDelimiter(base);
        if (std::string(real).rfind(b, 0) == 0)
            inside = real;
    }
    std::free(base);
    std::free(real);
    return inside;
}

std::vector<std::string> PathParts(const std::string& path) {
    std::vector<std::string> parts;
    std::istringstream in(path.substr(1));
    for (std::string part; std::getline(in, part, '/');)
        parts.push_back(part);
    return parts;
}

// Who did it, as the queue records it.
std::string Who(const TConsoleAccount& account) {
    return account.Name + " (console)";
}

// The states an action applies to.
bool Applies(const std::string& action, const std::string& state) {
    if (action == "cancel")
        return state == queue_state::kQueued || state == queue_state::kRunning;
    if (action == "retry")
        return FreesIds(state);
    return false;
}

// Carries the action out on one entry: what became of it, or raises saying
// why not.  A retry queues the run again as a new entry, keyed by the one
// it retries, so that a second click (or a second operator) queues no
// second run.
std::string Act(TRunQueue& queue, const TQueueEntry& e, const std::string& action,
                const TConsoleAccount& account, std::string* newEntry = nullptr) {
    if (!Applies(action, e.State))
        throw Exception("a " + e.State + " run is not to " + action);
    if (action == "cancel")
        return queue.Cancel(e.EntryID, Who(account)) ? "cancelled" : "asked to stop";
    TSubmitOrder order;
    order.Ids = e.Ids;
    order.UserID = account.Name;
    order.Database = e.Database;
    order.JobParams = e.JobParams;
    order.SubmitKey = "retry of " + e.EntryID;
    order.Priority = e.Priority;
    const TSubmitted submitted = queue.Submit(order);
    if (newEntry)
        *newEntry = submitted.Entry.EntryID;
    return submitted.Existing ? "already queued again as entry " + submitted.Entry.EntryID + " (" +
                                    submitted.Why + ")"
                              : "queued again as entry " + submitted.Entry.EntryID;
}

// A committed run whose approvals did not finish and whose process is gone:
// one to resume or abandon.
bool LeftUnfinished(const TRunRecord& run) {
    return !run.DryRun &&
           (run.State == run_state::kCommitted || run.State == run_state::kApproving) &&
           !RunProcessAlive(run);
}

// What the history's pages read by, made where the history lacks them: the
// newest runs, a state's, and the runs of a supplier or a receipt number
// (a page of a large history then reads a page's rows, not the history).
// Each waits at most briefly for the table (a run writing it holds it): one
// not made now is tried again when the console next opens the company.
void EnsureBrowseIndexes(TCompanyDatabase& db) {
    if (!db.History().HasTables())
        return;
    TRunQueue queue(db.Connection(), db.Database());
    const struct {
        const char* Name;
        const char* Table;
        const char* Columns;
    } wanted[] = {{"BATCH_RUNS_STARTED", "BATCH_RUNS", "STARTED,RUN_KEY"},
                  {"BATCH_RUNS_STATE", "BATCH_RUNS", "STATE,STARTED,RUN_KEY"},
                  {"BATCH_RUN_DOCS_SUPPLIER", "BATCH_RUN_DOCS", "SUPPLIER,RUN_KEY"},
                  {"BATCH_RUN_DOCS_NUMBER", "BATCH_RUN_DOCS", "DOC_NO,RUN_KEY"}};
    for (const auto& index : wanted) {
        try {
            // In a transaction of its own: its wait for the table's lock is
            // then the short one asked, not the connection's.
            TTransaction transaction(db.Connection());
            TQvADOQuery q(&db.Connection(), "qryConsoleIndexes");
            q.SQL().SetText(queue.Store().IndexStatement(index.Name, index.Table, db.Database(),
                                                         index.Columns, "", false));
            q.LockWaitMilliseconds = 2000;
            q.ExecSQL();
            q.Close();
            transaction.Commit();
        } catch (const EDBConnectionLost&) {
            throw;
        } catch (const std::exception& e) {
            std::cerr << "console: the index " << index.Name << " of company " << db.CompanyID()
                      << " is not made now: " << ReplaceInvalidUtf8(e.what()) << "\n";
        }
    }
}

// Keys a clerk picks: text of the selection, at most this many at once.
constexpr std::size_t kMostKeys = 200;
// One of a count of things at work, for as long as it lives (counted up by
// whoever makes it).
struct TCounted {
    std::atomic<int>& Count;
    ~TCounted() { --Count; }
};
// Previews and resumes at once over every account.
constexpr int kMostProcesses = 3;
// The longest a preview's dry run may take.
constexpr std::chrono::seconds kPreviewDeadline{120};
// A resume hands a run's receipts to approval, one call each.
constexpr std::chrono::seconds kResumeDeadline{300};

std::string RandomHex(std::size_t bytes) {
    std::string hex;
    std::ifstream random("/dev/urandom", std::ios::binary);
    for (std::size_t i = 0; i < bytes; ++i) {
        const int c = random.get();
        if (c < 0)
            throw Exception("Cannot read the system's random source");
        static const char digits[] = "0123456789ABCDEF";
        hex += digits[(c >> 4) & 15];
        hex += digits[c & 15];
    }
    return hex;
}

// The keys picked, refused when there is none, too many, or one that is
// no selection key's text.
std::vector<std::string> PickedKeys(const THttpRequest& request, std::string& problem) {
    std::vector<std::string> keys;
    for (const std::string& key : request.FieldValues("key")) {
        bool plain = !key.empty() && key.size() <= 60;
        for (const char c : key)
            plain = plain && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
        if (!plain) {
            problem = "A key picked is not a selection key.";
            return {};
        }
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
    }
    if (keys.empty())
        problem = "Pick at least one key.";
    else if (keys.size() > kMostKeys)
        problem = "Pick at most " + std::to_string(kMostKeys) + " keys at once.";
    return problem.empty() ? keys : std::vector<std::string>{};
}

// The most entries one bulk action takes; a larger set is narrowed first.
constexpr int kBulkMost = 1000;

} // namespace

TConsole::TConsole(TConsoleOptions options)
    : options_(std::move(options)), passwords_(options_.Accounts) {
    TVantorIniS profile;
    if (!profile.ProfileFileName.empty())
        logFolder_ =
            Trim(IniFile(profile.ProfileFileName).ReadString("BATCH Setting", "BATCHPath", ""));
    const std::lock_guard<std::mutex> guard(lock_);
    TConsoleSessions(Server(), options_.IdleSeconds).EnsureTable();
}

TConsole::~TConsole() = default;

TQvADOConnection& TConsole::Server() {
    if (!server_) {
        auto connection = std::make_unique<TQvADOConnection>();
        ConnectToServerDatabase(*connection);
        server_ = std::move(connection);
    }
    return *server_;
}

TCompanyDatabase& TConsole::Company(const std::string& companyId) {
    // Kept once it opened: a name that is no company's leaves nothing.
    if (const auto found = companies_.find(companyId); found != companies_.end())
        return *found->second;
    // Only a company the installation serves: a name from a request goes no
    // further (into a database's name, a statement's text) otherwise.
    const std::vector<std::string> served = Companies();
    if (std::find(served.begin(), served.end(), companyId) == served.end())
        throw ENotHere("No such company: " + companyId);
    auto company = std::make_unique<TCompanyDatabase>(Server(), companyId);
    EnsureBrowseIndexes(*company);
    return *companies_.emplace(companyId, std::move(company)).first->second;
}

std::vector<std::string> TConsole::Companies() {
    return CompaniesToServe(Server(), {});
}

void TConsole::Forget() {
    companies_.clear();
    server_.reset();
}

THttpResponse TConsole::Handle(const THttpRequest& request) {
    THttpResponse response;
    try {
        response = Route(request);
    } catch (const EDBConnectionLost&) {
        // Lost, not refused: the next request connects again.
        {
            const std::lock_guard<std::mutex> guard(lock_);
            Forget();
        }
        response = Text(503, "The database cannot be reached just now; try again shortly.");
        response.Headers.emplace_back("Retry-After", "2");
    } catch (const ENotHere& e) {
        response = Text(404, ReplaceInvalidUtf8(e.what()));
    } catch (const std::exception& e) {
        // The details go to the console's own log, not to a browser.
        std::cerr << "console: " << request.Method << " " << ReplaceInvalidUtf8(request.Path)
                  << ": " << ReplaceInvalidUtf8(e.what()) << "\n";
        response = Text(500, "The console could not answer this request.");
    }
    auto set = [&](const char* name, const char* value) {
        for (const auto& header : response.Headers)
            if (header.first == name)
                return;
        response.Headers.emplace_back(name, value);
    };
    set("X-Content-Type-Options", "nosniff");
    set("Cache-Control", "no-store");
    set("Referrer-Policy", "same-origin");
    set("X-Frame-Options", "DENY");
    set("Content-Security-Policy",
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; form-action 'self'");
    return response;
}

std::optional<TConsole::TSeen> TConsole::Session(const THttpRequest& request) {
    // Vouched for by the proxy: the account its header names, when the
    // password file has it (its role is the file's).
    if (!options_.TrustedHeader.empty() && request.HasHeader(options_.TrustedHeader)) {
        const std::optional<TConsoleAccount> account =
            passwords_.Find(request.Header(options_.TrustedHeader));
        if (!account)
            return std::nullopt;
        return TSeen{*account, ""};
    }
    const std::string token = CookieValue(request, kCookie);
    if (token.empty())
        return std::nullopt;
    const std::lock_guard<std::mutex> guard(lock_);
    TConsoleSessions sessions(Server(), options_.IdleSeconds);
    const std::optional<TConsoleAccount> session = sessions.Find(token);
    if (!session)
        return std::nullopt;
    // The account as the password file has it now: one removed from it
    // ends its sessions, one given another role has that role at once.
    const std::optional<TConsoleAccount> account = passwords_.Find(session->Name);
    if (!account) {
        sessions.Close(token);
        return std::nullopt;
    }
    return TSeen{*account, token};
}

THttpResponse TConsole::Route(const THttpRequest& request) {
    const std::string& path = request.Path;
    const bool get = request.Method == "GET" || request.Method == "HEAD";
    const bool post = request.Method == "POST";
    if (!get && !post)
        return Text(405, "Method not allowed");
    // Every state change is a POST from one of the console's own pages.
    if (post && !FromOwnPage(request))
        return Text(403, "Refused: this request does not come from the console's own pages.");
    if (path == "/console.js" && get)
        return THttpResponse{200, "text/javascript; charset=utf-8", ConsoleScript(), {}};
    if (path == "/login")
        return get ? THttpResponse{200,
                                   "text/html; charset=utf-8",
                                   LoginPageHtml(LocalPath(request.Field("next")), ""),
                                   {}}
                   : Login(request);
    const std::optional<TSeen> seen = Session(request);
    if (!seen) {
        if (path.rfind("/api/", 0) == 0 || post)
            return Text(401, "Log in first.");
        return Redirect("/login" + Query({{"next", path + Query(request.Fields)}}));
    }
    if (post) {
        if (path == "/logout")
            return Logout(request, *seen);
        // Starting runs is a clerk's (and an operator's).
        if (path == "/start/preview" || path == "/start/submit") {
            if (seen->Account.Role == TConsoleRole::Viewer)
                return Text(403, "Refused: a viewer may not start runs.");
            return path == "/start/preview" ? Preview(request, *seen) : Submit(request, *seen);
        }
        // Settling runs is an operator's.
        if (seen->Account.Role != TConsoleRole::Operator)
            return Text(403, std::string("Refused: a ") + RoleName(seen->Account.Role) +
                                 " may not settle runs.");
        if (path == "/bulk")
            return BulkAction(request, *seen);
        const std::vector<std::string> parts = PathParts(path);
        if (parts.size() == 4 && parts[0] == "runs" && parts[3] == "abandon")
            return Abandon(request, parts[1], parts[2], *seen);
        if (parts.size() == 4 && parts[0] == "runs" && parts[3] == "resume")
            return Resume(parts[1], parts[2], *seen);
        if (parts.size() == 4 && parts[0] == "entries")
            return EntryAction(request, parts[1], parts[2], parts[3], *seen);
        return Text(404, "No such action");
    }
    if (path == "/")
        return QueuePage(*seen);
    if (path == "/api/queue")
        return QueueJson(request);
    if (path == "/runs")
        return HistoryPage(request, *seen);
    if (path == "/start")
        return StartPage(request, *seen);
    // /runs/COMPANY/KEY, /runs/COMPANY/KEY/log, /entries/COMPANY/ENTRY
    const std::vector<std::string> parts = PathParts(path);
    if (parts.size() == 3 && parts[0] == "runs")
        return RunPage(parts[1], parts[2], *seen);
    if (parts.size() == 4 && parts[0] == "runs" && parts[3] == "log")
        return RunLog(parts[1], parts[2]);
    if (parts.size() == 3 && parts[0] == "entries")
        return EntryPage(parts[1], parts[2], *seen);
    return Text(404, "No such page");
}

THttpResponse TConsole::Login(const THttpRequest& request) {
    const std::string name = request.Field("name");
    const std::string password = request.Field("password");
    const std::string next = LocalPath(request.Field("next"));
    const std::string byName = "name " + name;
    const std::string byAddress = "address " + request.RemoteAddress;
    if (const int wait = std::max(throttle_.Wait(byName), throttle_.Wait(byAddress)); wait > 0) {
        THttpResponse r{429,
                        "text/html; charset=utf-8",
                        LoginPageHtml(next, "Too many failed logins: try again in " +
                                                std::to_string(wait) + " s."),
                        {}};
        r.Headers.emplace_back("Retry-After", std::to_string(wait));
        return r;
    }
    const std::optional<TConsoleAccount> account = passwords_.Check(name, password);
    if (!account) {
        throttle_.Failed(byName);
        throttle_.Failed(byAddress);
        return THttpResponse{401,
                             "text/html; charset=utf-8",
                             LoginPageHtml(next, "The name or the password is not right."),
                             {}};
    }
    throttle_.Passed(byName);
    throttle_.Passed(byAddress);
    std::string token;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        token = TConsoleSessions(Server(), options_.IdleSeconds).Open(*account);
    }
    THttpResponse r = Redirect(next);
    // Sent back by the browser only to this console, never with a request
    // another site starts; not readable by the page's scripts; over TLS
    // only when the proxy in front says the browser came through it.
    const bool tls = request.Header("x-forwarded-proto") == "https";
    r.Headers.emplace_back("Set-Cookie", std::string(kCookie) + "=" + token +
                                             "; Path=/; HttpOnly; SameSite=Strict" +
                                             (tls ? "; Secure" : ""));
    return r;
}

THttpResponse TConsole::Logout(const THttpRequest&, const TSeen& seen) {
    if (!seen.Token.empty()) {
        const std::lock_guard<std::mutex> guard(lock_);
        TConsoleSessions(Server(), options_.IdleSeconds).Close(seen.Token);
    }
    THttpResponse r = Redirect("/login");
    r.Headers.emplace_back("Set-Cookie", std::string(kCookie) +
                                             "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    return r;
}

THttpResponse TConsole::QueuePage(const TSeen& seen) {
    std::vector<std::string> companies;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        companies = Companies();
    }
    return THttpResponse{
        200, "text/html; charset=utf-8", QueuePageHtml(seen.Account, companies, kEntryStates), {}};
}

THttpResponse TConsole::QueueJson(const THttpRequest& request) {
    const std::string only = request.Field("company");
    const std::string state = request.Field("state");
    std::vector<std::string> states = {queue_state::kQueued, queue_state::kRunning};
    if (!state.empty()) {
        bool known = false;
        for (const char* s : kEntryStates)
            known = known || state == s;
        if (!known)
            return Text(400, "No such state");
        states = {state};
    }
    const std::lock_guard<std::mutex> guard(lock_);
    std::ostringstream out;
    out << "{\"at\":" << JsonTime(QueueStamp(), options_.Utc) << ",\"companies\":[";
    bool first = true;
    for (const std::string& company : Companies()) {
        if (!only.empty() && company != only)
            continue;
        TCompanyDatabase& db = Company(company);
        TRunQueue queue(db.Connection(), db.Database());
        out << (first ? "" : ",") << "{\"company\":" << JsonString(company) << ",\"counts\":{";
        first = false;
        // A company nobody submitted to has an empty queue: reading never
        // makes tables.
        const bool has = queue.HasTables();
        const std::map<std::string, long long> counts =
            has ? queue.CountByState(company) : std::map<std::string, long long>{};
        bool firstCount = true;
        for (const char* s : kEntryStates) {
            const auto n = counts.find(s);
            out << (firstCount ? "" : ",") << JsonString(s) << ":"
                << (n == counts.end() ? 0 : n->second);
            firstCount = false;
        }
        out << "},\"entries\":[";
        if (has) {
            std::vector<TQueueEntry> entries = queue.List(company, states, kLiveEntries);
            for (std::size_t i = 0; i < entries.size(); ++i)
                out << (i ? "," : "") << EntryJson(entries[i], options_.Utc);
        }
        out << "],\"recent\":[";
        if (has) {
            const std::vector<TQueueEntry> recent = queue.RecentEnds(company, 10);
            for (std::size_t i = 0; i < recent.size(); ++i)
                out << (i ? "," : "") << EntryJson(recent[i], options_.Utc);
        }
        out << "]}";
    }
    out << "]}";
    return Json(out.str());
}

THttpResponse TConsole::HistoryPage(const THttpRequest& request, const TSeen& seen) {
    THistoryView view;
    view.Company = request.Field("company");
    TRunFilter& f = view.Filter;
    f.State = request.Field("state");
    f.BatchID = request.Field("batch");
    f.QueueID = request.Field("queue");
    f.UserID = request.Field("user");
    f.Supplier = request.Field("supplier");
    f.ReceiptNumber = request.Field("receipt");
    f.From = Day(request.Field("from"));
    f.To = Day(request.Field("to"));
    f.AfterStarted = request.Field("after");
    f.AfterKey = request.Field("afterKey");
    view.States.assign(std::begin(kRunStates), std::end(kRunStates));
    view.Utc = options_.Utc;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        view.Companies = Companies();
        if (view.Company.empty() && !view.Companies.empty())
            view.Company = view.Companies.front();
        if (!view.Company.empty()) {
            TRunHistory& history = Company(view.Company).History();
            if (history.HasTables()) {
                view.Runs = history.Browse(f, kPageRuns + 1);
                view.Count = history.CountUpTo(f, kCountCap);
            }
        }
    }
    view.CountCap = kCountCap;
    if (view.Runs.size() > static_cast<std::size_t>(kPageRuns)) {
        view.Runs.resize(kPageRuns);
        const TRunRecord& last = view.Runs.back();
        view.NextPage = "/runs" + Query({{"company", view.Company},
                                         {"state", f.State},
                                         {"batch", f.BatchID},
                                         {"queue", f.QueueID},
                                         {"user", f.UserID},
                                         {"supplier", f.Supplier},
                                         {"receipt", f.ReceiptNumber},
                                         {"from", f.From},
                                         {"to", f.To},
                                         {"after", last.Started},
                                         {"afterKey", last.Key}});
    }
    return THttpResponse{200, "text/html; charset=utf-8", HistoryPageHtml(seen.Account, view), {}};
}

THttpResponse TConsole::RunPage(const std::string& company, const std::string& key,
                                const TSeen& seen) {
    TRunSheet sheet;
    sheet.Utc = options_.Utc;
    std::vector<TRunRecord> attempts;
    std::vector<TQueueEntry> entries;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        TRunHistory& history = Company(company).History();
        const std::optional<TRunRecord> run =
            history.HasTables() ? history.Find(key) : std::nullopt;
        if (!run)
            return Text(404, "No such run");
        sheet.Run = *run;
        sheet.Documents = history.Documents(key);
        DescribeParties(history, sheet);
        // Every attempt of its ids, and the queue's entries for them.
        attempts = history.List(run->Ids, 20);
        TCompanyDatabase& db = Company(company);
        TRunQueue queue(db.Connection(), db.Database());
        if (queue.HasTables())
            entries = queue.FindByIds(run->Ids);
    }
    const bool unfinished = LeftUnfinished(sheet.Run);
    if (unfinished)
        sheet.NextStep =
            "its approvals did not finish: resume it (hand the receipts over to approval), "
            "or end the run without them, saying why" +
            std::string(seen.Account.Role == TConsoleRole::Operator ? " (below)"
                                                                    : " (an operator's)");
    const bool hasLog = !LogInside(logFolder_, sheet.Run.LogFile).empty();
    const std::string logLink = "/runs/" + UrlEncoded(company) + "/" + UrlEncoded(key) + "/log";
    sheet.LogLink = logLink;
    sheet.LogAsText = !hasLog;
    return THttpResponse{200,
                         "text/html; charset=utf-8",
                         RunPageHtml(seen.Account, company, sheet, hasLog ? logLink : "",
                                     unfinished && seen.Account.Role == TConsoleRole::Operator,
                                     attempts, entries),
                         {}};
}

THttpResponse TConsole::RunLog(const std::string& company, const std::string& key) {
    std::string file;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        TRunHistory& history = Company(company).History();
        const std::optional<TRunRecord> run =
            history.HasTables() ? history.Find(key) : std::nullopt;
        if (!run)
            return Text(404, "No such run");
        if (run->LogFile.empty())
            return Text(404, "This run has no log");
        file = LogInside(logFolder_, run->LogFile);
        if (file.empty())
            return Text(404, "The run's log is not in the installation's log folder");
    }
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in)
        return Text(404, "The run's log cannot be read");
    const std::streamoff size = in.tellg();
    const std::streamoff from = size > kLogMax ? size - kLogMax : 0;
    in.seekg(from);
    std::string bytes(static_cast<std::size_t>(size - from), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // The log is the run's own page: shown in a frame of the run's page,
    // sandboxed, so that nothing in it runs or reaches the console.
    THttpResponse r{200, "text/html", std::move(bytes), {}};
    r.Headers.emplace_back("Content-Security-Policy",
                           "sandbox; default-src 'none'; style-src 'unsafe-inline'; "
                           "img-src data:; frame-ancestors 'self'");
    r.Headers.emplace_back("X-Frame-Options", "SAMEORIGIN");
    return r;
}

THttpResponse TConsole::EntryPage(const std::string& company, const std::string& entryId,
                                  const TSeen& seen, const std::string& message) {
    std::optional<TQueueEntry> entry;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        TCompanyDatabase& db = Company(company);
        TRunQueue queue(db.Connection(), db.Database());
        if (queue.HasTables())
            entry = queue.Find(entryId);
    }
    if (!entry || entry->Ids.CompanyID != company)
        return Text(404, "No such entry");
    std::vector<std::string> actions;
    if (seen.Account.Role == TConsoleRole::Operator)
        for (const char* action : {"cancel", "retry"})
            if (Applies(action, entry->State))
                actions.push_back(action);
    return THttpResponse{
        200,
        "text/html; charset=utf-8",
        EntryPageHtml(seen.Account, company, *entry, actions, message, options_.Utc),
        {}};
}

THttpResponse TConsole::EntryAction(const THttpRequest&, const std::string& company,
                                    const std::string& entryId, const std::string& action,
                                    const TSeen& seen) {
    if (action != "cancel" && action != "retry")
        return Text(404, "No such action");
    std::string done, next = entryId;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        TCompanyDatabase& db = Company(company);
        TRunQueue queue(db.Connection(), db.Database());
        const std::optional<TQueueEntry> entry =
            queue.HasTables() ? queue.Find(entryId) : std::nullopt;
        if (!entry || entry->Ids.CompanyID != company)
            return Text(404, "No such entry");
        try {
            done = Act(queue, *entry, action, seen.Account, &next);
        } catch (const EDBConnectionLost&) {
            throw;
        } catch (const EDBEngineError&) {
            throw;
        } catch (const Exception& e) {
            THttpResponse r = Text(409, std::string("Not done: ") + ReplaceInvalidUtf8(e.what()));
            return r;
        }
    }
    return Redirect("/entries/" + UrlEncoded(company) + "/" + UrlEncoded(next));
}

THttpResponse TConsole::BulkAction(const THttpRequest& request, const TSeen& seen) {
    TBulkView view;
    view.Action = request.Field("action");
    view.Company = request.Field("company");
    view.State = request.Field("state");
    view.BatchID = request.Field("batch");
    if (view.Action != "cancel" && view.Action != "retry")
        return Text(400, "The action is cancel or retry");
    if (!view.State.empty() && !Applies(view.Action, view.State))
        return Text(400, "A " + view.State + " run is not to " + view.Action);
    const std::string confirmed = request.Field("confirm");
    const std::lock_guard<std::mutex> guard(lock_);
    TCompanyDatabase& db = Company(view.Company);
    TRunQueue queue(db.Connection(), db.Database());
    std::vector<TQueueEntry> matched;
    if (queue.HasTables()) {
        std::vector<std::string> states;
        if (!view.State.empty())
            states = {view.State};
        else
            for (const char* state : kEntryStates)
                if (Applies(view.Action, state))
                    states.push_back(state);
        for (TQueueEntry& e : queue.List(view.Company, states, kBulkMost + 1))
            if (view.BatchID.empty() || e.Ids.BatchID == view.BatchID)
                matched.push_back(std::move(e));
    }
    view.Count = static_cast<long long>(matched.size());
    view.Most = kBulkMost;
    // Asked once with the count, carried out only when the count confirmed
    // is still the count: a set that changed meanwhile is shown again.
    if (confirmed != std::to_string(view.Count) || view.Count == 0 || view.Count > kBulkMost) {
        view.Entries.assign(matched.begin(),
                            matched.begin() + std::min<std::size_t>(matched.size(), 20));
        return THttpResponse{200,
                             "text/html; charset=utf-8",
                             BulkPageHtml(seen.Account, view, !confirmed.empty()),
                             {}};
    }
    for (const TQueueEntry& e : matched) {
        std::string outcome;
        try {
            outcome = Act(queue, e, view.Action, seen.Account);
        } catch (const EDBConnectionLost&) {
            throw;
        } catch (const EDBEngineError&) {
            throw;
        } catch (const Exception& error) {
            outcome = std::string("not done: ") + error.what();
        }
        view.Outcomes.emplace_back(e, outcome);
    }
    return THttpResponse{
        200, "text/html; charset=utf-8", BulkPageHtml(seen.Account, view, false), {}};
}

THttpResponse TConsole::Abandon(const THttpRequest& request, const std::string& company,
                                const std::string& key, const TSeen& seen) {
    const std::string reason = Trim(request.Field("reason"));
    if (reason.empty() || reason.size() > 500)
        return Text(400, "Say why the run is abandoned (at most 500 characters).");
    const std::lock_guard<std::mutex> guard(lock_);
    TRunHistory& history = Company(company).History();
    const std::optional<TRunRecord> run = history.HasTables() ? history.Find(key) : std::nullopt;
    if (!run)
        return Text(404, "No such run");
    // The history abandons the newest unfinished run of these ids: only
    // when that is this one.
    const TRunHistory::TClaim found = history.FindResumable(run->Ids);
    if (!LeftUnfinished(*run) || !found.Claimed || found.Record.Key != key)
        return Text(409, "Not done: this run is not one left unfinished" +
                             (found.Why.empty() ? std::string() : " (" + found.Why + ")"));
    const TRunHistory::TClaim abandoned = history.Abandon(run->Ids, Who(seen.Account), reason);
    if (!abandoned.Claimed)
        return Text(409, "Not done: " + abandoned.Why);
    return Redirect("/runs/" + UrlEncoded(company) + "/" + UrlEncoded(key));
}

THttpResponse TConsole::Resume(const std::string& company, const std::string& key,
                               const TSeen& seen) {
    TRunIds ids;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        TRunHistory& history = Company(company).History();
        const std::optional<TRunRecord> run =
            history.HasTables() ? history.Find(key) : std::nullopt;
        if (!run)
            return Text(404, "No such run");
        // Resume finishes the newest unfinished run of these ids: only when
        // that is this one.
        const TRunHistory::TClaim found = history.FindResumable(run->Ids);
        if (!LeftUnfinished(*run) || !found.Claimed || found.Record.Key != key)
            return Text(409, "Not done: this run is not one left unfinished" +
                                 (found.Why.empty() ? std::string() : " (" + found.Why + ")"));
        ids = run->Ids;
    }
    // The program's resume, as an operator runs it: the job's module and
    // the approval service are never loaded into the console.  Of two
    // resumes at once the history lets one take the run.
    std::vector<std::string> args = {options_.Program, "resume",  ids.BatchID,      "--company",
                                     company,          "--queue", ids.QueueID,      "--run",
                                     ids.RunID,        "--user",  seen.Account.Name};
    args.insert(args.end(), options_.PassOn.begin(), options_.PassOn.end());
    const TCounted counted{processes_};
    if (++processes_ > kMostProcesses) {
        THttpResponse busy =
            Text(503, "Other previews or resumes are running; try again in a moment.");
        busy.Headers.emplace_back("Retry-After", "5");
        return busy;
    }
    const TChildOutcome outcome = RunToEnd(args, kResumeDeadline);
    const std::string how =
        outcome.Status == 0 ? std::string()
        : outcome.TimedOut  ? ": stopped after " + std::to_string(kResumeDeadline.count()) + " s"
                            : ": not finished (exit status " + std::to_string(outcome.Status) + ")";
    {
        const std::lock_guard<std::mutex> guard(lock_);
        Company(company).History().AddNote(
            key, "Resumed " + StampText(UtcStampNow(), TZoneless::Utc, /*utc=*/false) + " by " +
                     Who(seen.Account) + how);
    }
    if (outcome.Status != 0) {
        std::cerr << "console: resume of " << ids.QueueID << "/" << ids.RunID << ": "
                  << ReplaceInvalidUtf8(outcome.Output) << "\n";
        return Text(outcome.TimedOut ? 504 : 409,
                    "Not finished: the resume ended" + how +
                        "; the run's page and the console's log say why.");
    }
    return Redirect("/runs/" + UrlEncoded(company) + "/" + UrlEncoded(key));
}

THttpResponse TConsole::StartPage(const THttpRequest& request, const TSeen& seen) {
    if (seen.Account.Role == TConsoleRole::Viewer)
        return Text(403, "Refused: a viewer may not start runs.");
    TStartView view;
    view.Company = request.Field("company");
    view.Filter.Supplier = request.Field("supplier");
    view.Filter.OrderNo = request.Field("order");
    view.Filter.Key = request.Field("search");
    view.Filter.OpenOnly = request.Field("open") == "1";
    view.Most = 500;
    const std::lock_guard<std::mutex> guard(lock_);
    view.Companies = Companies();
    if (view.Company.empty() && !view.Companies.empty())
        view.Company = view.Companies.front();
    if (!view.Company.empty()) {
        TCompanyDatabase& db = Company(view.Company);
        view.Lines = SelectionLines(db.Connection(), db.Database(), view.Filter, view.Most + 1);
    }
    return THttpResponse{200, "text/html; charset=utf-8", StartPageHtml(seen.Account, view), {}};
}

THttpResponse TConsole::Preview(const THttpRequest& request, const TSeen& seen) {
    const std::string company = request.Field("company");
    std::string problem;
    const std::vector<std::string> keys = PickedKeys(request, problem);
    if (!problem.empty())
        return Text(400, problem);
    {
        // Named here, not by the run: a company the installation has not.
        const std::lock_guard<std::mutex> guard(lock_);
        (void)Company(company);
    }
    const TRunIds ids{"VIRI01", company, "WEB", "P" + RandomHex(6)};
    std::vector<std::string> args = {options_.Program, "run",
                                     ids.BatchID,      "--dry-run",
                                     "--company",      company,
                                     "--queue",        ids.QueueID,
                                     "--run",          ids.RunID,
                                     "--user",         seen.Account.Name,
                                     "--job-params",   SelectionJobParams(keys)};
    args.insert(args.end(), options_.PassOn.begin(), options_.PassOn.end());
    const TCounted counted{processes_};
    if (++processes_ > kMostProcesses) {
        THttpResponse busy =
            Text(503, "Other previews or resumes are running; try again in a moment.");
        busy.Headers.emplace_back("Retry-After", "5");
        return busy;
    }
    const TChildOutcome outcome = RunToEnd(args, kPreviewDeadline);
    TRunSheet sheet;
    sheet.Utc = options_.Utc;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        TRunHistory& history = Company(company).History();
        const std::vector<TRunRecord> runs =
            history.HasTables() ? history.List(ids, 1) : std::vector<TRunRecord>{};
        if (runs.empty()) {
            std::cerr << "console: preview of " << ids.RunID << ": "
                      << ReplaceInvalidUtf8(outcome.Output) << "\n";
            return Text(outcome.TimedOut ? 504 : 500,
                        outcome.TimedOut
                            ? "The preview took too long and was stopped."
                            : "The preview could not run; the console's log says why.");
        }
        sheet.Run = runs.front();
        sheet.Documents = history.Documents(sheet.Run.Key);
        DescribeParties(history, sheet);
    }
    return THttpResponse{200,
                         "text/html; charset=utf-8",
                         PreviewPageHtml(seen.Account, company, sheet, keys, RandomHex(16)),
                         {}};
}

THttpResponse TConsole::Submit(const THttpRequest& request, const TSeen& seen) {
    const std::string company = request.Field("company");
    const std::string token = request.Field("token");
    std::string problem;
    const std::vector<std::string> keys = PickedKeys(request, problem);
    if (!problem.empty())
        return Text(400, problem);
    bool hex = token.size() == 32;
    for (const char c : token)
        hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (!hex)
        return Text(400, "Submit from a preview's page.");
    const std::lock_guard<std::mutex> guard(lock_);
    TCompanyDatabase& db = Company(company);
    TRunQueue queue(db.Connection(), db.Database());
    queue.EnsureTables();
    // The preview's token names the run: a second click, or the page sent
    // again, finds the entry the first one queued.
    TSubmitOrder order;
    order.Ids = {"VIRI01", company, "WEB", "W" + token.substr(0, 12)};
    order.UserID = seen.Account.Name;
    order.Database = db.Database();
    order.JobParams = SelectionJobParams(keys);
    order.SubmitKey = "console " + token;
    const TSubmitted submitted = queue.Submit(order);
    return Redirect("/entries/" + UrlEncoded(company) + "/" + UrlEncoded(submitted.Entry.EntryID));
}

} // namespace vantor
