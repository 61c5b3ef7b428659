#include "AtomicFile.h"

#include "Errors.h"
#include "Paths.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vantor {

namespace {

[[noreturn]] void RaiseIo(const std::string& what, int error) {
    throw EInOutError(what + ": " + std::strerror(error), error);
}

// A writer killed between naming its file and renaming it over the target
// leaves the hidden name ".TARGET.PID.N" behind: such names of writers that
// are gone are removed when the target is written next.  Only those of a
// process of this machine that no longer exists, and a minute old (the
// window is a moment), so that a writer of another machine sharing the
// folder, or one between its two steps, keeps its file.
void RemoveStaleHiddenNames(const std::string& folder, const std::string& name) {
    const std::string where = folder.empty() ? std::string(".") : folder;
    DIR* dir = ::opendir(where.c_str());
    if (!dir)
        return;
    const std::string prefix = "." + name + ".";
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(dir)) {
        const std::string entry = e->d_name;
        if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string rest = entry.substr(prefix.size());
        const std::size_t dot = rest.find('.');
        if (dot == 0 || dot == std::string::npos ||
            rest.find_first_not_of("0123456789.") != std::string::npos)
            continue;
        const long long pid = std::atoll(rest.substr(0, dot).c_str());
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        stale.push_back(entry);
    }
    ::closedir(dir);
    const std::time_t now = std::time(nullptr);
    for (const std::string& entry : stale) {
        const std::string path = folder + entry;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime > 60)
            ::unlink(path.c_str());
    }
}

} // namespace

AtomicFileWriter::AtomicFileWriter(std::string target) : target_(std::move(target)) {
    const std::string folder = ExtractFilePath(target_);
    const std::string where = folder.empty() ? std::string("./") : folder;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A file without a name until Commit links it: a process killed while
    // writing (a long run's log) leaves nothing behind.
    fd_ = ::open(where.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666 & ~mask);
    if (fd_ >= 0)
        return;
    // File systems without unnamed files: a hidden temporary name, so that
    // a folder listing never shows a half-written file.
    temporary_ = folder + "." + ExtractFileName(target_) + ".XXXXXX";
    fd_ = ::mkstemp(temporary_.data());
    if (fd_ < 0) {
        const int error = errno;
        temporary_.clear();
        RaiseIo("cannot create a file in " + where, error);
    }
    // mkstemp makes the file private; a log or library is read by others.
    ::fchmod(fd_, 0666 & ~mask);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

void AtomicFileWriter::Write(std::string_view bytes) {
    if (fd_ < 0)
        throw EInOutError("cannot write " + target_ + ": the file is already closed", EBADF);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseIo("cannot write " + target_, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void AtomicFileWriter::Commit() {
    if (fd_ < 0)
        throw EInOutError("cannot write " + target_ + ": the file is already closed", EBADF);
    if (::fsync(fd_) != 0)
        RaiseIo("cannot write " + target_, errno);
    if (temporary_.empty()) {
        // Give the unnamed file a hidden name, then rename that over the
        // target as a named temporary file would be.
        const std::string folder = ExtractFilePath(target_);
        RemoveStaleHiddenNames(folder, ExtractFileName(target_));
        std::string name;
        for (int attempt = 0; attempt < 100; ++attempt) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, ".%d.%d", static_cast<int>(::getpid()), attempt);
            name = folder + "." + ExtractFileName(target_) + suffix;
            const std::string self = "/proc/self/fd/" + std::to_string(fd_);
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                break;
            if (errno != EEXIST)
                RaiseIo("cannot write " + target_, errno);
            name.clear();
        }
        if (name.empty())
            RaiseIo("cannot write " + target_, EEXIST);
        temporary_ = name;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        RaiseIo("cannot write " + target_, errno);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        RaiseIo("cannot replace " + target_, errno);
    temporary_.clear();
}

} // namespace vantor
