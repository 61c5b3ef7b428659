/*
 * Loads the server and the client settings in two stages: BeginProfileLoad resets the shared
 * fields, finds the installation folder in the registry and picks the ini file, and each
 * LoadProfile then reads that file with a default for each key. When the first stage returns
 * false, the load ends before the ini file is opened. Code pages must be read before
 * DeriveCodeModes turns them into modes, and work folders are resolved against the folder found in
 * the first stage. The connection text is built on request from DBSettings, so it reflects the
 * last values loaded there.
 */
#include "VantorINI.h"

#include "Password.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"

#include <cctype>
#include <unistd.h>

namespace vantor {

namespace {

// The case is folded first, so "yes" and "True" count; other text, empty text included, is false.
bool TruthWord(const std::string& value) {
    std::string v = UpperCase(value);
    return v == "1" || v == "Y" || v == "YES" || v == "TRUE";
}

// Chooses the profile file: the per-user one when the profile type asks for
// it and it exists, else the shared one in the installation folder.
void ChooseProfileFile(const std::string& base, const std::string& profileType,
                       const char* fileName, std::string& profilePath, std::string& profileName,
                       std::string& profileFileName) {
    // An empty type counts as "0". profileName is left alone here and keeps the "Default" that
    // BeginProfileLoad gave it.
    if (profileType.empty() || profileType == "0") {
        profilePath = base;
    } else {
        std::string user = UserName();
        // The cut comes before the name is used, so the folder and profileName agree: a name of 40
        // bytes gives its first 31 in both.
        if (user.size() > 31)
            user.resize(31);
        profilePath = base + "Profile" + kPathDelim + user + kPathDelim;
        profileName = user;
    }
    profileFileName = profilePath + fileName;
    // Only the path falls back to the shared file; profileName keeps the user name. Whether the
    // shared file exists is not tested here.
    if (!FileExists(profileFileName)) {
        profilePath = base;
        profileFileName = base + fileName;
    }
}

// Turns "name=path" entries into folders, keeping their order and duplicates. With base "/opt/v/",
// the entry "1=pkg" gives "/opt/v/pkg/".
std::vector<std::string> ResolveWorkPaths(const std::vector<std::string>& entries,
                                          const std::string& base, const char* defaultFolder) {
    std::vector<std::string> paths;
    // Without entries the default folder under base is used, so the returned list is never empty.
    if (entries.empty()) {
        paths.push_back(base + defaultFolder + kPathDelim);
        return paths;
    }
    for (const std::string& entry : entries) {
        // Only the first "=" splits the entry, so a path may itself hold "=".
        std::size_t eq = entry.find('=');
        std::string value = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
        paths.push_back(ResolvePath(IncludeTrailingPathDelimiter(value), base));
    }
    return paths;
}

// ResolvePath must ask this before it looks for a single leading backslash; otherwise a network
// path with two of them would lose one and land under base. The cast is needed because isalpha is
// undefined for negative char values.
bool HasWindowsDrive(const std::string& path) {
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
        return true;
    return StartsWith(path, "\\\\");
}

} // namespace

// The texts are compared exactly, and a combination not listed gives 0. UI "950" with database
// "936" gives modes 2 and 2; UI "936" with database "950" on a "950" system gives 4 and 1.
void DeriveCodeModes(const std::string& ui, const std::string& db, const std::string& system,
                     std::uint8_t& uiMode, std::uint8_t& dbMode) {
    uiMode = ui == "950" ? 2 : (ui == "936" && system == "950") ? 4 : 0;
    dbMode = (ui == "950" && db == "936") ? 2 : (ui == "936" && db == "950") ? 1 : 0;
}

// A system page such as 1252 or 65001 becomes "437", so DeriveCodeModes meets one of three system
// values.
std::string ReducedSystemCodePage() {
    std::string cp = std::to_string(SystemCodePage());
    return cp == "936" || cp == "950" ? cp : "437";
}

// The parts are joined as they stand, so base must already end in a delimiter. Only the first
// backslash is dropped; later ones stay in the path.
std::string ResolvePath(const std::string& path, const std::string& base) {
    if (IsAbsolutePath(path) || HasWindowsDrive(path))
        return path;
    if (!path.empty() && path[0] == '\\')
        return base + path.substr(1);
    return base + path;
}

// The first steps of both profile loads: defaults from the system code page,
// the installation folder from the registry and the profile file to read.
// False (with ErrorCode set when the registry key is missing) ends the load.
template <class Profile>
bool BeginProfileLoad(Profile& p, std::string& folder, const char* folderValue,
                      const char* fileName) {
    // LoadProfile is public and may run again on the same object, so results of an earlier load
    // are cleared before the first possible return.
    p.ErrorCode.clear();
    p.Problem.clear();
    folder.clear();
    p.ProfilePath.clear();
    p.ProfileType = "0";
    p.ProfileName = "Default";
    p.DBCodePage = "936";
    p.SystemCodePage = ReducedSystemCodePage();
    p.UICodePage = p.SystemCodePage;
    p.SupportCallBack = false;
    // The modes are derived from the defaults here so that they match the pages even when the load
    // ends early. Each LoadProfile derives them again from the pages in its file.
    DeriveCodeModes(p.UICodePage, p.DBCodePage, p.SystemCodePage, p.UICodeMode, p.DBCodeMode);
    p.ProfileFileName.clear();

    auto key = OpenRegistryKey(kHKeyLocalMachine, kVantorRegistryKey);
    if (!key) {
        p.ErrorCode = "E;000015";
        p.Problem = RegistryKeyProblem(kHKeyLocalMachine, kVantorRegistryKey);
        return false;
    }
    folder = key->ReadString(folderValue);
    p.ProfileType = key->ReadString("ProfileType");
    // ErrorCode stays empty in this case; only Problem and the false result tell of it.
    if (folder.empty()) {
        p.Problem = "registry file " + RegistryFilePath() + " gives no \"" + folderValue +
                    "\" in [" + kHKeyLocalMachine + "\\" + kVantorRegistryKey + "]";
        return false;
    }
    // The delimiter must be in place before ChooseProfileFile appends names to the folder.
    folder = IncludeTrailingPathDelimiter(folder);
    ChooseProfileFile(folder, p.ProfileType, fileName, p.ProfilePath, p.ProfileName,
                      p.ProfileFileName);
    return true;
}

TVantorIniS::TVantorIniS() {
    LoadProfile();
}

// Returns true once the registry gives a folder. A missing or unreadable file is only noted in
// Problem, so a caller must look there as well.
bool TVantorIniS::LoadProfile() {
    if (!BeginProfileLoad(*this, ServerPath, "ServerPath", "VantorS.ini"))
        return false;
    if (!FileExists(ProfileFileName))
        Problem = "profile file " + ProfileFileName + " does not exist";
    else if (::access(ProfileFileName.c_str(), R_OK) != 0)
        Problem = "profile file " + ProfileFileName + " cannot be read";
    IniFile ini(ProfileFileName);
    // A new array drops the cells of an earlier load. Row 0 takes the Main keys, row 1 the Temp
    // keys, row 2 the DBPasswordCtrl keys and row 3 the Ect keys.
    DBSettings = Variant::Array(0, 3, 0, 7);
    auto text = [&](const char* section, const char* name, const char* def) {
        return Variant(ini.ReadString(section, name, def));
    };
    auto integer = [&](const char* section, const char* name, int def) {
        return Variant(static_cast<std::int32_t>(ini.ReadInteger(section, name, def)));
    };
    const char* dbe = "DBE Setting";
    Version = ini.ReadString("ProductVersion", "Version", "");
    UICodePage = ini.ReadString("CodePage", "UICodePage", SystemCodePage);
    DBCodePage = ini.ReadString("CodePage", "DBCodePage", "936");
    DBSettings.At(0, 1) = text(dbe, "MainUserName", "sa");
    DBSettings.At(0, 2) = DecodeSQLSa(ini.ReadString(dbe, "XXXXXX", ""));
    DBSettings.At(0, 0) = text(dbe, "MainAlias", "Reduza");
    DBSettings.At(0, 3) = text(dbe, "MainDBType", "MSSQL");
    DBSettings.At(0, 4) = text(dbe, "MainDBName", "");
    DBSettings.At(0, 5) = text(dbe, "MainServerName", "");
    SystemControlAddress = ini.ReadString(dbe, "SystemControlAddress", "");
    OtherSystemControlAddress = ini.ReadString(dbe, "OtherSystemControlAddress", "");
    DBSettings.At(0, 6) = integer(dbe, "MainConnectionTimeOut", 300);
    DBSettings.At(0, 7) = integer(dbe, "MainCommandTimeOut", 3000);
    DBSettings.At(1, 0) = text(dbe, "TempAlias", "ZirudeRoru");
    DBSettings.At(1, 1) = text(dbe, "TempUserName", "sa");
    DBSettings.At(1, 2) = DecodeSQLSa(ini.ReadString(dbe, "TempPassword", ""));
    DBSettings.At(1, 3) = text(dbe, "TempDBType", "PARADOX");
    DBSettings.At(1, 4) = text(dbe, "TempDBName", "");
    DBSettings.At(1, 5) = text(dbe, "TempDriverName", "PostgreSQL");
    DBSettings.At(1, 6) = integer(dbe, "TempConnectionTimeOut", 300);
    DBSettings.At(1, 7) = integer(dbe, "TempCommandTimeOut", 3000);
    DBSettings.At(2, 0) = Trim(ini.ReadString("DBPasswordCtrl", "ComputerName", ""));
    DBSettings.At(2, 1) = integer("DBPasswordCtrl", "ServerPort", 211);
    DBSettings.At(2, 2) = integer("DBPasswordCtrl", "ClientSocketPort", 1024);
    SupportCallBack = TruthWord(ini.ReadString("DBPasswordCtrl", "SupportCallBack", "0"));
    // This cell sits in row 2 but is read from the "DBE Setting" section, unlike the cells before
    // it.
    DBSettings.At(2, 3) = text(dbe, "DataBaseCodeOrder", "Chinese_Taiwan_Stroke_BIN");
    DBSettings.At(3, 0) = text(dbe, "EctAlias", "EDIDATA");
    DBSettings.At(3, 1) = text(dbe, "EctUserName", "sa");
    DBSettings.At(3, 2) = text(dbe, "EctPassword", "");
    const std::vector<std::string> workEntries = ini.ReadSectionValues("WorkDLLPath");

    // This must follow the filling of cell (0, 5), which GetMainServerName reads. An address of
    // blanks counts as missing.
    if (Trim(SystemControlAddress).empty())
        SystemControlAddress = GetMainServerName();
    if (Trim(OtherSystemControlAddress).empty())
        OtherSystemControlAddress = GetMainServerName();
    const std::string dbType = DBSettings.At(0, 3).ToText();
    // Any type other than these two, the default "MSSQL" included, gives 0; letter case does not
    // matter.
    DatabaseKind = SameText(dbType, "ORACLE") ? 1 : SameText(dbType, "DB2") ? 2 : 0;
    DeriveCodeModes(UICodePage, DBCodePage, SystemCodePage, UICodeMode, DBCodeMode);
    WorkDLLPaths = ResolveWorkPaths(workEntries, ServerPath, "S_PKG");
    // An earlier problem is kept, because a missing file also leaves the server name empty and is
    // the more basic cause.
    if (Problem.empty() && Trim(GetMainServerName()).empty())
        Problem = "profile file " + ProfileFileName +
                  " names no Data Source (\"MainServerName\" in [DBE Setting])";
    return true;
}

std::string TVantorIniS::GetMainServerName() const {
    return DBSettings.IsArray() ? DBSettings.At(0, 5).ToText() : std::string();
}

// Reads row 0 only: column 1 is the user, 2 the password, 4 the catalog, 6 and 7 the timeouts. The
// defaults give a connect timeout of 300 and a command timeout of 3000.
std::string TVantorIniS::GetConnectionString() const {
    // An unloaded profile gives every value as empty text.
    auto cell = [this](int column) {
        return DBSettings.IsArray() ? DBSettings.At(0, column).ToText() : std::string();
    };
    // A value holding ";" (an ODBC driver connection text as Data Source, a
    // password) is quoted, as connection texts quote such values; other
    // values stand as they are.
    auto quoted = [](const std::string& value) {
        // A leading quote also forces quoting, since a reader would take it for the start of a
        // quoted value.
        if (value.find(';') == std::string::npos && !StartsWith(value, "\"") &&
            !StartsWith(value, "'"))
            return value;
        return value.find('"') == std::string::npos ? "\"" + value + "\"" : "'" + value + "'";
    };
    return "Provider=SQLOLEDB.1;Password=" + quoted(cell(2)) +
           ";Persist Security Info=True;User ID=" + quoted(cell(1)) +
           ";Initial Catalog=" + cell(4) + ";Data Source=" + quoted(GetMainServerName()) +
           ";Auto Translate=False;Connect Timeout=" + cell(6) +
           ";Extended Properties=\"Command Timeout=" + cell(7) + "\"";
}

TVantorIniC::TVantorIniC() {
    LoadProfile();
}

bool TVantorIniC::LoadProfile() {
    if (!BeginProfileLoad(*this, ClientPath, "ClientPath", "VantorC.ini"))
        return false;
    IniFile ini(ProfileFileName);
    const char* server = "Server Information";
    const char* tmc = "TaskMessageCenter Setting";
    LangType = ini.ReadString("Client Components", "LangType", "ENG");
    Version = ini.ReadString("ProductVersion", "Version", "");
    CreateGifBeforeSendEF = ini.ReadString("UserDefine", "CreateGifBeforeSendEF", "Y");
    UICodePage = ini.ReadString("CodePage", "UICodePage", SystemCodePage);
    DBCodePage = ini.ReadString("CodePage", "DBCodePage", "936");
    SupportCallBack = TruthWord(ini.ReadString(server, "SupportCallBack", "0"));
    std::string addresses = Trim(ini.ReadString(server, "ComputerName", "127.0.0.1"));
    const int port = ini.ReadInteger(server, "ServerPort", 211);
    // Holds the raw entries for now; ResolveWorkPaths takes them as input at the end and its
    // result replaces them.
    WorkDLLPaths = ini.ReadSectionValues("WorkDLLPath");
    AutoCheckNewMsg = ini.ReadString(tmc, "AutoCheckNewMsg", "1");
    CheckInterval = ini.ReadString(tmc, "CheckInterval", "1");
    PopupMsg = ini.ReadString(tmc, "PopupMsg", "1");
    LoginCheck = ini.ReadString(tmc, "LoginCheck", "0");
    DeriveCodeModes(UICodePage, DBCodePage, SystemCodePage, UICodeMode, DBCodeMode);

    // Without this, "a;b;" would give a third server with an empty address. One trailing separator
    // is removed.
    if (EndsWith(addresses, ";"))
        addresses.pop_back();
    if (addresses.empty()) {
        ErrorCode = "E;000016";
        return false;
    }
    // The array starts with one column and grows by one for each further address: "a;b" gives
    // columns 0 and 1, both with the same port.
    ServerList = Variant::Array(0, 1, 0, 0);
    int column = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t end = addresses.find(';', start);
        std::string piece =
            addresses.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (column > 0)
            ServerList.AsArray().Redim(column);
        ServerList.At(0, column) = piece;
        ServerList.At(1, column) = static_cast<std::int32_t>(port);
        if (end == std::string::npos)
            break;
        start = end + 1;
        ++column;
    }
    WorkDLLPaths = ResolveWorkPaths(WorkDLLPaths, ClientPath, "C_PKG");
    return true;
}

} // namespace vantor
