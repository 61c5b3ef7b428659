#include "PgClaimStore.h"

#include "RunQueue.h"
#include "ServingChecks.h"
#include "data/Transaction.h"
#include "platform/Errors.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace vantor {

namespace {

// Below the range company keys take, so that the two never meet.
constexpr std::int32_t kEntryLockSpace = 0x1A5E0001;
// A rehearsal's, below the entries': no claim meets it.
constexpr std::int32_t kRehearsalLockSpace = 0x1A5E0000;

// A claim that names its session in the same statement (the name holds
// after the commit; OFFSET 0 keeps the server from dropping the call that
// nothing reads).
constexpr const char* kNamedClaim =
    "SELECT CASE WHEN pg_try_advisory_lock(:S, :K) THEN 1 ELSE 0 END FROM "
    "(SELECT set_config('application_name', :A, false) AS NAMED OFFSET 0) N";

std::uint32_t Fnv1a(const std::string& text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

std::int32_t EntryLockKey(const std::string& entryId) {
    return static_cast<std::int32_t>(Fnv1a(entryId) & 0x7fffffffu);
}

std::int32_t CompanyLockKey(const std::string& database, const std::string& companyId) {
    return static_cast<std::int32_t>((Fnv1a(database + "/" + companyId) & 0x3fffffffu) |
                                     0x40000000u);
}

long long QueryNumber(TQvADOConnection& connection, const std::string& statement,
                      const std::vector<Variant>& values) {
    TQvADOQuery q(&connection, "qryQueueClaim");
    q.SQL().SetText(statement);
    q.BindValues(values);
    q.Open();
    if (q.Eof() || q.Fields(0).IsNull())
        return 0;
    return static_cast<long long>(q.Fields(0).AsFloat());
}

// QueryNumber's number, read on the connection's own session (in a
// transaction of its own) rather than on the session reads outside a
// transaction go through: session locks taken so stay with the session that
// writes the claimant's entry and carries its name, which a fence ends.
long long QueryNumberOnOwnSession(TQvADOConnection& connection, const std::string& statement,
                                  const std::vector<Variant>& values) {
    TTransaction transaction(connection);
    const long long n = QueryNumber(connection, statement, values);
    transaction.Commit();
    return n;
}

// A session advisory lock on (space, key), taken without waiting.
bool TryAdvisoryLock(TQvADOConnection& connection, std::int32_t space, std::int32_t key) {
    return QueryNumberOnOwnSession(
               connection, "SELECT CASE WHEN pg_try_advisory_lock(:S, :K) THEN 1 ELSE 0 END",
               {space, key}) == 1;
}

class TPgClaimantLocks final : public TClaimantLocks {
public:
    TPgClaimantLocks(TQvADOConnection& connection, std::string database)
        : connection_(connection), database_(std::move(database)) {}
    // The session's locks go with it; let go at once when the process
    // goes on (a standby that served its run ends, but let the server
    // know now).
    ~TPgClaimantLocks() override {
        IgnoreErrors([&] {
            if (connection_.Connected())
                QueryNumberOnOwnSession(connection_,
                                        "SELECT CASE WHEN pg_advisory_unlock_all() IS NULL THEN 1 "
                                        "ELSE 1 END",
                                        {});
        });
    }

    bool TakeEntry(const std::string& entryId, const std::string& app) override {
        if (app.empty())
            return TryAdvisoryLock(connection_, kEntryLockSpace, EntryLockKey(entryId));
        // One wait for both.
        return QueryNumberOnOwnSession(connection_, kNamedClaim,
                                       {kEntryLockSpace, EntryLockKey(entryId), app}) == 1;
    }
    bool TakeSlot(const std::string& companyId, int limit) override {
        for (int slot = 1; slot <= limit; ++slot)
            if (TryAdvisoryLock(connection_, CompanyLockKey(database_, companyId), slot))
                return true;
        return limit <= 0;
    }
    void Touch() override {}
    void ForgetEntry(const std::string&) override {}

private:
    TQvADOConnection& connection_;
    std::string database_;
};

} // namespace

void TPgClaimStore::UseForClaims(TQvADOConnection& connection) {
    connection.ReadsOnMainSession = true;
}

void TPgClaimStore::NameSession(TQvADOConnection& connection, const std::string& app) {
    // The claim's own statement, on a lock of this process's that it lets
    // go at once: the server session has planned and looked up what the
    // claim uses before the claim waits on it.
    const std::int32_t key = static_cast<std::int32_t>(::getpid());
    QueryNumberOnOwnSession(connection, kNamedClaim, {kRehearsalLockSpace, key, app});
    QueryNumberOnOwnSession(connection,
                            "SELECT CASE WHEN pg_advisory_unlock(:S, :K) THEN 1 ELSE 0 END",
                            {kRehearsalLockSpace, key});
}

std::unique_ptr<TClaimantLocks> TPgClaimStore::Claimant(TQvADOConnection& connection) {
    return std::make_unique<TPgClaimantLocks>(connection, database_);
}

long long TPgClaimStore::Holder(TQvADOConnection& connection, const std::string& entryId) {
    return QueryNumber(connection,
                       "SELECT MIN(pid) FROM pg_locks WHERE locktype='advisory' AND "
                       "classid=:S AND objid=:K AND objsubid=2 AND granted",
                       {kEntryLockSpace, EntryLockKey(entryId)});
}

bool TPgClaimStore::Silent(const TQueueEntry& entry, double, const std::string& staleBefore) {
    return entry.Heartbeat.empty() || entry.Heartbeat < staleBefore;
}

int TPgClaimStore::Fence(TQvADOConnection& connection, const std::string& app, long long holder) {
    if (app.empty() && holder <= 0)
        return 0;
    // The sessions are chosen first (OFFSET 0 keeps the planner from
    // merging the two): a condition beside the call would not stop the
    // server from calling it for every session, this one's too.  The
    // claim's holder is ended by its process as well as by its name: a
    // session that renamed itself (or whose name the server cut short)
    // still holds the claim.
    return static_cast<int>(QueryNumber(
        connection,
        "SELECT COUNT(*) FROM (SELECT pid FROM pg_stat_activity WHERE (application_name=:A OR "
        "pid=:P) AND pid<>pg_backend_pid() OFFSET 0) S WHERE pg_terminate_backend(S.pid)",
        {app, static_cast<std::int32_t>(holder)}));
}

bool TPgClaimStore::FenceEarlierClaimant(TQvADOConnection& connection, const std::string& app,
                                         double seconds) {
    if (app.empty())
        return true;
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    for (;;) {
        Fence(connection, app, 0);
        // A terminated server process is gone a moment after it was told,
        // its transaction rolled back with it.
        const long long left =
            QueryNumber(connection,
                        "SELECT COUNT(*) FROM pg_stat_activity WHERE application_name=:A AND "
                        "pid<>pg_backend_pid()",
                        {app});
        if (left == 0)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool TPgClaimStore::Listen(TQvADOConnection& connection) {
    TQvADOQuery q(&connection, "qryWorker");
    q.SQL().SetText(std::string("LISTEN ") + kQueueChannel);
    q.ExecSQL();
    return true;
}

std::string TPgClaimStore::WakeUpStatement() const {
    // NOTIFY rather than pg_notify(): a statement that gives a row is
    // waited for (the workers read no payload).
    return std::string("NOTIFY ") + kQueueChannel;
}

std::string TPgClaimStore::SharedSessionProblem(TQvADOConnection& connection,
                                                TQvADOConnection& other) {
    const char* const backend = "SELECT pg_backend_pid()";
    const long long before = QueryNumberOnOwnSession(connection, backend, {});
    long long lent = 0, after = 0;
    {
        TTransaction transaction(other);
        lent = QueryNumber(other, backend, {});
        after = QueryNumberOnOwnSession(connection, backend, {});
        transaction.Rollback();
    }
    if (lent != before && after == before)
        return {};
    return "the worker's connection does not keep a server session of its own (server "
           "process " +
           std::to_string(before) + " answered it, then " + std::to_string(lent) +
           " another connection, then " + std::to_string(after) +
           " it again): it goes through a pooler that lends sessions per transaction or "
           "statement.  A worker's claims are session locks and its wake-ups LISTEN, which "
           "such a pool breaks; connect workers to the server directly, or through a pool in "
           "session mode";
}

std::string TPgClaimStore::IndexStatement(const std::string& name, const std::string& table,
                                          const std::string& database, const std::string& columns,
                                          const std::string& where, bool unique) const {
    // The server names an index's schema with its table's.
    return std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS " + name +
           " ON " + database + ".dbo." + table + " (" + columns + ")" +
           (where.empty() ? "" : " WHERE " + where);
}

void TPgClaimStore::MakeInTurn(TQvADOConnection& connection, const std::string& table) {
    TQvADOQuery q(&connection, "qryRunQueue");
    q.SQL().SetText("SELECT pg_advisory_xact_lock(hashtext(:T))");
    q.BindValues({table});
    q.ExecSQL();
}

std::string TPgClaimStore::StorageProblem(TQvADOConnection& connection,
                                          const std::string& companyId) {
    return DatabaseWriteProblem(connection, companyId, database_);
}

} // namespace vantor
