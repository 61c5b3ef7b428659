// The server profile (TVantorIniS) and the client profile (TVantorIniC).
//
// Each reads, in its constructor, the registry key "Software\QVR\Vantor" for
// its installation folder and then its profile file ("VantorS.ini" or
// "VantorC.ini") in that folder or in a per-user sub-folder.  Nothing is
// cached and nothing is written back; a load never raises: success shows in
// ErrorCode and in whether DBSettings (or ServerList) is assigned.
#pragma once

#include "platform/Variant.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantor {

// The registry key of the installation folders.
inline constexpr const char* kVantorRegistryKey = "Software\\QVR\\Vantor";

// A path taken from a profile, made absolute against base.  An absolute path
// ("/..." or a network path "//server/share"), or a path with a drive letter
// kept from a Windows installation, stays as it is; a path beginning with a
// backslash is taken relative to base without that backslash.
std::string ResolvePath(const std::string& path, const std::string& base);

class TVantorIniS {
public:
    TVantorIniS();
    TVantorIniS(const TVantorIniS&) = delete;
    TVantorIniS& operator=(const TVantorIniS&) = delete;

    bool LoadProfile();
    std::string GetConnectionString() const;
    std::string GetMainServerName() const;
    void GetWorkDLLPaths(std::vector<std::string>& strings) const { strings = WorkDLLPaths; }

    std::string ServerPath;
    std::string ProfilePath;
    std::string ProfileType;
    std::string ProfileName;
    std::string UICodePage;
    std::string DBCodePage;
    std::string SystemCodePage;
    std::uint8_t UICodeMode = 0;
    std::uint8_t DBCodeMode = 0;
    bool SupportCallBack = false;
    std::string ProfileFileName;
    Variant DBSettings; // rows 0..3, columns 0..7 once loaded
    std::string ErrorCode;
    // Why the profile gives no database to connect to, naming the file and
    // what it lacks; empty when it gives one.
    std::string Problem;
    std::vector<std::string> WorkDLLPaths;
    std::string Version;
    std::uint8_t DatabaseKind = 0;
    std::string SystemControlAddress;
    std::string OtherSystemControlAddress;
};

class TVantorIniC {
public:
    TVantorIniC();
    TVantorIniC(const TVantorIniC&) = delete;
    TVantorIniC& operator=(const TVantorIniC&) = delete;

    bool LoadProfile();

    std::string ClientPath;
    std::string ProfilePath;
    std::string ProfileType;
    std::string ProfileName;
    std::string UICodePage;
    std::string DBCodePage;
    std::string SystemCodePage;
    std::uint8_t UICodeMode = 0;
    std::uint8_t DBCodeMode = 0;
    bool SupportCallBack = false;
    std::string ProfileFileName;
    Variant ServerList; // rows 0..1 (address, port), one column per server
    std::string ErrorCode;
    // Why the registry gives no installation folder; empty when it gives one.
    std::string Problem;
    std::string LangType;
    std::vector<std::string> WorkDLLPaths;
    std::string Version;
    std::string CreateGifBeforeSendEF;
    std::string AutoCheckNewMsg;
    std::string CheckInterval;
    std::string PopupMsg;
    std::string LoginCheck;
};

// The system ANSI code page reduced to "936", "950" or "437".
std::string ReducedSystemCodePage();

// The conversion modes the code converter reads off the three code pages.
void DeriveCodeModes(const std::string& uiCodePage, const std::string& dbCodePage,
                     const std::string& systemCodePage, std::uint8_t& uiCodeMode,
                     std::uint8_t& dbCodeMode);

} // namespace vantor
