// TdmBatch: the database session (connection, table prefixes, server version).
#include "BaseBatchSD.h"
#include "BatchInternal.h"

#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/VantorINI.h"

namespace vantor {

namespace {

// The statement's first word, in upper case, holds word (without copying the
// statement: this runs for every row a job writes).
bool FirstWordHas(std::string_view statement, std::string_view word) {
    std::size_t start = 0;
    while (start < statement.size() && static_cast<unsigned char>(statement[start]) <= ' ')
        ++start;
    // Only a space ends the word, so "SELECT" followed by a line break and more text counts as one
    // long word. Searching inside the word still finds it, as it does in "(SELECT".
    std::size_t end = statement.find(' ', start);
    if (end == std::string_view::npos)
        end = statement.size();
    const std::string_view first = statement.substr(start, end - start);
    if (first.size() < word.size())
        return false;
    for (std::size_t i = 0; i + word.size() <= first.size(); ++i)
        if (SameText(first.substr(i, word.size()), word))
            return true;
    return false;
}

} // namespace

// ---- database session ---------------------------------------------------------------

void TdmBatch::ConnectDatabase() {
    // Three cases: a profile with a problem leaves the connection closed with the reason attached,
    // a usable one reconnects, and any other leaves the connection as it is. An exception skips
    // all later steps, so the service folders and log path then keep their earlier values.
    try {
        TVantorIniS profile;
        auto disconnect = [&] {
            if (dbBatch.Connected()) {
                // Closing a data set takes it off the list, so index 0 is the next open one until
                // none are left.
                while (dbBatch.DataSetCount() > 0)
                    dbBatch.DataSets(0).Close();
                dbBatch.SetConnected(false);
            }
        };
        if (!profile.Problem.empty()) {
            // Nothing to connect to: the next database access raises with the
            // reason, naming the file and what it lacks.
            disconnect();
            dbBatch.SetConnectionProblem(profile.Problem);
        } else if (profile.ErrorCode.empty() && profile.DBSettings.IsArray()) {
            disconnect();
            dbBatch.SetConnectionString(Utf8ToUtf16(profile.GetConnectionString()));
            dbBatch.SetConnected(true);
            // The message query is unprepared before its text changes and prepared again only once
            // the placeholder is resolved. The empty prefix simply removes "$$", so the table is
            // MSG followed by the language code.
            if (qryMsg.Prepared())
                qryMsg.UnPrepare();
            qryMsg.SQL().Clear();
            qryMsg.SQL().Add(" Select TYPE as IDTYPE, ID as IDCODE, MSG as MSG from $$MSG" +
                             LangCode);
            qryMsg.SQL().Add(" WHERE TYPE=:IDType and ID=:IDCode");
            ResolveTablePrefixByLine("qryMsg", "");
            if (!qryMsg.Prepared())
                qryMsg.Prepare();
            DatabaseKind = profile.DatabaseKind;
        }
        if (profile.ErrorCode.empty())
            ServiceFolders = profile.WorkDLLPaths;
        if (!profile.ProfileFileName.empty()) {
            LogPath =
                Trim(IniFile(profile.ProfileFileName).ReadString("BATCH Setting", "BATCHPath", ""));
            // LogFileName appends folder and file name directly, so a path that is set must end in
            // a delimiter. An empty one stays empty and makes the log's name relative.
            if (!LogPath.empty())
                LogPath = IncludeTrailingPathDelimiter(LogPath);
        }
    } catch (const std::exception&) {
        // A failed connection step is silent: the next database access fails.
    }
}

// An empty name passes as plain, so callers that need a company database must test for blank
// themselves, as GetUserGroup does.
bool TdmBatch::ConnectionNameIsPlain() const {
    return ConnectionName.empty() || IsPlainName(ConnectionName);
}

void TdmBatch::ResolveTablePrefix(const std::string& name) {
    const bool all = SameText(name, "All");
    // A company database name that is not a plain name never reaches a
    // statement: the placeholder stays and the statement fails on its own.
    const bool plain = ConnectionNameIsPlain();
    const std::string prefix = ConnectionName.empty() ? "" : ConnectionName + ".dbo.";
    for (TQvADOQuery* q : components_) {
        if (!all && !SameText(name, q->Name()))
            continue;
        std::string text = q->SQL().Text();
        while (plain && text.find("$$") != std::string::npos)
            text = ReplaceText(text, "$$", prefix, /*trim=*/true);
        q->SQL().SetText(text);
        if (!all)
            return;
    }
}

void TdmBatch::ResolveTablePrefixByLine(const std::string& name, const std::string& prefix) {
    const bool all = SameText(name, "All");
    const bool blank = Trim(prefix).empty();
    const std::string replacement = blank               ? ""
                                    : DatabaseKind == 0 ? prefix + ".dbo."
                                                        : prefix + ".";
    for (TQvADOQuery* q : components_) {
        if (!all && !SameText(name, q->Name()))
            continue;
        TStrings& sql = q->SQL();
        for (int i = 0; i < sql.Count(); ++i)
            sql.Put(i, ReplaceText(sql[i], "$$", replacement, /*trim=*/true));
        if (!all)
            return;
    }
}

void TdmBatch::DetectServerVersion() {
    qryMain.Close();
    qryMain.SQL().Clear();
    qryMain.SQL().Add(" select SQLVERSION=@@version ");
    try {
        qryMain.Open();
        qryMain.First();
        if (!qryMain.Eof()) {
            const std::string version = qryMain.FieldByName("SQLVERSION").AsString();
            ServerVersion = version.find(" 6.50") != std::string::npos   ? "6.5"
                            : version.find(" 7.00") != std::string::npos ? "7.0"
                                                                         : "8.0";
        }
    } catch (const std::exception& e) {
        NoteFailure(e);
        AddError("Can not find @@version !!");
        AddLog("Can not find @@version  !!");
    }
    qryMain.Close();
    qryMain.SQL().Clear();
}

std::string TdmBatch::GetUserGroup() {
    // Without a usable company database there is no user table to ask; the
    // request check reports the missing or bad name.
    if (Trim(ConnectionName).empty() || !ConnectionNameIsPlain())
        return {};
    PrepareSQL(qryMain, " SELECT MF004 FROM $$ADMMF WHERE MF001='" + QuotedText(UserID) + "'");
    ResolveTablePrefix("qryMain");
    const QueryClearedOnExit cleared{qryMain};
    qryMain.Open();
    qryMain.First();
    // The result is built before the guard closes the query, so the field is still readable here.
    // A user without a row gets empty text.
    return qryMain.Eof() ? std::string() : qryMain.FieldByName("MF004").AsString();
}

// Returns false only when too few values are given, before the query is touched. Database errors
// are not caught here and reach the caller.
bool TdmBatch::ExecSQLWithParams(TQvADOQuery& query, const Variant& values) {
    const int needed = query.GetParamsCount();
    const VarArray* array = values.IsArray() ? &values.AsArray() : nullptr;
    // An array with bounds 0 to 2 gives 3. Anything but an array counts as 0, which is enough for
    // a statement without parameters; surplus values are ignored.
    const int given = array ? array->HighBound() + 1 : 0;
    if (given < needed) {
        ShowMessageBox(GetResText("sNoEnoughPrams", "注意 !! Sql 参数值传不够 ....."));
        return false;
    }
    query.Close();
    query.UnPrepare();
    // The array can be null only when nothing is needed, because the count check has already
    // turned away the other case.
    const int low = needed > 0 ? array->LowBound() : 0;
    for (int i = 0; i < needed; ++i) {
        const Variant& v = (*array)[low + i];
        TParam& p = query.Parameters().GetItem(i);
        switch (v.Type()) {
        case VarType::SmallInt:
        case VarType::Integer:
        case VarType::Byte:
            p.SetAsInteger(v.ToInt());
            break;
        case VarType::Double:
        case VarType::Currency:
            p.SetAsFloat(v.ToDouble());
            break;
        case VarType::Date:
            p.SetAsDateTime(v.ToDate());
            break;
        // Every other type, empty and null included, is bound as text.
        default:
            if (const std::string* text = v.TextPointer())
                p.SetAsString(*text);
            else
                p.SetAsString(v.ToText());
        }
    }
    // A SELECT is left open on its first row for the caller to read; any other statement is just
    // executed.
    if (FirstWordHas(query.SQL().Text(), "SELECT")) {
        query.Open();
        query.First();
    } else {
        query.ExecSQL();
    }
    return true;
}

} // namespace vantor
