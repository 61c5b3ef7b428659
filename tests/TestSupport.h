// Helpers for tests: temporary folders, files and environment variables that
// are restored when the test ends.
#pragma once

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace vantor::test {

// A fresh folder under the system temporary folder, removed with everything
// in it at the end of its scope.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vantor-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder");
        path_ = std::filesystem::canonical(pattern).string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path of a file or folder inside, no separator at the end.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets (or unsets, with nullopt) an environment variable for its scope.
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvGuard() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Writes a registry file holding one HKEY_LOCAL_MACHINE\Software\QVR\Vantor
// key with the given value lines and points VANTOR_REGISTRY at it.
class VantorRegistry {
public:
    VantorRegistry(const TempDir& dir, const std::string& valueLines)
        : file_(dir / "registry.reg"), env_("VANTOR_REGISTRY", file_) {
        WriteFile(file_, "Windows Registry Editor Version 5.00\r\n\r\n"
                         "[HKEY_LOCAL_MACHINE\\Software\\QVR\\Vantor]\r\n" +
                             valueLines);
    }

private:
    std::string file_;
    EnvGuard env_;
};

// Switches the process to a locale for its scope: "C", or one of the Chinese
// locales built into the build tree ("zh_CN.GBK", "zh_TW.BIG5",
// "zh_CN.UTF-8").  Ok() tells whether the locale could be set.
class ScopedLocale {
public:
    explicit ScopedLocale(const std::string& name) {
        if (const char* current = std::setlocale(LC_ALL, nullptr))
            old_ = current;
#ifdef VANTOR_LOCALE_DIR
        if (!std::getenv("LOCPATH"))
            locpath_.emplace("LOCPATH", std::string(VANTOR_LOCALE_DIR));
#endif
        ok_ = std::setlocale(LC_ALL, name.c_str()) != nullptr;
    }
    ~ScopedLocale() {
        std::setlocale(LC_ALL, old_.c_str());
    }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;
    bool Ok() const {
        return ok_;
    }

private:
    std::string old_ = "C";
    std::optional<EnvGuard> locpath_;
    bool ok_ = false;
};

// The locales the text and encoding tests run under.
inline const char* const kTestLocales[] = {"C", "zh_CN.GBK", "zh_TW.BIG5", "zh_CN.UTF-8"};

} // namespace vantor::test
