#include "FileClaimStore.h"

#include "RunQueue.h"
#include "ServingChecks.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/Utils.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vantor {

namespace {

std::string EntryFile(const std::string& folder, const std::string& entryId) {
    return IncludeTrailingPathDelimiter(folder) + "entry-" + EntryHash(entryId) + ".lock";
}

std::string SlotFile(const std::string& folder, const std::string& companyId, int slot) {
    return IncludeTrailingPathDelimiter(folder) + "slot-" + EntryHash(companyId) + "-" +
           std::to_string(slot) + ".lock";
}

std::string CancelFile(const std::string& folder, const std::string& entryId) {
    return IncludeTrailingPathDelimiter(folder) + "cancel-" + EntryHash(entryId);
}

void MakeFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0770) != 0 && errno != EEXIST)
        throw Exception("Cannot make the queue's lock folder " + folder + ": " +
                        std::strerror(errno));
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

class TFileClaimantLocks final : public TClaimantLocks {
public:
    explicit TFileClaimantLocks(std::string folder) : folder_(std::move(folder)) {
        MakeFolder(folder_);
    }
    ~TFileClaimantLocks() override {
        for (int fd : files_)
            ::close(fd);
    }

    bool TakeEntry(const std::string& entryId, const std::string&) override {
        const int fd = TryLockFile(EntryFile(folder_, entryId));
        if (fd < 0)
            return false;
        files_.push_back(fd);
        entryFile_ = fd;
        Touch();
        return true;
    }
    bool TakeSlot(const std::string& companyId, int limit) override {
        for (int slot = 1; slot <= limit; ++slot)
            if (const int fd = TryLockFile(SlotFile(folder_, companyId, slot)); fd >= 0) {
                files_.push_back(fd);
                return true;
            }
        return limit <= 0;
    }
    void Touch() override {
        if (entryFile_ >= 0)
            ::futimens(entryFile_, nullptr);
    }
    void ForgetEntry(const std::string& entryId) override {
        if (entryFile_ >= 0)
            ::unlink(EntryFile(folder_, entryId).c_str());
    }

private:
    std::string folder_;
    std::vector<int> files_;
    int entryFile_ = -1;
};

} // namespace

TFileClaimStore::TFileClaimStore(const std::string& dataFolder, const std::string& database)
    : dataFolder_(dataFolder),
      databaseFile_(IncludeTrailingPathDelimiter(dataFolder) + database + ".db"),
      folder_(IncludeTrailingPathDelimiter(dataFolder) + database + ".locks") {}

std::string TFileClaimStore::StorageProblem(TQvADOConnection&, const std::string&) {
    if (std::string p = FolderProblem(dataFolder_, "The data folder"); !p.empty())
        return p;
    if (std::string p = FileProblem(databaseFile_, "The company database"); !p.empty())
        return p;
    return FolderProblem(folder_, "The queue's lock folder");
}

std::unique_ptr<TClaimantLocks> TFileClaimStore::Claimant(TQvADOConnection&) {
    return std::make_unique<TFileClaimantLocks>(folder_);
}

long long TFileClaimStore::Holder(TQvADOConnection&, const std::string& entryId) {
    return LockHolder(EntryFile(folder_, entryId));
}

double TFileClaimStore::SecondsSinceTouch(const std::string& entryId) const {
    struct stat st {};
    if (::stat(EntryFile(folder_, entryId).c_str(), &st) != 0)
        return -1;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
           static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
}

bool TFileClaimStore::Silent(const TQueueEntry& entry, double leaseSeconds, const std::string&) {
    const double touched = SecondsSinceTouch(entry.EntryID);
    return touched < 0 || touched > leaseSeconds;
}

int TFileClaimStore::Fence(TQvADOConnection&, const std::string&, long long holder) {
    if (holder <= 0 || holder == ::getpid())
        return 0;
    return ::kill(static_cast<pid_t>(holder), SIGKILL) == 0 ? 1 : 0;
}

void TFileClaimStore::AskToCancel(const std::string& entryId, const std::string& note) {
    MakeFolder(folder_);
    const std::string file = CancelFile(folder_, entryId);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0)
        throw Exception("Cannot write " + file + ": " + std::strerror(errno));
    const std::string text = note.substr(0, 1000);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written)
        throw Exception("Cannot write " + file + ": " + std::strerror(errno));
}

bool TFileClaimStore::CancelAsked(const std::string& entryId) {
    return ::access(CancelFile(folder_, entryId).c_str(), F_OK) == 0;
}

std::string TFileClaimStore::CancelNote(const std::string& entryId) {
    const int fd = ::open(CancelFile(folder_, entryId).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char text[1001];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

void TFileClaimStore::ForgetCancel(const std::string& entryId) {
    ::unlink(CancelFile(folder_, entryId).c_str());
}

std::string TFileClaimStore::QueueTableStatement(const std::string& statement) const {
    // A server's INTEGER refuses "high"; the embedded engine would store it
    // as text, which every claim would then stumble over.
    return ReplaceText(statement, "PRIORITY INTEGER NOT NULL DEFAULT 0,",
                       "PRIORITY INTEGER NOT NULL DEFAULT 0 CHECK (typeof(PRIORITY) = 'integer'),",
                       false);
}

std::string TFileClaimStore::IndexStatement(const std::string& name, const std::string& table,
                                            const std::string& database, const std::string& columns,
                                            const std::string& where, bool unique) const {
    // The embedded engine names an index's database with the index.
    return std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS " + database +
           ".dbo." + name + " ON " + table + " (" + columns + ")" +
           (where.empty() ? "" : " WHERE " + where);
}

int TFileClaimStore::Sweep(const std::vector<std::string>& live) {
    std::set<std::string> kept;
    for (const std::string& id : live) {
        kept.insert(ExtractFileName(EntryFile(folder_, id)));
        kept.insert(ExtractFileName(CancelFile(folder_, id)));
    }
    DIR* dir = ::opendir(folder_.c_str());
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
        const std::string file = IncludeTrailingPathDelimiter(folder_) + name;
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
