// A company's database as the programs reach it: the server profile's
// connection, the company's database name (the company table's, else the
// company id) and its run history.  The one way every command, worker and
// run process opens it.
#pragma once

#include "batch/RunHistory.h"
#include "data/QvADO.h"
#include "platform/Errors.h"

#include <memory>
#include <string>
#include <vector>

namespace vantor {

// What was named is not here (a company the company table does not list):
// a usage problem of whoever named it, not a failure.
class ENotHere : public Exception {
public:
    using Exception::Exception;
};

// Opens connection on the server profile's database; raises with the
// profile's problem when it names none.
void ConnectToServerDatabase(TQvADOConnection& connection);
// The database of a company: CMSCO's row for it, else the company id.
std::string CompanyDatabaseName(TQvADOConnection& connection, const std::string& companyId);
// The companies the connection's company table (CMSCO) lists; empty when
// there is no such table.
std::vector<std::string> CompanyIds(TQvADOConnection& connection);
// "no company X (companies here: A, B)" when the company table lists
// companies and not this one; empty otherwise.
std::string UnknownCompany(TQvADOConnection& connection, const std::string& companyId);

class TCompanyDatabase {
public:
    // Connects to the server profile's database (or takes connection, which
    // the caller keeps owning) and finds the company's database; raises
    // ENotHere for a company the company table does not list, unless the
    // database is named (database: then that one is the company's).
    explicit TCompanyDatabase(const std::string& companyId, const std::string& database = {});
    TCompanyDatabase(TQvADOConnection& connection, const std::string& companyId,
                     const std::string& database = {});
    TCompanyDatabase(const TCompanyDatabase&) = delete;
    TCompanyDatabase& operator=(const TCompanyDatabase&) = delete;

    TQvADOConnection& Connection() { return *connection_; }
    const std::string& CompanyID() const { return companyId_; }
    const std::string& Database() const { return database_; }
    // The company's run history (its tables are not made here).
    TRunHistory& History();

private:
    void Find(const std::string& database);
    std::unique_ptr<TQvADOConnection> own_;
    TQvADOConnection* connection_ = nullptr;
    std::string companyId_;
    std::string database_;
    std::unique_ptr<TRunHistory> history_;
};

// The companies to serve or show: the one named, else every company the
// company table lists; raises ENotHere when there is none.
std::vector<std::string> CompaniesToServe(TQvADOConnection& connection,
                                          const std::vector<std::string>& named);

} // namespace vantor
