// File auto-update: before a work library is loaded, the database's file
// list (FILELIST) says whether a newer copy is published; a stale copy is
// replaced by an archive fetched from the publish folder and unpacked over
// it, through the download library libVAZaruDuve.so.  Machines take part
// when the registry value "GoAhead" of "Software\Ulmo\Fennick" is "1".
#pragma once

#include "platform/DynamicLibrary.h"
#include "update/VAZaruDuve.h"

#include <string>

namespace vantor {

class TQvADOConnection;

inline constexpr const char* kUpgraderRegistryKey = "Software\\Ulmo\\Fennick";
inline constexpr const char* kDownloadLibrary = "libVAZaruDuve.so";

// The machine takes part in automatic upgrades.  A missing key writes an
// alert line and gives false.
bool UpgraderAllowed();
// True when the file may be used as it is now on disk (not listed, current,
// or replaced); false with errText when it is stale and could not be
// replaced.  Errors of the FILELIST query itself reach the caller.
bool CheckFileList(const std::string& fileName, std::string& errText, TQvADOConnection& connection);
// True when the file is current or was replaced.  With showDialog a failed
// download or unpack asks Abort/Retry; without an answer it ends.
bool UpdateFile(const std::string& modify, const std::string& path, const std::string& fileName,
                bool showDialog, std::string& errText);

// The binding of the download library: loaded by bare name on creation,
// released on destruction; an entry it lacks stays unbound.
class TVAZaruDuve {
public:
    explicit TVAZaruDuve(const std::string& library = kDownloadLibrary);

    // Raises "function VaZaruDuve.CompareFileToDown not found!" without the
    // entry, and an error naming the stamp when the library cannot read it.
    bool CompareFileToDown(const std::string& modify, const std::string& fileName);
    bool VAZaruDuveFile(std::int32_t zero, const std::string& empty, const std::string& ulmo,
                        const std::string& sixty, const std::string& remote,
                        const std::string& local, std::string& message);
    bool UnZipFilesOrDir(const std::string& zipFile, const std::string& path, std::string& errText);

private:
    DynamicLibrary library_;
    CompareFileToDownEntry compare_ = nullptr;
    VAZaruDuveFileExEntry download_ = nullptr;
    UnZipFilesOrDirEntry unzip_ = nullptr;
    std::string empty_;
};

} // namespace vantor
