// TdmBatch: the application server's services and the sub-servers it loads.
#include "BaseBatchSD.h"
#include "BatchInternal.h"

#include "platform/Automation.h"
#include "platform/Errors.h"
#include "platform/Guid.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "update/VAZaruDuveNewFileU.h"

namespace vantor {

// ---- services ---------------------------------------------------------------------------

void TdmBatch::StartServices() {
    if (Services & (svCounter | svSettings)) {
        try {
            if (Counter.IsEmpty())
                Counter = CreateOleObject("CounterS.Class1");
            SysSettings.clear();
            Variant company = WideText(CompanyID);
            const Variant answer = OleCall(Counter, "GetSysInfo", {&company});
            if (!answer.IsEmptyOrNull()) {
                const VarArray& table = answer.AsArray();
                for (int i = table.LowBound(2); i <= table.HighBound(2); ++i) {
                    const std::string value = table.At(1, i).ToText();
                    if (!value.empty())
                        SysSettings.emplace_back(table.At(0, i).ToText(), value);
                }
            }
        } catch (const std::exception& e) {
            NoteFailure(e);
            Counter = Variant();
            // The catalogue's message, and why, for whoever has to mend it.
            AddError(GetResText("sRunCounterFailed", "无法启动后端柜台(Counter)") + ": " +
                     e.what());
        }
    }
    if (Services & svTransManager)
        StartService(TransManager, "TransManager.TxnManager", "sRunTransFailed",
                     "无法启动后端审核员(TransManager)");
    if (Services & svValidator)
        StartService(Validator, "ValidatorS.Class1", "sRunValidFailed",
                     "无法启动后端检查员(Validator)");
}

void TdmBatch::StartService(Variant& handle, const char* progId, const char* messageKey,
                            const char* message) {
    try {
        if (handle.IsEmpty())
            handle = CreateOleObject(progId);
    } catch (const std::exception& e) {
        NoteFailure(e);
        handle = Variant();
        AddError(GetResText(messageKey, message) + ": " + e.what());
    }
}

void TdmBatch::StartCustomTransServer() {
    if (!ProgramID.empty()) {
        PrepareSQL(qryMain, " SELECT * FROM QVRMC WHERE MC005='" + QuotedText(ProgramID) + "'");
        ResolveTablePrefix("qryMain");
        const QueryClearedOnExit cleared{qryMain};
        qryMain.Open();
        qryMain.First();
        if (!qryMain.Eof()) {
            CustomTransProgID = qryMain.FieldByName("MC003").AsString();
            ProgramID = qryMain.FieldByName("MC004").AsString();
        }
    }
    if (Trim(CustomTransProgID).empty())
        return;
    TransManager = Variant();
    try {
        TransManager = CreateOleObject(CustomTransProgID);
    } catch (const std::exception& e) {
        NoteFailure(e);
        TransManager = Variant();
        std::string message = GetResText("sRunModiTransFailed", "无法启动个案后端审核员(%s)");
        const std::size_t at = message.find("%s");
        if (at != std::string::npos)
            message.replace(at, 2, CustomTransProgID);
        AddError(message);
    }
}

// Names compare without regard to case, and the first match wins.
std::string TdmBatch::GetSysSetting(const std::string& name) const {
    if (Counter.IsEmpty())
        return {};
    for (const auto& [key, value] : SysSettings)
        if (SameText(key, name))
            return value;
    return {};
}

Variant TdmBatch::CallCounter(const std::string& name, Variant& params) {
    if (Counter.IsEmpty())
        return Variant();
    Variant operation = WideText(name);
    Variant context = Variant::ArrayOf({WideText(CompanyID), WideText(ConnectionName)});
    return OleCall(Counter, "GetCounter", {&operation, &params, &context});
}

// Made once and then kept, so later calls in the run get the same id. If no GUID can be made, the
// batch id and the current time stand in for it.
std::string TdmBatch::GetRunGuid() {
    if (RunGuid.empty()) {
        try {
            RunGuid = CreateGuidText();
        } catch (const std::exception&) {
            RunGuid = BatchID + "-" + DateTimeText(Now());
        }
    }
    return RunGuid;
}

// With no UDFTimes there is nothing to update, which counts as success. An empty answer, as
// CallCounter gives without a Counter, counts as failure.
bool TdmBatch::UpdateUDFFields() {
    if (UDFTimes.empty())
        return true;
    Variant args = Variant::ArrayOf({WideText(GetRunGuid())});
    const Variant answer = CallCounter("DoUpdateUDFFields", args);
    return !answer.IsEmptyOrNull() && answer.ToBool();
}

bool TdmBatch::CheckModuleFile(const std::string& fileName) {
    std::string errText;
    return CheckFileList(fileName, errText, dbBatch);
}

// Returns false on each failure and assigns server only at the very end, so a failed load leaves
// the caller's pointer as it was.
bool TdmBatch::LoadSubServer(const std::string& name, std::unique_ptr<TBTSvr>& server) {
    const std::string file = ModuleFileName(name + "S");
    std::string chosen;
    std::string packageFolder;
    // Folder order decides: the first folder whose file exists and passes the check wins. On the
    // way, the first passed-over folder with S_PKG in its name is remembered for the fallback.
    for (const std::string& folder : ServiceFolders) {
        const std::string candidate = folder + file;
        if (FileExists(candidate) && CheckModuleFile(candidate)) {
            chosen = candidate;
            break;
        }
        if (packageFolder.empty() && UpperCase(folder).find("S_PKG") != std::string::npos)
            packageFolder = folder;
    }
    if (chosen.empty()) {
        if (ServiceFolders.empty())
            return false;
        // With folders A/ and S_PKG/ and no usable file in either, the candidate lies in S_PKG/;
        // without such a folder it would lie in A/. Only CheckModuleFile decides here, with no
        // test for existence beforehand.
        const std::string candidate =
            (packageFolder.empty() ? ServiceFolders.front() : packageFolder) + file;
        if (!CheckModuleFile(candidate))
            return false;
        chosen = candidate;
    }
    DynamicLibrary library(chosen);
    if (!library.IsLoaded())
        return false;
    auto entry = reinterpret_cast<GetSvrControllerEntry>(library.Symbol("GetSvrController"));
    if (!entry)
        return false;
    std::unique_ptr<TDLLBaseSvrController> controller;
    try {
        controller.reset(entry());
    } catch (const std::exception&) {
        return false;
    }
    if (!controller)
        return false;
    // The controller's code lives in the library, so both move together into the object that owns
    // them.
    server = std::make_unique<TBTSvr>(std::move(library), std::move(controller));
    return true;
}

} // namespace vantor
