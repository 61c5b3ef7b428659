// What a worker checks before it serves: a configuration it cannot serve is
// refused at its start, once, with what to mend, rather than found by every
// run (and counted against every entry) afterwards.
#pragma once

#include "ClaimStore.h"
#include "data/QvADO.h"

#include <string>
#include <vector>

namespace vantor {

// Where a company's runs write: its database, and the store of its queue's
// claims.
struct TServedDatabase {
    std::string CompanyID;
    std::string Database;
    TClaimStore* Store = nullptr;
};

// Why this process cannot write what it would serve (empty: it can): what
// each company's claim store says of its database and its claims (see
// TClaimStore::StorageProblem), and the log folder of the server profile
// (BATCHPath, made when missing).  Names the path or table, the user this
// process runs as and the fix.
std::string WriteProblem(TQvADOConnection& connection,
                         const std::vector<TServedDatabase>& databases);

// ---- what the stores check ----
// Why a folder cannot take new files (empty: it can); made when missing,
// as its first writer would make it.  what: how the message names it.
std::string FolderProblem(const std::string& folder, const char* what);
// Why a file that is there cannot be read and written (empty: it can, or it
// is not there yet).
std::string FileProblem(const std::string& file, const char* what);
// Why the company's database takes no writes from this process (empty: it
// does): the tables a run writes besides the job's own, tried in a
// transaction that is rolled back.
std::string DatabaseWriteProblem(TQvADOConnection& connection, const std::string& companyId,
                                 const std::string& database);

} // namespace vantor
