#include "Session.h"

#include "Libpq.h"
#include "Statement.h"

#include "platform/Text.h"

namespace vantor::db {

namespace pg {

Session::Session(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

Session::~Session() {
    try {
        if (connection_->InTransaction())
            connection_->Rollback();
    } catch (const std::exception&) {
    }
}

std::unique_ptr<db::Statement> Session::Prepare(const std::string& text) {
    return std::make_unique<Statement>(connection_, connection_->Translate(text));
}

void Session::Sync() {
    connection_->CheckUsable();
    connection_->Run(/*savepoint=*/false);
}

} // namespace pg

bool PostgresSourceHasPassword(const std::string& dataSource) {
    try {
        return pg::NameServer(*pg::LoadLibpq(), Trim(dataSource)).hasPassword;
    } catch (const std::exception&) {
        // Without libpq nothing reads it: the plain word is the best guess.
        return LowerCase(dataSource).find("password") != std::string::npos;
    }
}

std::unique_ptr<Session> OpenPostgresSession(const ConnectionSettings& settings) {
    return std::make_unique<pg::Session>(std::make_shared<pg::Connection>(settings));
}

void RunPostgresScript(const ConnectionSettings& settings, const std::string& script) {
    pg::Connection connection(settings);
    for (const std::string& statement : SplitScript(script)) {
        connection.SendText(statement, pg::Pending::Kind::Wanted);
        connection.Run(/*savepoint=*/false);
    }
}

} // namespace vantor::db
