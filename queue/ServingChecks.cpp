#include "ServingChecks.h"

#include "RunQueue.h"
#include "batch/RunHistory.h"
#include "data/Transaction.h"
#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/VantorINI.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vantor {

namespace {

std::string WithoutTrailingDelimiter(std::string path) {
    while (path.size() > 1 && path.back() == kPathDelim)
        path.pop_back();
    return path;
}

std::string Who() {
    const std::string user = UserName();
    return "user " + (user.empty() ? std::to_string(::geteuid()) : user);
}

std::string GiveAccess(const std::string& path) {
    return "; give " + Who().substr(5) +
           " write access to it (for the package's service user: " + "chown -R vantor:vantor " +
           path + "), or run the worker as its owner";
}

} // namespace

std::string FolderProblem(const std::string& folder, const char* what) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return std::string(what) + " " + folder + " cannot be read by " + Who() + " (" +
                   std::strerror(errno) + ")";
        std::string why;
        if (!ForceDirectories(folder, why))
            return std::string(what) + " " + folder + " does not exist and cannot be made by " +
                   Who() + " (" + why + ")" +
                   GiveAccess(WithoutTrailingDelimiter(ExtractFilePath(folder)));
        return {};
    }
    if (!S_ISDIR(st.st_mode))
        return std::string(what) + " " + folder + " is not a folder; remove what stands there";
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return std::string(what) + " " + folder + " cannot be written by " + Who() + " (" +
               std::strerror(errno) + ")" + GiveAccess(folder);
    return {};
}

std::string FileProblem(const std::string& file, const char* what) {
    if (::access(file.c_str(), F_OK) != 0)
        return {};
    if (::access(file.c_str(), R_OK | W_OK) != 0)
        return std::string(what) + " " + file + " cannot be written by " + Who() + " (" +
               std::strerror(errno) + ")" + GiveAccess(file);
    return {};
}

// A read-only database, a server that takes no writes or a missing
// privilege is told now.
std::string DatabaseWriteProblem(TQvADOConnection& connection, const std::string& companyId,
                                 const std::string& database) {
    const std::string prefix = database + ".dbo.";
    try {
        TTransaction probe(connection);
        for (const char* table : {"BATCH_QUEUE", "BATCH_RUNS"}) {
            TQvADOQuery q(&connection, "qryServingCheck");
            q.SQL().SetText("UPDATE " + prefix + table + " SET STATE=STATE WHERE 1=0");
            q.ExecSQL();
        }
        probe.Rollback();
    } catch (const std::exception& e) {
        // A database made read-only is told as such: the session found a
        // primary, which refused the write all the same.
        const auto* engine = dynamic_cast<const EDBEngineError*>(&e);
        const bool readOnly = engine && engine->SqlState() == "25006";
        if (!readOnly && dynamic_cast<const EDBConnectionLost*>(&e))
            throw;
        // Busy, not refused: a lock another session holds says nothing of
        // whether this user may write.
        if (!readOnly && FailureKindOf(e) != FailureKind::Permanent)
            return {};
        return "the database " + database + " of company " + companyId + " takes no writes from " +
               Who() + " (" + e.what() +
               "); give that user write access to it, or point the profile at a database it may "
               "write";
    }
    return {};
}

std::string WriteProblem(TQvADOConnection& connection,
                         const std::vector<TServedDatabase>& databases) {
    std::set<std::string> seen;
    for (const TServedDatabase& d : databases) {
        if (!seen.insert(d.Database).second)
            continue;
        if (std::string p = d.Store->StorageProblem(connection, d.CompanyID); !p.empty())
            return p;
    }
    // The runs' log folder (empty: the folder the worker runs in).
    const TVantorIniS profile;
    std::string logs;
    if (!profile.ProfileFileName.empty())
        logs = Trim(IniFile(profile.ProfileFileName).ReadString("BATCH Setting", "BATCHPath", ""));
    if (logs.empty()) {
        char here[4096] = {};
        logs = ::getcwd(here, sizeof here - 1) ? here : ".";
    }
    return FolderProblem(WithoutTrailingDelimiter(logs), "The log folder (BATCHPath)");
}

} // namespace vantor
