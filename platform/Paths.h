// Folders, paths and the account the process runs under.  "/" is the
// separator; an absolute path begins with "/"; a network path begins with two
// separators.
#pragma once

#include <string>
#include <string_view>

namespace vantor {

inline constexpr char kPathDelim = '/';

bool IsAbsolutePath(std::string_view path);
bool IsNetworkPath(std::string_view path);
// Appends the separator unless the path is empty or already ends with one.
std::string IncludeTrailingPathDelimiter(std::string_view path);
// The folder part of a file name, with its trailing separator ("" if none).
std::string ExtractFilePath(std::string_view fileName);
std::string ExtractFileName(std::string_view fileName);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates the folder and every missing parent; true when the folder exists
// afterwards.  Never raises.
bool ForceDirectories(const std::string& path);
// The same; when the folder cannot be made, why tells the reason.
bool ForceDirectories(const std::string& path, std::string& why);

// The folder of the running executable, with a trailing separator.
std::string ExecutableFolder();
// The folder of the program's modules: the installation's beside the
// program, else (when run from the build tree) the build's; no trailing
// separator.
std::string ModuleFolder();
// $TMPDIR or /tmp, made canonical, without a trailing separator; empty when
// neither names an existing folder.
std::string TempFolder();
// The effective user's login name; empty when it cannot be read.
std::string UserName();
// Who asks, as commands record it when not told: the login name (of the
// session's terminal, or LOGNAME), else UserName().
std::string LoginName();

} // namespace vantor
