#include "support/AlertLog.h"
#include "TestSupport.h"
#include "platform/DateTime.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <unistd.h>

namespace vantor {
namespace {

using test::ReadFile;
using test::TempDir;
using test::VantorRegistry;

// The 7 milliseconds show only in stamps from WriteAlertLog (06:007); those from WriteAlert stop
// at the second. File names and expected stamps below spell this moment out, so a change here has
// to be carried into them.
const TDateTime kMoment = EncodeDate(2024, 1, 31) + EncodeTime(14, 5, 6, 7);

TEST(AlertLog, WorkPathFallsBackInOrder) {
    TempDir dir;
    {
        // With both values present, ClientPath wins over ServerPath.
        VantorRegistry r(dir, "\"ClientPath\"=\"/cli/\"\r\n\"ServerPath\"=\"/srv/\"\r\n");
        EXPECT_EQ(GetWorkPath(), "/cli/");
    }
    {
        VantorRegistry r(dir, "\"ServerPath\"=\"/srv/\"\r\n");
        EXPECT_EQ(GetWorkPath(), "/srv/");
    }
    {
        // No file of this name is made, so neither path can be read and the temporary folder is
        // next. GetWorkPath returns TMPDIR as it stands, while GetLongTempPath ends it with a
        // separator.
        test::EnvGuard reg("VANTOR_REGISTRY", dir / "none.reg");
        test::EnvGuard tmp("TMPDIR", dir.Path());
        EXPECT_EQ(GetWorkPath(), dir.Path());
        EXPECT_EQ(GetLongTempPath(), dir.Path() + "/");
    }
    {
        test::EnvGuard reg("VANTOR_REGISTRY", dir / "none.reg");
        // A TMPDIR that does not exist separates the two functions: GetWorkPath still gives a
        // usable folder, but GetLongTempPath gives an empty string, which its callers have to
        // expect.
        test::EnvGuard tmp("TMPDIR", dir / "missing");
        EXPECT_EQ(GetWorkPath(), "/tmp");
        EXPECT_EQ(GetLongTempPath(), "");
    }
    // Blanks are trimmed before the separator is added, and one already there is not doubled. Text
    // of blanks alone stays empty; adding a separator to it would name the root folder.
    EXPECT_EQ(WithTrailingBackslash("  /a/b  "), "/a/b/");
    EXPECT_EQ(WithTrailingBackslash("/a/"), "/a/");
    EXPECT_EQ(WithTrailingBackslash("   "), "");
}

TEST(AlertLog, WriteAlertAppendsStampedLines) {
    test::ScopedLocale c("C"); // the stamps below are in its date format
    TempDir dir;
    // A work path ending in a separator gives a doubled one, which is harmless.
    VantorRegistry r(dir, "\"ClientPath\"=\"" + dir.Path() + "/cli/\"\r\n");
    FixedClock clock(kMoment);
    EXPECT_TRUE(WriteAlert("first"));
    // The percent sign has to reach the file unchanged, so the message must not be used as a
    // format string.
    EXPECT_TRUE(WriteAlert("100% second"));
    EXPECT_EQ(ReadFile(dir / "cli/Log/Alert_HaldenGenerator_20240131.log"),
              "[01/31/24 14:05:06] first\r\n[01/31/24 14:05:06] 100% second\r\n");
}

TEST(AlertLog, LinesAreWholeInTheLocaleCharset) {
    // The stamp comes from the locale's own date format, which in Chinese
    // locales holds characters of its own: the line must convert as a whole.
    const struct {
        const char* locale;
        const char* charset;
        // Written in UTF-8 like this source; the bytes read from the file are converted from the
        // charset above before the two are compared.
        const char* line;
    } cases[] = {
        {"C", "UTF-8", "[01/31/24 14:05:06] 中文\r\n"},
        {"zh_CN.GBK", "GBK", "[2024年01月31日 14时05分06秒] 中文\r\n"},
        {"zh_TW.BIG5", "BIG5", "[2024年01月31日 14時05分06秒] 中文\r\n"},
        {"zh_CN.UTF-8", "UTF-8", "[2024年01月31日 14时05分06秒] 中文\r\n"},
    };
    for (const auto& c : cases) {
        test::ScopedLocale locale(c.locale);
        // Without the locale the stamp would have another format, so the test stops here and names
        // the locale.
        ASSERT_TRUE(locale.Ok()) << c.locale;
        // The fixed clock gives every case the same file name, and writes append, so each case
        // needs an empty folder.
        TempDir dir;
        VantorRegistry r(dir, "\"ClientPath\"=\"" + dir.Path() + "/cli\"\r\n");
        FixedClock clock(kMoment);
        EXPECT_TRUE(WriteAlert("中文"));
        const std::string bytes = ReadFile(dir / "cli/Log/Alert_HaldenGenerator_20240131.log");
        EXPECT_EQ(ConvertCharset(bytes, c.charset, "UTF-8"), c.line) << c.locale;
    }
}

TEST(AlertLog, UnwritableFolderGivesFalse) {
    TempDir dir;
    std::filesystem::create_directories(dir / "ro");
    namespace fs = std::filesystem;
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    VantorRegistry r(dir, "\"ClientPath\"=\"" + dir.Path() + "/ro\"\r\n");
    if (::geteuid() != 0) {
        EXPECT_FALSE(WriteAlert("lost"));
        return;
    }
    // Root writes through folder permissions: the writer is a user they
    // stop, in a process of its own.
    fs::permissions(dir.Path(), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    fs::permissions(dir / "registry.reg", fs::perms::others_read, fs::perm_options::add);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(!dropped ? 2 : WriteAlert("lost") ? 1 : 0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the child could not become nobody; 1: it wrote";
    EXPECT_FALSE(std::filesystem::exists(dir / "ro/Log"));
}

TEST(AlertLog, UnwritableTargetGivesFalseWithoutRaising) {
    TempDir dir;
    // "Log" is a file, so the alert folder can be neither found nor made;
    // this holds for root as well.
    test::WriteFile(dir / "Log", "not a folder");
    VantorRegistry r(dir, "\"ClientPath\"=\"" + dir.Path() + "\"\r\n");
    EXPECT_FALSE(WriteAlert("lost"));
    EXPECT_NO_THROW(LogException(nullptr, "Proc", "note"));
    // The alert file itself a folder: the open fails.
    TempDir other;
    std::filesystem::create_directories(other / "Log/Alert_HaldenGenerator_20240131.log");
    VantorRegistry r2(other, "\"ClientPath\"=\"" + other.Path() + "\"\r\n");
    // The blocking folder above carries the date of kMoment in its name. Without the fixed clock
    // the alert would go to a file named after today, and the write could succeed.
    FixedClock clock(kMoment);
    EXPECT_FALSE(WriteAlert("lost"));
}

TEST(AlertLog, WriteAlertLogNamesByPeriod) {
    test::ScopedLocale c("C"); // the stamps below are in its date format
    FixedClock clock(kMoment);
    // A folder of its own: the same test runs at once under other locales.
    TempDir dir;
    test::EnvGuard chosen("VANTOR_ALERT_DIR", dir.Path());
    const std::string folder = dir / "";
    // The period decides how much of the date enters the name: D gives 20240131, M gives 202401, Y
    // gives 2024, and the unknown x is treated as D. A name that already holds a dot gets no
    // ".log" at its end.
    const struct {
        const char* name;
        const char* period;
        const char* file;
    } cases[] = {
        {"UtDay", "D", "Alert_UtDay_20240131.log"}, {"UtMonth", "M", "Alert_UtMonth_202401.log"},
        {"UtYear", "Y", "Alert_UtYear_2024.log"},   {"UtOther", "x", "Alert_UtOther_20240131.log"},
        {"Ut.dot", "D", "Alert_Ut.dot_20240131"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(folder + c.file);
        EXPECT_TRUE(WriteAlertLog(c.name, "line", c.period));
        EXPECT_EQ(ReadFile(folder + c.file), "[2024/01/31 14:05:06:007] line\r\n") << c.file;
        std::filesystem::remove(folder + c.file);
    }
}

// The alert folder: chosen by VANTOR_ALERT_DIR, else beside the program of
// a build tree (these tests); an installed program's is decided from its
// folder (the install test runs one).
TEST(AlertLog, TheAlertFolderCanBeChosen) {
    test::ScopedLocale c("C");
    FixedClock clock(kMoment);
    // With no folder chosen. AlertLogFolder returns its path without a closing separator, and the
    // one given in VANTOR_ALERT_DIR below is dropped too.
    EXPECT_EQ(AlertLogFolder() + "/", ExecutableFolder() + "Log/");
    TempDir dir;
    test::EnvGuard chosen("VANTOR_ALERT_DIR", dir / "alerts/");
    EXPECT_EQ(AlertLogFolder(), dir / "alerts");
    EXPECT_TRUE(WriteAlertLog("UtChosen", "line", "D"));
    EXPECT_EQ(ReadFile(dir / "alerts/Alert_UtChosen_20240131.log"),
              "[2024/01/31 14:05:06:007] line\r\n");
}

// Splits the alert file of kMoment's date at CR LF, so callers need the clock fixed to that day.
// Text after the last CR LF is left out: "a\r\nb" would give only "a", and a line lacking its
// ending shows up as missing.
std::vector<std::string> AlertLines(const TempDir& dir) {
    std::string text = ReadFile(dir / "Log/Alert_HaldenGenerator_20240131.log");
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(AlertLog, LogExceptionBlocksByErrorKind) {
    test::ScopedLocale c("C"); // the stamps below are in its date format
    // A heading has 34 dashes on both sides of the procedure name, or 68 in one run when that name
    // is blank.
    const std::string dashes(34, '-');
    const std::string s = "[01/31/24 14:05:06] ";
    const EDBEngineError db3("db", {{1, "one"}, {-2, "two"}, {300, "three"}});
    const EDBEngineError db0("db", {});
    const EOSError os("denied", 5);
    const EInOutError io("disk", 103);
    const std::runtime_error other("50% done");
    const struct {
        // The kind of error is found at run time behind this base pointer; null means a block
        // without an error section.
        const std::exception* error;
        const char* proc;
        // A blank note writes no line, but one with text keeps its outer blanks, as " keep "
        // shows.
        const char* note;
        // "Message 01" has no stamp because it belongs to the same record as the "Exception is"
        // line before it; AlertLines splits them at the CR LF inside that record.
        std::vector<std::string> lines;
    } cases[] = {
        {nullptr, "  ", " ", {s + std::string(68, '-')}},
        {nullptr,
         "Proc",
         "note",
         {s + dashes + " on Proc " + dashes, s + "Programer Message: note"}},
        {&db3,
         "",
         "",
         {s + std::string(68, '-'),
          s + "讯息信息:", s + "EDBEngineError Error 01: Code: 1, Message: one",
          s + "EDBEngineError Error 02: Code: -2, Message: two",
          s + "EDBEngineError Error 03: Code: 300, Message: three", s + "ErrorMessage Count: 3"}},
        {&db0, "", "", {s + std::string(68, '-'), s + "讯息信息:", s + "ErrorMessage Count: 0"}},
        {&os,
         "",
         "",
         {s + std::string(68, '-'), s + "讯息信息:",
          s + "EWin32Error Error 01: Code: 5, Message: denied", s + "ErrorMessage Count: 1"}},
        {&io,
         "",
         "",
         {s + std::string(68, '-'), s + "讯息信息:",
          s + "EInOutError Error 01: Code: 103, Message: disk", s + "ErrorMessage Count: 1"}},
        {&other,
         "",
         " keep ",
         {s + std::string(68, '-'), s + "讯息信息:", s + "Exception is std::runtime_error",
          "Message 01: 50% done", s + "ErrorMessage Count: 1", s + "Programer Message:  keep "}},
    };
    FixedClock clock(kMoment);
    // This c hides the locale guard of the same name, which stays in force until the test ends.
    for (const auto& c : cases) {
        TempDir dir;
        VantorRegistry r(dir, "\"ClientPath\"=\"" + dir.Path() + "\"\r\n");
        LogException(c.error, c.proc, c.note);
        EXPECT_EQ(AlertLines(dir), c.lines);
    }
}

} // namespace
} // namespace vantor
