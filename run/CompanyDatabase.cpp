#include "CompanyDatabase.h"

#include "platform/Text.h"
#include "support/VantorINI.h"

#include <algorithm>

namespace vantor {

void ConnectToServerDatabase(TQvADOConnection& connection) {
    TVantorIniS profile;
    if (!profile.Problem.empty())
        throw Exception(profile.Problem);
    if (!profile.ErrorCode.empty() || !profile.DBSettings.IsArray())
        throw Exception("The server profile gives no database to connect to");
    // UTF-8 as the profile gives it, refused as the job's own session
    // refuses it when it is not text.
    const std::string text = profile.GetConnectionString();
    if (!IsValidUtf8(text))
        throw EConvertError("Text is not valid UTF-8");
    connection.SetConnectionString(text);
    connection.SetConnected(true);
}

std::string CompanyDatabaseName(TQvADOConnection& connection, const std::string& companyId) {
    try {
        TQvADOQuery q(&connection, "qryCompany");
        q.SQL().SetText("SELECT CO002 FROM CMSCO WHERE CO001=:C");
        q.BindValues({Trim(companyId)});
        q.Open();
        if (!q.Eof() && !Trim(q.Fields(0).AsString()).empty())
            return Trim(q.Fields(0).AsString());
    } catch (const std::exception&) {
        // No company table: the company id names the database.
    }
    return Trim(companyId);
}

std::vector<std::string> CompanyIds(TQvADOConnection& connection) {
    std::vector<std::string> ids;
    try {
        TQvADOQuery q(&connection, "qryCompany");
        q.SQL().SetText("SELECT CO001 FROM CMSCO ORDER BY CO001");
        q.Open();
        for (; !q.Eof(); q.Next())
            ids.push_back(Trim(q.Fields(0).AsString()));
    } catch (const std::exception&) {
    }
    return ids;
}

std::string UnknownCompany(TQvADOConnection& connection, const std::string& companyId) {
    const std::vector<std::string> ids = CompanyIds(connection);
    if (ids.empty() || std::find(ids.begin(), ids.end(), Trim(companyId)) != ids.end())
        return {};
    std::string listed;
    for (const std::string& id : ids)
        listed += (listed.empty() ? "" : ", ") + id;
    // Ids are compared as written: one that differs only in case is named.
    for (const std::string& id : ids)
        if (SameText(id, Trim(companyId)))
            return "no company " + Trim(companyId) + " (companies here: " + listed +
                   "; ids differ in case: did you mean " + id + "?)";
    return "no company " + Trim(companyId) + " (companies here: " + listed + ")";
}

TCompanyDatabase::TCompanyDatabase(const std::string& companyId, const std::string& database)
    : own_(std::make_unique<TQvADOConnection>()), connection_(own_.get()), companyId_(companyId) {
    ConnectToServerDatabase(*connection_);
    Find(database);
}

TCompanyDatabase::TCompanyDatabase(TQvADOConnection& connection, const std::string& companyId,
                                   const std::string& database)
    : connection_(&connection), companyId_(companyId) {
    Find(database);
}

void TCompanyDatabase::Find(const std::string& database) {
    if (!database.empty()) {
        database_ = database;
        return;
    }
    if (std::string unknown = UnknownCompany(*connection_, companyId_); !unknown.empty())
        throw ENotHere(unknown);
    database_ = CompanyDatabaseName(*connection_, companyId_);
}

TRunHistory& TCompanyDatabase::History() {
    if (!history_)
        history_ = std::make_unique<TRunHistory>(*connection_, database_);
    return *history_;
}

std::vector<std::string> CompaniesToServe(TQvADOConnection& connection,
                                          const std::vector<std::string>& named) {
    std::vector<std::string> companies = named;
    if (companies.empty())
        companies = CompanyIds(connection);
    if (companies.empty())
        throw ENotHere("no company here: name one with --company");
    return companies;
}

} // namespace vantor
