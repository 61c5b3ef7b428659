#include "ModuleRun.h"

#include "host/DLLBaseSvrCtrller.h"
#include "platform/DynamicLibrary.h"
#include "platform/Paths.h"
#include "platform/Text.h"

#include <filesystem>
#include <memory>

namespace vantor {

namespace {

// The file, with every link resolved, lies inside the folder.
bool IsInsideFolder(const std::string& file, const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path realFile = std::filesystem::canonical(file, ec);
    if (ec)
        return false;
    const std::filesystem::path realFolder = std::filesystem::canonical(folder, ec);
    if (ec)
        return false;
    return realFile.parent_path() == realFolder;
}

} // namespace

std::string BatchModuleFile(const std::string& modules, const std::string& batchId) {
    // The batch id only names a module in the module folder: loading a
    // library runs its code, so nothing else may be reached through it.
    if (!IsPlainName(batchId))
        throw EModuleRefused("BATCHID \"" + ReplaceInvalidUtf8(batchId) +
                             "\" is not a plain name (letters, digits and _ only)");
    const std::string folder = !modules.empty() ? modules : ModuleFolder();
    const std::string file = IncludeTrailingPathDelimiter(folder) + ModuleFileName(batchId + "S");
    if (!FileExists(file))
        throw EModuleRefused("no module " + file);
    if (!IsInsideFolder(file, folder))
        throw EModuleRefused("module " + file + " leads out of the module folder " + folder);
    return file;
}

std::string ModuleProblem(const std::string& modules, const std::string& batchId, bool stayLoaded) {
    const std::string folder = !modules.empty() ? modules : ModuleFolder();
    if (!DirectoryExists(folder))
        return "the module folder " + folder + " does not exist (--modules)";
    if (batchId.empty() || !IsPlainName(batchId))
        return {};
    const std::string file = IncludeTrailingPathDelimiter(folder) + ModuleFileName(batchId + "S");
    if (!FileExists(file))
        return "no module " + file;
    DynamicLibrary module(file, stayLoaded ? DynamicLibrary::Residency::StayLoaded
                                           : DynamicLibrary::Residency::Unload);
    if (!module.IsLoaded())
        return "cannot load " + file + ": " + module.Error();
    if (!module.Symbol("GetSvrController"))
        return file + " exports no GetSvrController";
    return {};
}

TRunExecutor ModuleExecutor(const std::string& file) {
    return [file](const Variant& request, std::string& codes, std::string& text, std::string& error,
                  FailureKind& failure) {
        DynamicLibrary module(file);
        if (!module.IsLoaded()) {
            error = "cannot load " + file + ": " + module.Error();
            return;
        }
        auto entry = reinterpret_cast<GetSvrControllerEntry>(module.Symbol("GetSvrController"));
        if (!entry) {
            error = file + " exports no GetSvrController";
            return;
        }
        std::unique_ptr<TDLLBaseSvrController> controller(entry());
        controller->Initialize();
        try {
            controller->Execute(request);
        } catch (const std::exception& e) {
            error = e.what();
            failure = GraverFailure(failure, FailureKindOf(e));
        }
        codes = Utf16ToUtf8(controller->GetResultCodes());
        text = Utf16ToUtf8(controller->GetResultText());
        controller.reset(); // before the module is unloaded
    };
}

} // namespace vantor
