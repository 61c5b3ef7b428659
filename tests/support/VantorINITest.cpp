/*
 * Loads server and client profiles from made-up installations and checks the values, defaults and
 * error codes that result. An install object writes a registry file and, if wanted, an ini file;
 * constructing TVantorIniS or TVantorIniC afterwards finds the folder through the registry and
 * reads the profile. The install object therefore has to come first and stay alive. A missing ini
 * file leads to defaults, while a missing registry file or key leads to an error code.
 */
#include "support/VantorINI.h"
#include "TestSupport.h"
#include "platform/Paths.h"
#include "support/Password.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

using test::TempDir;
using test::VantorRegistry;
using test::WriteFile;

// A server installation in a temporary folder: registry file, server folder
// and its VantorS.ini.
struct ServerInstall {
    // Declared first because server is built from it and the registry file lies in it; members are
    // destroyed in reverse order, so the folder goes last.
    TempDir dir;
    std::string server = dir / "srv";
    std::optional<VantorRegistry> registry;

    // Empty ini text writes no file at all, which is how tests ask for a missing profile. The
    // extra registry text is appended as it is, so its lines have to bring their own CR LF.
    explicit ServerInstall(const std::string& ini, const std::string& extraRegistry = "") {
        registry.emplace(dir, "\"ServerPath\"=\"" + server + "\"\r\n" + extraRegistry);
        if (!ini.empty())
            WriteFile(server + "/VantorS.ini", ini);
    }
};

TEST(ServerProfile, FullProfile) {
    ServerInstall install("[ProductVersion]\nVersion=9.1\n"
                          "[DBE Setting]\n"
                          "MainUserName=vantor\n"
                          "XXXXXX=" +
                          EncodeSQLSa("pa;ss") +
                          "\n"
                          "MainAlias=Main\n"
                          "MainDBType=oracle\n"
                          "MainDBName=VANTOR\n"
                          "MainServerName=SRV1\n"
                          "SystemControlAddress=   \n"
                          "OtherSystemControlAddress=CTRL2\n"
                          "MainConnectionTimeOut=15\n"
                          "MainCommandTimeOut=abc\n"
                          "TempPassword=" +
                          EncodeSQLSa("") +
                          "\n"
                          "EctPassword=ABCD\n"
                          "[DBPasswordCtrl]\nComputerName=  host1  \nSupportCallBack=yes\n"
                          "[WorkDLLPath]\nA=/opt/libs\nB=\\bin\nK=pkg\nN=//nas/share/dll\n");
    // Construction already loads the profile; ErrorCode tells how that went.
    TVantorIniS ini;
    EXPECT_EQ(ini.ErrorCode, "");
    // The registry value has no separator at its end; loading adds one.
    EXPECT_EQ(ini.ServerPath, install.server + "/");
    EXPECT_EQ(ini.ProfilePath, install.server + "/");
    EXPECT_EQ(ini.ProfileFileName, install.server + "/VantorS.ini");
    EXPECT_EQ(ini.ProfileName, "Default");
    EXPECT_EQ(ini.Version, "9.1");
    // The first index picks a group of settings and the second a field in it. Group 0 is the main
    // database, whose password is stored decoded.
    ASSERT_TRUE(ini.DBSettings.IsArray());
    EXPECT_EQ(ini.DBSettings.At(0, 0).ToText(), "Main");
    EXPECT_EQ(ini.DBSettings.At(0, 2).ToText(), "pa;ss");
    EXPECT_EQ(ini.DBSettings.At(0, 6).Type(), VarType::Integer);
    EXPECT_EQ(ini.DBSettings.At(0, 7).ToInt(), 3000); // not a number: default
    // This name and the database type two lines further down are defaults, as the ini text sets
    // neither.
    EXPECT_EQ(ini.DBSettings.At(1, 0).ToText(), "ZirudeRoru");
    EXPECT_EQ(ini.DBSettings.At(1, 2).ToText(), "");
    EXPECT_EQ(ini.DBSettings.At(1, 5).ToText(), "PostgreSQL");
    // The blanks around host1 are trimmed. The next three fields are not in the ini text and show
    // their defaults.
    EXPECT_EQ(ini.DBSettings.At(2, 0).ToText(), "host1");
    EXPECT_EQ(ini.DBSettings.At(2, 1).ToInt(), 211);
    EXPECT_EQ(ini.DBSettings.At(2, 2).ToInt(), 1024);
    EXPECT_EQ(ini.DBSettings.At(2, 3).ToText(), "Chinese_Taiwan_Stroke_BIN");
    // Groups differ in length but share one array, so the fields a shorter group does not use stay
    // empty.
    EXPECT_TRUE(ini.DBSettings.At(2, 4).IsEmpty());
    EXPECT_EQ(ini.DBSettings.At(3, 0).ToText(), "EDIDATA");
    EXPECT_EQ(ini.DBSettings.At(3, 2).ToText(), "ABCD"); // kept scrambled
    EXPECT_TRUE(ini.DBSettings.At(3, 3).IsEmpty());
    EXPECT_TRUE(ini.SupportCallBack);
    // The ini value is blank, so the main server name takes its place; the other address has a
    // value and keeps it.
    EXPECT_EQ(ini.SystemControlAddress, "SRV1");
    EXPECT_EQ(ini.OtherSystemControlAddress, "CTRL2");
    EXPECT_EQ(ini.DatabaseKind, 1);
    EXPECT_EQ(ini.GetMainServerName(), "SRV1");
    // A value holding ";" is quoted, or it would end at the ";".
    EXPECT_EQ(ini.GetConnectionString(),
              "Provider=SQLOLEDB.1;Password=\"pa;ss\";Persist Security Info=True;User ID=vantor;"
              "Initial Catalog=VANTOR;Data Source=SRV1;Auto Translate=False;Connect Timeout=15;"
              "Extended Properties=\"Command Timeout=3000\"");
    const std::string base = install.server + "/";
    // Entries keep the order of the file and lose their keys. Absolute and network paths stay as
    // they are, while "\bin" and "pkg" are placed under the server folder; all four end in a
    // separator.
    EXPECT_EQ(ini.WorkDLLPaths, (std::vector<std::string>{"/opt/libs/", base + "bin/",
                                                          base + "pkg/", "//nas/share/dll/"}));
    // The old entry has to disappear: the call replaces the contents and does not append.
    std::vector<std::string> copy{"old"};
    ini.GetWorkDLLPaths(copy);
    EXPECT_EQ(copy, ini.WorkDLLPaths);
}

TEST(ServerProfile, DefaultsWhenTheFileIsMissing) {
    test::ScopedLocale c("C"); // its code page and date format are expected
    ServerInstall install("");
    TVantorIniS ini;
    EXPECT_EQ(ini.ErrorCode, "");
    ASSERT_TRUE(ini.DBSettings.IsArray());
    // Tests run in the C locale: system code page 437.
    EXPECT_EQ(ini.SystemCodePage, "437");
    EXPECT_EQ(ini.UICodePage, "437");
    // Unlike the other two code pages, this default does not follow the system's.
    EXPECT_EQ(ini.DBCodePage, "936");
    EXPECT_EQ(ini.UICodeMode, 0);
    EXPECT_EQ(ini.DBCodeMode, 0);
    EXPECT_FALSE(ini.SupportCallBack);
    EXPECT_EQ(ini.DatabaseKind, 0);
    EXPECT_EQ(ini.SystemControlAddress, "");
    // With no path listed, a package folder under the server folder is used.
    EXPECT_EQ(ini.WorkDLLPaths, std::vector<std::string>{install.server + "/S_PKG/"});
    // The defaults show here: user sa, 300 for connecting and 3000 for commands. An empty password
    // is written without quotes.
    EXPECT_EQ(ini.GetConnectionString(),
              "Provider=SQLOLEDB.1;Password=;Persist Security Info=True;User ID=sa;"
              "Initial Catalog=;Data Source=;Auto Translate=False;Connect Timeout=300;"
              "Extended Properties=\"Command Timeout=3000\"");
}

TEST(ServerProfile, RegistryFailures) {
    test::ScopedLocale c("C"); // its code page and date format are expected
    TempDir dir;
    {
        test::EnvGuard env("VANTOR_REGISTRY", dir / "missing.reg");
        TVantorIniS ini;
        // Only the code pages are filled in after this error; the database settings stay empty,
        // and loading again fails too.
        EXPECT_EQ(ini.ErrorCode, "E;000015");
        EXPECT_TRUE(ini.DBSettings.IsEmpty());
        EXPECT_EQ(ini.UICodePage, "437");
        EXPECT_EQ(ini.DBCodePage, "936");
        EXPECT_FALSE(ini.LoadProfile());
    }
    {
        // The registry file exists but lacks the expected key, which gives the same code as having
        // no file.
        WriteFile(dir / "other.reg",
                  "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"ServerPath\"=\"/x\"\n");
        test::EnvGuard env("VANTOR_REGISTRY", dir / "other.reg");
        EXPECT_EQ(TVantorIniS().ErrorCode, "E;000015");
    }
    {
        // The key is found but the path is empty. That is no error, yet nothing is loaded.
        VantorRegistry registry(dir, "\"ServerPath\"=\"\"\r\n");
        TVantorIniS ini;
        EXPECT_EQ(ini.ErrorCode, "");
        EXPECT_TRUE(ini.DBSettings.IsEmpty());
        EXPECT_FALSE(ini.LoadProfile());
        // The text before it is 20 characters of provider, 10 of empty password and 27 of security
        // setting, 57 in all. The user is empty, not sa, because that default comes with a loaded
        // profile.
        EXPECT_EQ(ini.GetConnectionString().find("User ID=;"), 57u);
    }
}

TEST(ServerProfile, PerUserProfile) {
    const std::string user = UserName();
    // ProfileType 1 asks for a profile per user, looked up by the name of the account running the
    // test.
    ServerInstall install("[DBE Setting]\nMainDBName=SHARED\n", "\"ProfileType\"=\"1\"\r\n");
    {
        TVantorIniS ini; // no per-user file yet: the shared one, name kept
        EXPECT_EQ(ini.ProfileName, user);
        EXPECT_EQ(ini.ProfilePath, install.server + "/");
        EXPECT_EQ(ini.DBSettings.At(0, 4).ToText(), "SHARED");
    }
    const std::string own = install.server + "/Profile/" + user + "/";
    // Once this file exists, a newly built object prefers it to the shared one.
    WriteFile(own + "VantorS.ini", "[DBE Setting]\nMainDBName=OWN\n");
    TVantorIniS ini;
    EXPECT_EQ(ini.ProfilePath, own);
    EXPECT_EQ(ini.ProfileFileName, own + "VantorS.ini");
    EXPECT_EQ(ini.DBSettings.At(0, 4).ToText(), "OWN");
}

TEST(ServerProfile, TruthWordsAndBadPassword) {
    // Together with "yes" in the full profile these are the accepted words; other text, another
    // number or a missing line counts as false.
    const struct {
        const char* line;
        bool expected;
    } cases[] = {{"SupportCallBack=true", true}, {"SupportCallBack=Y", true},
                 {"SupportCallBack=1", true},    {"SupportCallBack=no", false},
                 {"SupportCallBack=2", false},   {"", false}};
    for (const auto& c : cases) {
        ServerInstall install(std::string("[DBPasswordCtrl]\n") + c.line + "\n");
        EXPECT_EQ(TVantorIniS().SupportCallBack, c.expected) << c.line;
    }
    ServerInstall install("[DBE Setting]\nXXXXXX=ZZ\n",
                          "\"ClientPath\"=\"" + std::string() + "\"\r\n");
    TVantorIniS ini;
    // A password that cannot be decoded does not fail the load: the marker takes its place and
    // ErrorCode stays empty, so only the value itself reveals the problem.
    EXPECT_EQ(ini.DBSettings.At(0, 2).ToText(), kPasswordErrorMarker);
    EXPECT_EQ(ini.ErrorCode, "");
}

TEST(ProfileModes, CodePageRules) {
    // The UI mode is 2 for 950 whatever the system, and 4 for 936 on a 950 system, but 0 for 936
    // on a 936 system. The database mode depends on the pair: 1 for UI 936 with database 950, 2
    // for the reverse, 0 when both agree. Text is compared as given, so " 950" with its blank
    // matches nothing.
    const struct {
        const char* ui;
        const char* db;
        const char* system;
        int uiMode;
        int dbMode;
    } cases[] = {
        {"437", "936", "437", 0, 0},  {"936", "950", "950", 4, 1}, {"950", "936", "437", 2, 2},
        {"936", "950", "936", 0, 1},  {"950", "950", "950", 2, 0}, {"936", "936", "950", 4, 0},
        {" 950", "936", "437", 0, 0},
    };
    for (const auto& c : cases) {
        // No case expects 9, so a mode that is left unset shows up as a failure.
        std::uint8_t ui = 9, db = 9;
        DeriveCodeModes(c.ui, c.db, c.system, ui, db);
        EXPECT_EQ(ui, c.uiMode) << c.ui << "/" << c.db << "/" << c.system;
        EXPECT_EQ(db, c.dbMode) << c.ui << "/" << c.db << "/" << c.system;
    }
    ServerInstall install("[CodePage]\nUICodePage=950\nDBCodePage=936\n");
    TVantorIniS ini;
    EXPECT_EQ(ini.UICodeMode, 2);
    EXPECT_EQ(ini.DBCodeMode, 2);
}

TEST(ResolvePath, Rules) {
    // Drive letters and double separators of either kind count as absolute and pass through
    // unchanged. A single leading backslash is dropped before joining, so "\bin/" becomes
    // "/srv/bin/", and an empty path gives the base folder itself.
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/abs/dir/", "/abs/dir/"},
        {"//nas/share/", "//nas/share/"},
        {"\\bin/", "/srv/bin/"},
        {"pkg/", "/srv/pkg/"},
        {"E:\\Libs\\", "E:\\Libs\\"},
        {"\\\\nas\\share\\", "\\\\nas\\share\\"},
        {"", "/srv/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolvePath(c.path, "/srv/"), c.expected) << c.path;
}

// The client counterpart of ServerInstall, with the same member order for the same reason; here
// the registry path already ends in a separator.
struct ClientInstall {
    TempDir dir;
    std::string client = dir / "cli";
    std::optional<VantorRegistry> registry;
    explicit ClientInstall(const std::string& ini) {
        registry.emplace(dir, "\"ClientPath\"=\"" + client + "/\"\r\n");
        if (!ini.empty())
            WriteFile(client + "/VantorC.ini", ini);
    }
};

TEST(ClientProfile, ServerListAndDefaults) {
    // The text is trimmed as a whole and split at ";". One ";" at the end adds no server, but an
    // empty name in the middle is kept, so " a;;b " gives three entries.
    const struct {
        const char* ini;
        std::vector<std::string> servers;
        int port;
    } cases[] = {
        {"", {"127.0.0.1"}, 211},
        {"[Server Information]\nComputerName=srv1;srv2;\nServerPort=300\n", {"srv1", "srv2"}, 300},
        {"[Server Information]\nComputerName= a;;b \n", {"a", "", "b"}, 211},
    };
    for (const auto& c : cases) {
        ClientInstall install(c.ini);
        TVantorIniC ini;
        EXPECT_EQ(ini.ErrorCode, "");
        ASSERT_TRUE(ini.ServerList.IsArray()) << c.ini;
        const VarArray& list = ini.ServerList.AsArray();
        // The second dimension runs over the servers, and its high bound is the last index, hence
        // the 1 added. Row 0 holds the names and row 1 the port, which is the same for each
        // server.
        ASSERT_EQ(list.HighBound(2) + 1, static_cast<int>(c.servers.size())) << c.ini;
        for (int k = 0; k <= list.HighBound(2); ++k) {
            EXPECT_EQ(list.At(0, k).ToText(), c.servers[static_cast<std::size_t>(k)]);
            EXPECT_EQ(list.At(1, k).ToInt(), c.port);
        }
        EXPECT_EQ(ini.LangType, "ENG");
        EXPECT_EQ(ini.CreateGifBeforeSendEF, "Y");
        EXPECT_EQ(ini.LoginCheck, "0");
        EXPECT_EQ(ini.WorkDLLPaths, std::vector<std::string>{install.client + "/C_PKG/"});
    }
}

TEST(ClientProfile, EmptyAddressAndRegistryFailures) {
    // An address that is present but names no server is an error, whereas a missing file gives
    // 127.0.0.1.
    for (const char* value : {"", ";"}) {
        ClientInstall install(std::string("[Server Information]\nComputerName=") + value +
                              "\n[WorkDLLPath]\nA=x\n");
        TVantorIniC ini;
        EXPECT_EQ(ini.ErrorCode, "E;000016") << value;
        EXPECT_TRUE(ini.ServerList.IsEmpty());
        EXPECT_EQ(ini.WorkDLLPaths, std::vector<std::string>{"A=x"}); // left unresolved
    }
    TempDir dir;
    {
        test::EnvGuard env("VANTOR_REGISTRY", dir / "missing.reg");
        EXPECT_EQ(TVantorIniC().ErrorCode, "E;000015");
    }
    // The key exists without a ClientPath: as on the server side, no error is set, but nothing is
    // loaded.
    VantorRegistry registry(dir, "\"ServerPath\"=\"/srv\"\r\n");
    TVantorIniC ini;
    EXPECT_EQ(ini.ErrorCode, "");
    EXPECT_TRUE(ini.ServerList.IsEmpty());
    EXPECT_FALSE(ini.LoadProfile());
}

} // namespace
} // namespace vantor
