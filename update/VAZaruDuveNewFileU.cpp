#include "VAZaruDuveNewFileU.h"

#include "data/QvADO.h"
#include "platform/Errors.h"
#include "platform/Guid.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "support/AlertLog.h"

#include <filesystem>
#include <functional>

namespace vantor {

namespace {

constexpr const char* kAlertName = "VAZaruDuveNewFileU";

// Replaces only the first "%s", so nested calls fill a pattern from left to right: "[%s] failed.
// %s" filled with "a.so" and then "timeout" gives "[a.so] failed. timeout".
std::string Fill(std::string pattern, const std::string& value) {
    const std::size_t at = pattern.find("%s");
    if (at != std::string::npos)
        pattern.replace(at, 2, value);
    return pattern;
}

} // namespace

bool UpgraderAllowed() {
    const auto key = OpenRegistryKey(kHKeyLocalMachine, kUpgraderRegistryKey);
    if (!key) {
        WriteAlertLog(kAlertName, "Read Upgrader Registry Error: No UPGRADER_REGISTRY_PATH", "D");
        return false;
    }
    // Read afresh on each call, so a changed value counts from the next check on. Blanks around
    // the 1 are ignored; another text means no.
    return Trim(key->ReadString("GoAhead")) == "1";
}

bool CheckFileList(const std::string& fileName, std::string& errText,
                   TQvADOConnection& connection) {
    if (!UpgraderAllowed())
        return true;
    TQvADOQuery query(&connection, "qryFileList");
    query.SQL().Add(" select * from FILELIST where FILENAME=:FILENAME ");
    query.ParamByName("FILENAME").SetAsString(LowerCase(ExtractFileName(fileName)));
    query.Open();
    query.First();
    if (query.Eof())
        return true;
    const std::string path = Trim(query.FieldByName("PATH").AsString());
    const std::string modify = Trim(query.FieldByName("MODIFY").AsString());
    query.Close();
    errText.clear();
    return UpdateFile(modify, path, fileName, /*showDialog=*/true, errText);
}

bool UpdateFile(const std::string& modify, const std::string& path, const std::string& fileName,
                bool showDialog, std::string& errText) {
    // Tested here again because this function can also be called without CheckFileList.
    if (!UpgraderAllowed())
        return true;
    try {
        TVAZaruDuve library;
        // The comparison comes before the refusal of network paths, so a current file on a share
        // is still accepted. It throws when the library or its entry is missing, which ends the
        // update before any download.
        if (!library.CompareFileToDown(modify, fileName))
            return true;
        if (IsNetworkPath(fileName) || fileName.find("//", 1) != std::string::npos)
            throw Exception(Fill("Net File can't update![%s]", fileName));
        // "WorkA.so" is fetched as "worka.so.zip", while the temporary copy keeps the case and
        // adds a GUID.
        const std::string name = ExtractFileName(fileName);
        // The name is lower-cased as the file list keeps it; the folder is
        // kept as it is written, since folders here tell case apart.
        const std::string remote = WithTrailingBackslash(path) + LowerCase(name) + ".zip";
        // A name of its own for every download: two installations updating
        // the same library at once must not unpack each other's archive.
        const std::string local =
            WithTrailingBackslash(GetLongTempPath()) + name + "." + CreateGuidText() + ".zip";
        // Deletes the archive on every way out of the block, also when a step throws. The error
        // code form is needed because the file may not exist yet and a destructor must not throw.
        struct Remover {
            const std::string& file;
            ~Remover() {
                std::error_code ec;
                std::filesystem::remove(file, ec);
            }
        } remover{local};
        // Both steps repeat while the user asks for it.
        auto attempt = [&](const char* pattern, const std::function<bool(std::string&)>& step) {
            for (;;) {
                std::string message;
                if (step(message))
                    return;
                const std::string text = Fill(Fill(pattern, fileName), message);
                // Without showDialog the first failure throws and no box is shown; with it, only
                // Retry goes round again.
                if (!showDialog ||
                    ShowMessageBox(text, "", MsgButtons::AbortRetry) != MsgResult::Retry)
                    throw Exception(text);
            }
        };
        attempt("DownLoad new file[%s] failed. %s", [&](std::string& message) {
            return library.VAZaruDuveFile(0, "", "Ulmo", "60", remote, local, message);
        });
        // Reached only after a successful download, because attempt throws otherwise. A retry here
        // unpacks the same archive again without fetching it.
        attempt("Unzip new file[%s] failed. %s", [&](std::string& message) {
            return library.UnZipFilesOrDir(local, ExtractFilePath(fileName), message);
        });
        return true;
    } catch (const std::exception& e) {
        errText = e.what();
        WriteAlertLog(kAlertName, errText, "D");
        return false;
    }
}

TVAZaruDuve::TVAZaruDuve(const std::string& library) {
    // A name without "/" is loaded as a bare name, a path as it is given. If loading fails, the
    // three entries stay null and the methods report that when they are called.
    library_ = library.find('/') == std::string::npos
                   ? DynamicLibrary::LoadBareName(library, &kDownloadLibrary)
                   : DynamicLibrary(library);
    if (!library_.IsLoaded())
        return;
    download_ = reinterpret_cast<VAZaruDuveFileExEntry>(library_.Symbol("VAZaruDuveFileEx"));
    unzip_ = reinterpret_cast<UnZipFilesOrDirEntry>(library_.Symbol("UnZipFilesOrDir"));
    compare_ = reinterpret_cast<CompareFileToDownEntry>(library_.Symbol("CompareFileToDown"));
}

bool TVAZaruDuve::CompareFileToDown(const std::string& modify, const std::string& fileName) {
    if (!compare_)
        throw Exception("function VaZaruDuve.CompareFileToDown not found!");
    const std::uint8_t result = compare_(modify.c_str(), fileName.c_str());
    // The entry has three answers: zero for current, kBadStamp for a stamp it cannot read, other
    // values for stale. The bad stamp must be picked out before the result is reduced to true or
    // false.
    if (result == kBadStamp)
        throw Exception("The file list's stamp \"" + modify + "\" of " + ExtractFileName(fileName) +
                        " is not a stamp (YYYYMMDDHHNNSS, UTC)");
    return result != 0;
}

bool TVAZaruDuve::VAZaruDuveFile(std::int32_t zero, const std::string& empty,
                                 const std::string& ulmo, const std::string& sixty,
                                 const std::string& remote, const std::string& local,
                                 std::string& message) {
    // A missing entry is reported as a failed step, not thrown, so it takes the same Abort/Retry
    // path as a failed download.
    if (!download_) {
        message = "function VaZaruDuve.VAZaruDuveFile not found!";
        return false;
    }
    // Zeroed so that the message is an empty text when the entry writes nothing.
    char buffer[kMessageSize] = {};
    std::int32_t first = 0, second = 0;
    const bool ok = download_(zero, empty.c_str(), ulmo.c_str(), sixty.c_str(), remote.c_str(),
                              local.c_str(), &first, buffer, &second, 0) != 0;
    message = buffer;
    return ok;
}

bool TVAZaruDuve::UnZipFilesOrDir(const std::string& zipFile, const std::string& path,
                                  std::string& errText) {
    if (!unzip_) {
        errText = "function VaZaruDuve.UnZipFilesOrDir not found!";
        return false;
    }
    char buffer[kMessageSize] = {};
    std::int32_t unused = 0;
    const bool ok = unzip_(zipFile.c_str(), path.c_str(), buffer, &unused) != 0;
    // Set on success too, so the return value, not an empty text, tells whether the unpacking
    // worked.
    errText = buffer;
    return ok;
}

} // namespace vantor
