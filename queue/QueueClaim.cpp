#include "QueueClaim.h"

#include "data/Transaction.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/db/DbBackend.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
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

bool IsPostgres(TQvADOConnection& connection) {
    return connection.EngineName() == "PostgreSQL";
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

std::uint64_t Fnv1a64(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string EntryFile(const std::string& folder, const std::string& entryId) {
    return IncludeTrailingPathDelimiter(folder) + "entry-" + EntryHash(entryId) + ".lock";
}

std::string SlotFile(const std::string& folder, const std::string& companyId, int slot) {
    return IncludeTrailingPathDelimiter(folder) + "slot-" + EntryHash(companyId) + "-" +
           std::to_string(slot) + ".lock";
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

// A write lock on the whole file (made if missing), taken without waiting:
// the open file that holds it, or -1 when another process holds it.  A
// holder removes the file while it holds the lock: a lock then taken on
// the removed file is let go and taken again on the file the name has now,
// so that two processes never hold "the" file at once.
int TryLockFile(const std::string& file) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
        if (fd < 0)
            throw Exception("Cannot open " + file + ": " + std::strerror(errno));
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &lock) != 0) {
            ::close(fd);
            return -1;
        }
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::stat(file.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            return fd;
        ::close(fd);
    }
    throw Exception("Cannot lock " + file + ": it is removed and made again without end");
}

std::string CancelFile(const std::string& folder, const std::string& entryId) {
    return IncludeTrailingPathDelimiter(folder) + "cancel-" + EntryHash(entryId);
}

// The process holding a write lock on the file: 0 when none.
long long LockHolder(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const int got = ::fcntl(fd, F_GETLK, &probe);
    ::close(fd);
    return got == 0 && probe.l_type != F_UNLCK ? probe.l_pid : 0;
}

} // namespace

std::int32_t EntryLockKey(const std::string& entryId) {
    return static_cast<std::int32_t>(Fnv1a(entryId) & 0x7fffffffu);
}

std::string EntryHash(const std::string& entryId) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(Fnv1a64(entryId)));
    return text;
}

std::int32_t CompanyLockKey(const std::string& database, const std::string& companyId) {
    return static_cast<std::int32_t>((Fnv1a(database + "/" + companyId) & 0x3fffffffu) |
                                     0x40000000u);
}

std::string QueueLockFolder(TQvADOConnection& connection, const std::string& database) {
    if (IsPostgres(connection))
        return {};
    const std::string source =
        Trim(db::ConnectionSettings::Parse(connection.ConnectionString()).Get("Data Source"));
    if (source.empty())
        throw Exception("The run queue needs PostgreSQL through libpq or the embedded database "
                        "(server: " +
                        connection.EngineName() + ")");
    return IncludeTrailingPathDelimiter(source) + database + ".locks";
}

void NameSession(TQvADOConnection& connection, const std::string& app) {
    if (!IsPostgres(connection))
        return;
    // The claim's own statement, on a lock of this process's that it lets
    // go at once: the server session has planned and looked up what the
    // claim uses before the claim waits on it.
    const std::int32_t key = static_cast<std::int32_t>(::getpid());
    QueryNumberOnOwnSession(connection, kNamedClaim, {kRehearsalLockSpace, key, app});
    QueryNumberOnOwnSession(connection,
                            "SELECT CASE WHEN pg_advisory_unlock(:S, :K) THEN 1 ELSE 0 END",
                            {kRehearsalLockSpace, key});
}

std::string SharedSessionProblem(TQvADOConnection& connection, TQvADOConnection& other) {
    if (!IsPostgres(connection))
        return {};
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

TClaimLocks::TClaimLocks(TQvADOConnection& connection, std::string lockFolder)
    : connection_(connection), folder_(std::move(lockFolder)) {
    if (!folder_.empty() && ::mkdir(folder_.c_str(), 0770) != 0 && errno != EEXIST)
        throw Exception("Cannot make the queue's lock folder " + folder_ + ": " +
                        std::strerror(errno));
}

TClaimLocks::~TClaimLocks() {
    for (int fd : files_)
        ::close(fd);
    if (folder_.empty())
        IgnoreErrors([&] {
            if (connection_.Connected())
                QueryNumberOnOwnSession(connection_,
                                        "SELECT CASE WHEN pg_advisory_unlock_all() IS NULL THEN 1 "
                                        "ELSE 1 END",
                                        {});
        });
}

bool TClaimLocks::TakeEntry(const std::string& entryId, const std::string& app) {
    if (folder_.empty() && app.empty())
        return TryAdvisoryLock(connection_, kEntryLockSpace, EntryLockKey(entryId));
    if (folder_.empty())
        // One wait for both.
        return QueryNumberOnOwnSession(connection_, kNamedClaim,
                                       {kEntryLockSpace, EntryLockKey(entryId), app}) == 1;
    const int fd = TryLockFile(EntryFile(folder_, entryId));
    if (fd < 0)
        return false;
    files_.push_back(fd);
    entryFile_ = fd;
    Touch();
    return true;
}

bool TClaimLocks::TakeSlot(const std::string& database, const std::string& companyId, int limit) {
    for (int slot = 1; slot <= limit; ++slot) {
        if (folder_.empty()) {
            if (TryAdvisoryLock(connection_, CompanyLockKey(database, companyId), slot))
                return true;
            continue;
        }
        if (const int fd = TryLockFile(SlotFile(folder_, companyId, slot)); fd >= 0) {
            files_.push_back(fd);
            return true;
        }
    }
    return limit <= 0;
}

void TClaimLocks::Touch() {
    if (entryFile_ >= 0)
        ::futimens(entryFile_, nullptr);
}

void TClaimLocks::ForgetEntry(const std::string& entryId) {
    if (entryFile_ < 0)
        return;
    ::unlink(EntryFile(folder_, entryId).c_str());
}

long long ClaimHolder(TQvADOConnection& connection, const std::string& lockFolder,
                      const std::string& entryId) {
    if (lockFolder.empty())
        return QueryNumber(connection,
                           "SELECT MIN(pid) FROM pg_locks WHERE locktype='advisory' AND "
                           "classid=:S AND objid=:K AND objsubid=2 AND granted",
                           {kEntryLockSpace, EntryLockKey(entryId)});
    return LockHolder(EntryFile(lockFolder, entryId));
}

double SecondsSinceTouch(const std::string& lockFolder, const std::string& entryId) {
    struct stat st {};
    if (::stat(EntryFile(lockFolder, entryId).c_str(), &st) != 0)
        return -1;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
           static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
}

void AskToCancel(const std::string& lockFolder, const std::string& entryId,
                 const std::string& note) {
    if (::mkdir(lockFolder.c_str(), 0770) != 0 && errno != EEXIST)
        throw Exception("Cannot make the queue's lock folder " + lockFolder + ": " +
                        std::strerror(errno));
    const std::string file = CancelFile(lockFolder, entryId);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0)
        throw Exception("Cannot write " + file + ": " + std::strerror(errno));
    const std::string text = note.substr(0, 1000);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written)
        throw Exception("Cannot write " + file + ": " + std::strerror(errno));
}

std::string CancelNote(const std::string& lockFolder, const std::string& entryId) {
    if (lockFolder.empty())
        return {};
    const int fd = ::open(CancelFile(lockFolder, entryId).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[1001];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

bool CancelAsked(const std::string& lockFolder, const std::string& entryId) {
    return !lockFolder.empty() && ::access(CancelFile(lockFolder, entryId).c_str(), F_OK) == 0;
}

void ForgetCancel(const std::string& lockFolder, const std::string& entryId) {
    if (!lockFolder.empty())
        ::unlink(CancelFile(lockFolder, entryId).c_str());
}

int Fence(TQvADOConnection& connection, const std::string& lockFolder, const std::string& app,
          long long pid) {
    if (lockFolder.empty()) {
        if (app.empty() && pid <= 0)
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
            {app, static_cast<std::int32_t>(pid)}));
    }
    if (pid <= 0 || pid == ::getpid())
        return 0;
    return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0 ? 1 : 0;
}

bool FenceEarlierClaimant(TQvADOConnection& connection, const std::string& app, double seconds) {
    if (!IsPostgres(connection) || app.empty())
        return true;
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
    for (;;) {
        Fence(connection, {}, app, 0);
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

int SweepLockFiles(const std::string& lockFolder, const std::vector<std::string>& live) {
    if (lockFolder.empty())
        return 0;
    std::set<std::string> kept;
    for (const std::string& id : live) {
        kept.insert(ExtractFileName(EntryFile(lockFolder, id)));
        kept.insert(ExtractFileName(CancelFile(lockFolder, id)));
    }
    DIR* dir = ::opendir(lockFolder.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if ((name.rfind("entry-", 0) == 0 || name.rfind("cancel-", 0) == 0) && !kept.count(name))
            names.push_back(name);
    }
    ::closedir(dir);
    int removed = 0;
    for (const std::string& name : names) {
        const std::string file = IncludeTrailingPathDelimiter(lockFolder) + name;
        // Removed only under its lock, as its holder would: a claimant that
        // holds it now keeps it.
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &lock) == 0 && ::unlink(file.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

} // namespace vantor
