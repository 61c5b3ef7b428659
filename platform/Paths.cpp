#include "Paths.h"

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vantor {

namespace fs = std::filesystem;

bool IsAbsolutePath(std::string_view path) {
    return !path.empty() && path[0] == kPathDelim;
}

bool IsNetworkPath(std::string_view path) {
    return path.size() >= 2 && path[0] == kPathDelim && path[1] == kPathDelim;
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
    std::string p(path);
    if (!p.empty() && p.back() != kPathDelim)
        p += kPathDelim;
    return p;
}

// "/a/b.txt" gives "/a/" here and "b.txt" from ExtractFileName, so the two parts joined restore
// the name.
std::string ExtractFilePath(std::string_view fileName) {
    std::size_t pos = fileName.rfind(kPathDelim);
    return pos == std::string_view::npos ? std::string() : std::string(fileName.substr(0, pos + 1));
}

std::string ExtractFileName(std::string_view fileName) {
    std::size_t pos = fileName.rfind(kPathDelim);
    return std::string(pos == std::string_view::npos ? fileName : fileName.substr(pos + 1));
}

bool FileExists(const std::string& path) {
    // stat follows symbolic links, so a link to a regular file counts, while a folder or device
    // does not.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
    std::string why;
    return ForceDirectories(path, why);
}

bool ForceDirectories(const std::string& path, std::string& why) {
    why.clear();
    if (path.empty()) {
        why = "no folder name";
        return false;
    }
    std::error_code ec;
    fs::create_directories(path, ec);
    // The folder itself decides, not the result of the call: one that existed before, or that
    // another process made meanwhile, is a success.
    if (DirectoryExists(path))
        return true;
    why = ec ? ec.message() : "a file of that name is in the way";
    return false;
}

std::string ExecutableFolder() {
    std::vector<char> buffer(4096);
    // readlink writes no terminating zero, so the text is bounded by n below.
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0)
        return IncludeTrailingPathDelimiter(fs::current_path().string());
    return ExtractFilePath(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
}

std::string ModuleFolder() {
    const std::string installed = ExecutableFolder() + "../lib/vantor/modules";
    if (DirectoryExists(installed))
        return installed;
#ifdef VANTOR_BUILD_MODULE_DIR
    return VANTOR_BUILD_MODULE_DIR;
#else
    return installed;
#endif
}

std::string TempFolder() {
    const char* env = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    std::string folder = env && *env ? env : "/tmp";
    std::error_code ec;
    fs::path canonical = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(canonical, ec))
        return {};
    return canonical.string();
}

std::string UserName() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pwd{};
    passwd* result = nullptr;
    // A user without an entry gives return code 0 and a null result, so both are tested. The name
    // points into buffer and is copied into the returned string before buffer goes.
    if (::getpwuid_r(::geteuid(), &pwd, buffer.data(), buffer.size(), &result) != 0 || !result)
        return {};
    return result->pw_name ? result->pw_name : "";
}

std::string LoginName() {
    char name[256] = {};
    if (::getlogin_r(name, sizeof name) == 0 && name[0] != '\0')
        return name;
    if (const char* logname = std::getenv("LOGNAME"); logname && *logname)
        return logname;
    const std::string user = UserName();
    return user.empty() ? std::to_string(::geteuid()) : user;
}

} // namespace vantor
