// What a worker checks before it serves: a configuration it cannot serve is
// refused at its start, once, with what to mend, rather than found by every
// run (and counted against every entry) afterwards.
#pragma once

#include "data/QvADO.h"

#include <string>
#include <vector>

namespace vantor {

// Where a company's runs write: its database and, on the embedded engine,
// its queue's lock folder (empty on a server).
struct TServedDatabase {
    std::string CompanyID;
    std::string Database;
    std::string LockFolder;
};

// Why this process cannot write what it would serve (empty: it can): each
// company database (on a server a write tried in a transaction that is
// rolled back, on the queue's and the history's tables; on the embedded
// engine its file and the folder its journal goes in), each lock folder and
// the log folder
// of the server profile (BATCHPath, made when missing).  Names the path or
// table, the user this process runs as and the fix.
std::string WriteProblem(TQvADOConnection& connection,
                         const std::vector<TServedDatabase>& databases);

} // namespace vantor
