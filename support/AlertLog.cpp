/*
 * Appends timestamped lines to dated alert files and turns exceptions into blocks of such lines.
 * WriteAlert takes its folder from GetWorkPath and WriteAlertLog from AlertLogFolder; both then go
 * through AppendLine, which opens and closes the file for each line, so no handle stays open
 * between calls. LogException builds its block from separate WriteAlert calls and ignores their
 * results, so a block can be partly written or mixed with lines from other writers.
 */
#include "AlertLog.h"

#include "Utils.h"
#include "VantorINI.h"
#include "platform/DateTime.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vantor {

namespace {

// Closes the file on the early returns of AppendLine; unique_ptr does not call it for a null
// pointer.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

bool AppendLine(const std::string& folder, const std::string& fileName, const std::string& line) {
    if (!DirectoryExists(folder) && !ForceDirectories(folder))
        return false;
    // Append mode keeps the earlier lines, and binary mode leaves the "\r\n" added below as it is.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "ab"));
    if (!file)
        return false;
    const std::string bytes = ToLocaleCharset(line) + "\r\n";
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        return false;
    // Buffered bytes may reach the disk only on closing, so a full disk can show up here first.
    // release() gives up ownership, otherwise the deleter would close the file a second time.
    return std::fclose(file.release()) == 0;
}

// The pattern must take an int and then a long long, in that order. Only the prefix is limited to
// the buffer; the message is joined afterwards and keeps its full length.
std::string Format2(const char* pattern, int number, long long code, const std::string& message) {
    char prefix[128];
    std::snprintf(prefix, sizeof prefix, pattern, number, code);
    return prefix + message;
}

} // namespace

std::string GetWorkPath() {
    try {
        std::string path;
        if (auto key = OpenRegistryKey(kHKeyLocalMachine, kVantorRegistryKey)) {
            path = key->ReadString("ClientPath");
            if (path.empty())
                path = key->ReadString("ServerPath");
        }
        // Reached with an empty path both when the key could not be opened and when neither value
        // is filled in.
        if (path.empty()) {
            path = TempFolder();
            if (path.size() > 255)
                path.clear();
        }
        return path.empty() ? "/tmp" : path;
    } catch (const std::exception&) {
        return "/tmp";
    }
}

std::string GetLongTempPath() {
    std::string path = TempFolder();
    // A path of 260 characters or more gives an empty answer, not a shortened path that would name
    // another folder.
    if (path.empty() || path.size() >= 260)
        return {};
    return IncludeTrailingPathDelimiter(path);
}

std::string WithTrailingBackslash(std::string_view path) {
    return IncludeTrailingPathDelimiter(Trim(path));
}

bool WriteAlert(std::string_view text) {
    try {
        // One reading of the clock serves both the file name and the stamp, so a line written
        // around midnight cannot land in the file of another day.
        const TDateTime now = Now();
        const std::string folder = GetWorkPath() + "/Log";
        const std::string file =
            folder + "/Alert_HaldenGenerator_" + FormatDateTime("yyyymmdd", now) + ".log";
        return AppendLine(folder, file,
                          "[" + ShortDateText(now) + " " + LongTimeText(now) + "] " +
                              std::string(text));
    } catch (const std::exception&) {
        return false;
    }
}

std::string AlertLogFolder() {
    if (const char* chosen = std::getenv("VANTOR_ALERT_DIR"); chosen && *chosen) {
        std::string folder = chosen;
        // Stops at one character so that a root folder "/" is not reduced to nothing.
        while (folder.size() > 1 && folder.back() == kPathDelim)
            folder.pop_back();
        return folder;
    }
    std::string folder = ExecutableFolder();
    if (!folder.empty() && folder.back() == kPathDelim)
        folder.pop_back();
    // An installed program: alerts go where a system keeps its logs, never
    // beside the program in /usr/bin.
    const std::size_t bin = folder.rfind("/bin");
    // Only a "/bin" at the very end counts: "/opt/app/bin" gives the prefix "/opt/app", while
    // "/opt/bin/tool" falls through to the Log sub-folder.
    if (bin != std::string::npos && bin + 4 == folder.size()) {
        const std::string prefix = folder.substr(0, bin);
        if (DirectoryExists(prefix + "/share/vantor"))
            return (prefix == "/usr" || prefix.empty() ? "" : prefix) + "/var/log/vantor";
    }
    return folder + "/Log";
}

bool WriteAlertLog(std::string_view name, std::string_view text, std::string_view period) {
    try {
        const TDateTime now = Now();
        const std::string folder = AlertLogFolder();
        // For 5 March 2024 the date part is "202403" for "M", "2024" for "Y" and "20240305"
        // otherwise.
        const char* datePattern = period == "M" ? "yyyymm" : period == "Y" ? "yyyy" : "yyyymmdd";
        std::string file =
            folder + "/Alert_" + std::string(name) + "_" + FormatDateTime(datePattern, now);
        // The dot is looked for in the name alone, since the folder part of the path may hold one
        // too.
        if (name.find('.') == std::string_view::npos)
            file += ".log";
        return AppendLine(folder, file,
                          "[" + FormatDateTime("yyyy/mm/dd hh:nn:ss:zzz", now) + "] " +
                              std::string(text));
    } catch (const std::exception&) {
        return false;
    }
}

void LogException(const std::exception* error, std::string_view procName,
                  std::string_view programmerMessage) {
    try {
        const std::string dashes(34, '-');
        const std::string name = Trim(procName);
        WriteAlert(dashes +
                   IfThen<std::string>(!name.empty(), " on " + std::string(procName) + " ", "") +
                   dashes);
        // Without an error the heading and the programmer's note are still written, but no count.
        if (error) {
            WriteAlert("讯息信息:");
            std::vector<std::string> lines;
            if (auto* db = dynamic_cast<const EDBEngineError*>(error)) {
                int n = 0;
                for (const DBErrorEntry& e : db->Entries())
                    lines.push_back(Format2("EDBEngineError Error %.2d: Code: %lld, Message: ", ++n,
                                            e.code, e.message));
            } else if (auto* os = dynamic_cast<const EOSError*>(error)) {
                lines.push_back(Format2("EWin32Error Error %.2d: Code: %lld, Message: ", 1,
                                        os->Code(), os->what()));
            } else if (auto* io = dynamic_cast<const EInOutError*>(error)) {
                lines.push_back(Format2("EInOutError Error %.2d: Code: %lld, Message: ", 1,
                                        io->Code(), io->what()));
            } else {
                // The message is appended, never used as a format: it may hold "%".
                lines.push_back("Exception is " + ErrorClassName(*error) +
                                "\r\nMessage 01: " + error->what());
            }
            for (const std::string& line : lines)
                WriteAlert(line);
            // Counts entries, not lines of text: the general case spreads one entry over two
            // lines, and a database error without entries gives 0.
            WriteAlert("ErrorMessage Count: " + std::to_string(lines.size()));
        }
        if (!Trim(programmerMessage).empty())
            WriteAlert("Programer Message: " + std::string(programmerMessage));
    } catch (const std::exception&) {
        // Reporting a failure must never fail its caller.
    }
}

} // namespace vantor
