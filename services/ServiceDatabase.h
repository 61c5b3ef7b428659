// Database access shared by the replacement application-server services.
//
// A service finds the database as the batch framework does: the server
// profile (registry key "Software\QVR\Vantor", file "VantorS.ini") gives the
// connection text.  Company databases are reached by three-part names; the
// table CMSCO of the connection's own database maps a company id to its
// database name (a company id without a row is taken as the database name).
#pragma once

#include "data/QvADO.h"

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantor::services {

// How long an answer sent ahead stays good: the next receipt's question is
// asked a moment later, a question asked after a pause is asked afresh.
constexpr std::chrono::milliseconds kAheadFreshFor{1000};

class ServiceDatabase {
public:
    // The connection, opened on first use from the server profile; raises
    // EOleError when the profile cannot be read.
    TQvADOConnection& Connection();
    void Close();

    // The database name of a company; raises for a name that is not plain.
    // Read once while the connection stays open: a service called for every
    // receipt of a run would otherwise wait for the same answer each time.
    std::string CompanyDatabase(const std::string& companyId);

    // Runs text with the parameter values in order and returns the rows as
    // text (statements return no rows).
    // A statement asked for several keys in turn may keep a query per key
    // (slot), so that an answer sent ahead for one key waits there while
    // the others are asked.
    std::vector<std::vector<Variant>> Query(const std::string& text,
                                            const std::vector<Variant>& values,
                                            const std::string& slot = {});
    // Sends the query ahead (TQvADOQuery::OpenAhead): the next Query of the
    // same text, slot and values takes that answer, as the rows stood when
    // it was sent, instead of waiting for the server; an answer older than
    // a moment (kAheadFreshFor) is not taken, the query is asked again.
    void QueryAhead(const std::string& text, const std::vector<Variant>& values,
                    const std::string& slot = {});
    long long Execute(const std::string& text, const std::vector<Variant>& values);
    // As Execute, inside the connection's transaction, without waiting for
    // the answer where the server takes statements ahead: a failure is
    // raised by the commit at the latest.
    void ExecuteDeferred(const std::string& text, const std::vector<Variant>& values);

private:
    TQvADOQuery& Statement(const std::string& text, const std::string& slot = {},
                           bool ahead = false);
    // Declared after the connection: the queries go first.
    std::unique_ptr<TQvADOConnection> connection_;
    std::unordered_map<std::string, std::unique_ptr<TQvADOQuery>> queries_;
    // When a query was last sent ahead, by its key.
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> sentAhead_;
    std::unordered_map<std::string, std::string> companyDatabases_;
};

// A database name usable in statement texts: letters, digits and "_".
std::string CheckedDatabaseName(const std::string& name);

} // namespace vantor::services
