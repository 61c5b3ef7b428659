#include "ServiceDatabase.h"

#include "platform/Automation.h"
#include "platform/Text.h"
#include "support/VantorINI.h"

namespace vantor::services {

std::string CheckedDatabaseName(const std::string& name) {
    const std::string trimmed = Trim(name);
    if (!IsPlainName(trimmed))
        throw EOleError("\"" + name + "\" is not a plain database name");
    return trimmed;
}

TQvADOConnection& ServiceDatabase::Connection() {
    if (!connection_) {
        TVantorIniS profile;
        if (!profile.ErrorCode.empty() || !profile.DBSettings.IsArray())
            throw EOleError("The server profile cannot be read (registry key "
                            "Software\\QVR\\Vantor, VantorS.ini)");
        // Not connected yet: a service that only looks things up reads
        // through snapshot sessions and never needs the main one.
        auto connection = std::make_unique<TQvADOConnection>();
        connection->SetConnectionString(profile.GetConnectionString());
        // Stored only once its connection string is set, so a throw before this leaves connection_
        // empty and the next call starts over.
        connection_ = std::move(connection);
    }
    return *connection_;
}

void ServiceDatabase::Close() {
    companyDatabases_.clear();
    queries_.clear();
    sentAhead_.clear();
    connection_.reset();
}

std::string ServiceDatabase::CompanyDatabase(const std::string& companyId) {
    const std::string id = Trim(companyId);
    if (const auto known = companyDatabases_.find(id); known != companyDatabases_.end())
        return known->second;
    const auto rows = Query("SELECT CO002 FROM CMSCO WHERE CO001=:CO001", {id});
    // The check runs before the store, so a refused name raises again on each call.
    std::string database = CheckedDatabaseName(rows.empty() ? companyId : rows[0][0].ToText());
    companyDatabases_.emplace(id, database);
    return database;
}

TQvADOQuery& ServiceDatabase::Statement(const std::string& text, const std::string& slot,
                                        bool ahead) {
    // One prepared query per statement text (and slot) for the connection's
    // life: services run the same few statements for every line of a run.
    const std::string key = slot.empty() ? text : slot + '\n' + text;
    std::unique_ptr<TQvADOQuery>& query = queries_[key];
    if (!query) {
        query = std::make_unique<TQvADOQuery>(&Connection(), "qryService");
        query->SQL().SetText(text);
    }
    query->Close();
    const auto now = std::chrono::steady_clock::now();
    if (const auto sent = sentAhead_.find(key); sent != sentAhead_.end()) {
        // An answer sent ahead too long ago is let go with the engine's
        // statement.
        if (now - sent->second > kAheadFreshFor)
            query->ReleaseStatements();
        sentAhead_.erase(sent);
    }
    if (ahead)
        sentAhead_[key] = now;
    return *query;
}

std::vector<std::vector<Variant>> ServiceDatabase::Query(const std::string& text,
                                                         const std::vector<Variant>& values,
                                                         const std::string& slot) {
    TQvADOQuery& q = Statement(text, slot);
    q.BindValues(values);
    q.Open();
    std::vector<std::vector<Variant>> rows;
    for (; !q.Eof(); q.Next()) {
        rows.emplace_back();
        for (int i = 0; i < q.FieldCount(); ++i)
            rows.back().push_back(q.Fields(i).Value());
    }
    q.Close();
    return rows;
}

void ServiceDatabase::QueryAhead(const std::string& text, const std::vector<Variant>& values,
                                 const std::string& slot) {
    TQvADOQuery& q = Statement(text, slot, /*ahead=*/true);
    q.BindValues(values);
    q.OpenAhead();
}

long long ServiceDatabase::Execute(const std::string& text, const std::vector<Variant>& values) {
    TQvADOQuery& q = Statement(text);
    q.BindValues(values);
    q.ExecSQL();
    return q.RowsAffected();
}

void ServiceDatabase::ExecuteDeferred(const std::string& text, const std::vector<Variant>& values) {
    TQvADOQuery& q = Statement(text);
    q.Deferred = true;
    q.BindValues(values);
    q.ExecSQL();
}

} // namespace vantor::services
