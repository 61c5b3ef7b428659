// The download library of the file auto-update (see update/VAZaruDuve.h):
// compares a published stamp with a local file, copies an archive from the
// publish folder and unpacks it with libzip, never leaving a half-written
// file.
#include "update/VAZaruDuve.h"

#include "platform/AtomicFile.h"
#include "platform/Errors.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxTotal = 512ull << 20; // bytes an archive may write
constexpr std::uint64_t kMaxRatio = 1000;         // size over compressed size
constexpr std::uint64_t kRatioFloor = 1u << 20;   // smaller entries may compress anyhow

void Tell(char* message, const std::string& text) {
    if (!message)
        return;
    std::strncpy(message, text.c_str(), vantor::kMessageSize - 1);
    message[vantor::kMessageSize - 1] = '\0';
}

// Seconds since 1970 (UTC) of a stamp "YYYYMMDDHHNNSS", or -1.
long long ParseStamp(const std::string& stamp) {
    if (stamp.size() < 14)
        return -1;
    for (int i = 0; i < 14; ++i)
        if (stamp[i] < '0' || stamp[i] > '9')
            return -1;
    if (stamp.size() > 14 && stamp.find_first_not_of("0123456789", 14) != std::string::npos)
        return -1;
    auto number = [&](int at, int length) { return std::stoi(stamp.substr(at, length)); };
    std::tm t{};
    t.tm_year = number(0, 4) - 1900;
    t.tm_mon = number(4, 2) - 1;
    t.tm_mday = number(6, 2);
    t.tm_hour = number(8, 2);
    t.tm_min = number(10, 2);
    t.tm_sec = number(12, 2);
    if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 ||
        t.tm_min > 59 || t.tm_sec > 60)
        return -1;
    const std::tm asked = t;
    const time_t seconds = timegm(&t);
    // timegm normalises 31 February into March: such a stamp is not a date.
    if (t.tm_mday != asked.tm_mday || t.tm_mon != asked.tm_mon)
        return -1;
    return static_cast<long long>(seconds);
}

// The entry's name as a path inside the destination, or an empty path when
// it would leave it.
fs::path SafeRelative(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find('\0') != std::string::npos ||
        (name.size() > 1 && name[1] == ':'))
        return {};
    fs::path relative;
    std::string part;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (part == "..")
                return {};
            if (!part.empty() && part != ".")
                relative /= part;
            part.clear();
        } else {
            part += name[i];
        }
    }
    return relative;
}

// The first link among the folders from root down to relative (and the
// entry itself), or an empty path: nothing may be written through a link,
// whether the destination held it already or not.
fs::path LinkOnTheWay(const fs::path& root, const fs::path& relative) {
    fs::path at = root;
    for (const fs::path& part : relative) {
        at /= part;
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0)
            return {}; // missing: made by the unpack, as a folder or file
        if (S_ISLNK(info.st_mode))
            return at;
    }
    return {};
}

// Puts the written files in place all or none: each file it replaces is
// kept under a hidden name until the end, and every change is undone when
// the replacement is destroyed before Keep().
class Replacement {
public:
    Replacement() = default;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement() {
        if (kept_)
            return;
        std::error_code ec;
        for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
            if (it->second.empty())
                fs::remove(it->first, ec);
            else
                ::rename(it->second.c_str(), it->first.c_str());
        }
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it)
            fs::remove(*it, ec); // only if still empty
    }

    // Makes the folder and those above it that are missing.
    void MakeFolders(const fs::path& folder) {
        std::vector<fs::path> missing;
        for (fs::path at = folder; !at.empty() && !fs::exists(fs::symlink_status(at));
             at = at.parent_path()) {
            missing.push_back(at);
            if (at == at.parent_path())
                break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST)
                throw std::runtime_error("cannot make the folder " + it->string() + ": " +
                                         std::strerror(errno));
            folders_.push_back(*it);
        }
    }

    // Puts the written file in place of target, keeping what stood there.
    void Replace(vantor::AtomicFileWriter& written, const fs::path& target) {
        std::string kept;
        struct stat info {};
        if (::lstat(target.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode))
                throw std::runtime_error("a folder stands where the archive has the file " +
                                         target.string());
            kept = (target.parent_path() /
                    ("." + target.filename().string() + ".old-" + std::to_string(::getpid()) + "-" +
                     std::to_string(placed_.size())))
                       .string();
            if (::rename(target.c_str(), kept.c_str()) != 0)
                throw std::runtime_error("cannot set aside " + target.string() + ": " +
                                         std::strerror(errno));
        }
        placed_.emplace_back(target, kept);
        written.Commit();
    }

    // The update stands: the files set aside go.
    void Keep() {
        kept_ = true;
        std::error_code ec;
        for (const auto& [target, old] : placed_)
            if (!old.empty())
                fs::remove(old, ec);
    }

private:
    // Each target put in place, with the name its old file was set aside
    // under (empty when there was none).
    std::vector<std::pair<fs::path, std::string>> placed_;
    std::vector<fs::path> folders_;
    bool kept_ = false;
};

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct Entry {
    std::string name;
    zip_uint64_t index;
    fs::path target;
    bool directory;
    std::uint64_t size;
    time_t mtime;
    mode_t mode;
};

} // namespace

extern "C" {

std::uint8_t CompareFileToDown(const char* stamp, const char* fileName) {
    const long long published = ParseStamp(stamp ? stamp : "");
    if (published < 0)
        return vantor::kBadStamp;
    struct stat info {};
    if (!fileName || ::stat(fileName, &info) != 0)
        return 1; // missing: fetch it
    // Archives keep times to two seconds: a file restored from one may read
    // up to two seconds before the stamp of the file it came from.
    return static_cast<long long>(info.st_mtime) + 2 < published ? 1 : 0;
}

std::uint8_t VAZaruDuveFileEx(std::int32_t, const char*, const char*, const char*,
                              const char* remote, const char* local, std::int32_t*, char* message,
                              std::int32_t*, std::uint8_t) {
    try {
        if (!remote || !local || !*remote || !*local)
            throw std::runtime_error("no archive name");
        std::ifstream in(remote, std::ios::binary);
        if (!in)
            throw std::runtime_error(std::string("cannot read ") + remote + ": " +
                                     std::strerror(errno));
        vantor::AtomicFileWriter out(local);
        char buffer[65536];
        while (in) {
            in.read(buffer, sizeof buffer);
            if (in.gcount() > 0)
                out.Write(std::string_view(buffer, static_cast<std::size_t>(in.gcount())));
        }
        if (in.bad())
            throw std::runtime_error(std::string("cannot read ") + remote);
        out.Commit();
        Tell(message, "");
        return 1;
    } catch (const std::exception& e) {
        Tell(message, e.what());
        return 0;
    }
}

std::uint8_t UnZipFilesOrDir(const char* zipFile, const char* destination, char* message,
                             std::int32_t*) {
    try {
        if (!zipFile || !destination || !*destination)
            throw std::runtime_error("no archive or destination");
        int error = 0;
        // No ZIP_CHECKCONS: it refuses well-formed archives some common
        // tools write (CMake's among them), and what matters is checked per
        // entry below: its name, its kind, its size and its bytes.
        std::unique_ptr<zip_t, ZipCloser> archive(zip_open(zipFile, ZIP_RDONLY, &error));
        if (!archive) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, error);
            const std::string why = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            throw std::runtime_error(std::string("cannot open ") + zipFile + ": " + why);
        }
        const fs::path root(destination);
        // First every entry is checked: a refused archive writes nothing.
        std::vector<Entry> entries;
        std::uint64_t total = 0;
        const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
        for (zip_int64_t i = 0; i < count; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0)
                throw std::runtime_error("damaged archive: entry " + std::to_string(i + 1) +
                                         " cannot be read (" + zip_strerror(archive.get()) + ")");
            const std::string name = st.name ? st.name : "";
            const fs::path relative = SafeRelative(name);
            if (relative.empty() && name != "./")
                throw std::runtime_error("entry \"" + name + "\" leaves the destination folder");
            zip_uint8_t system = 0;
            zip_uint32_t attributes = 0;
            zip_file_get_external_attributes(archive.get(), static_cast<zip_uint64_t>(i), 0,
                                             &system, &attributes);
            const mode_t mode = static_cast<mode_t>(attributes >> 16);
            if (system == ZIP_OPSYS_UNIX && S_ISLNK(mode))
                throw std::runtime_error("entry \"" + name + "\" is a symbolic link");
            const bool directory = !name.empty() && (name.back() == '/' || name.back() == '\\');
            total += st.size;
            if (total > kMaxTotal)
                throw std::runtime_error("the archive unpacks to more than 512 MB");
            if (st.size > kRatioFloor &&
                st.size / std::max<zip_uint64_t>(st.comp_size, 1) > kMaxRatio)
                throw std::runtime_error("entry \"" + name + "\" inflates more than 1000 times");
            if (const fs::path link = LinkOnTheWay(root, relative); !link.empty())
                throw std::runtime_error("entry \"" + name +
                                         "\" would be written through the link " + link.string());
            entries.push_back({name, static_cast<zip_uint64_t>(i), root / relative, directory,
                               st.size, st.mtime,
                               (system == ZIP_OPSYS_UNIX && (mode & 0777)) ? (mode & 0777) : 0644});
        }
        // A folder where the archive has a file cannot be replaced: found
        // before anything is written.
        for (const Entry& e : entries) {
            struct stat info {};
            if (!e.directory && ::lstat(e.target.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
                throw std::runtime_error("a folder stands where the archive has the file " +
                                         e.target.string());
        }
        // Then each file goes to a temporary name beside its target; only
        // when all are written are they put into place, all or none.
        Replacement replacement;
        std::vector<std::unique_ptr<vantor::AtomicFileWriter>> written;
        std::vector<const Entry*> files;
        for (const Entry& e : entries) {
            if (e.directory) {
                replacement.MakeFolders(e.target);
                continue;
            }
            replacement.MakeFolders(e.target.parent_path());
            std::unique_ptr<zip_file_t, ZipFileCloser> in(
                zip_fopen_index(archive.get(), e.index, 0));
            if (!in)
                throw std::runtime_error("damaged archive: the entry " + e.name +
                                         " cannot be read (" + zip_strerror(archive.get()) + ")");
            auto out = std::make_unique<vantor::AtomicFileWriter>(e.target.string());
            char buffer[65536];
            std::uint64_t got = 0;
            for (;;) {
                const zip_int64_t n = zip_fread(in.get(), buffer, sizeof buffer);
                if (n < 0)
                    throw std::runtime_error("damaged archive: the entry " + e.name +
                                             " cannot be read (" + zip_file_strerror(in.get()) +
                                             ")");
                if (n == 0)
                    break;
                got += static_cast<std::uint64_t>(n);
                // An entry never writes more than it declares.
                if (got > e.size)
                    throw std::runtime_error("damaged archive: the entry " + e.name +
                                             " holds more than the " + std::to_string(e.size) +
                                             " bytes it declares");
                out->Write(std::string_view(buffer, static_cast<std::size_t>(n)));
            }
            if (got != e.size)
                throw std::runtime_error("damaged archive: the entry " + e.name + " holds " +
                                         std::to_string(got) + " of the " + std::to_string(e.size) +
                                         " bytes it declares");
            written.push_back(std::move(out));
            files.push_back(&e);
        }
        for (std::size_t i = 0; i < written.size(); ++i) {
            replacement.Replace(*written[i], files[i]->target);
            ::chmod(files[i]->target.c_str(), files[i]->mode);
            const timespec times[2] = {{files[i]->mtime, 0}, {files[i]->mtime, 0}};
            ::utimensat(AT_FDCWD, files[i]->target.c_str(), times, 0);
        }
        replacement.Keep();
        Tell(message, "");
        return 1;
    } catch (const std::exception& e) {
        Tell(message, e.what());
        return 0;
    }
}

} // extern "C"
