// The PostgreSQL backend on libpq.
//
// Data Source is a connection URI ("postgresql://...") or libpq's keyword
// text ("host=/run/postgresql dbname=erp"); User ID and Password of the
// connection text are passed on.  Statements are the system's T-SQL
// translated for PostgreSQL (a company database NAME is the schema NAME, the
// connection's own database the schema named by Initial Catalog, which leads
// the search path).
//
// What the system expects of SQL Server is kept:
//  - inside a transaction a failed statement that ran at once rolls back
//    only itself: it runs behind a savepoint, released (unsynced) when it
//    succeeded and rolled back to when it failed;
//  - rows are read through cursors in batches (DECLARE and FETCH in one
//    round trip), so that a large selection is never held in memory and the
//    connection can write while a result is open;
//  - a lock is waited for as long as a statement may run (Command Timeout),
//    then reported as EDBTimeout.
//
// The backend's parts, each in a file of its own in this folder: Libpq (the
// library's entries, loaded on first use), Text (statement texts in the
// server's terms), Connection (the pipeline, its syncs, savepoints, cursors
// and transactions), Statement and Session.  The entry points are declared
// in platform/db/DbBackend.h.
#pragma once

#include "Connection.h"

#include "platform/db/DbBackend.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vantor::db::pg {

class Session : public db::Session {
public:
    explicit Session(std::shared_ptr<Connection> connection);
    ~Session() override;

    std::unique_ptr<db::Statement> Prepare(const std::string& text) override;
    void StartTransaction() override { connection_->StartTransaction(); }
    void Commit() override { connection_->Commit(); }
    void Rollback() override { connection_->Rollback(); }
    bool InTransaction() const override { return connection_->InTransaction(); }
    std::string EngineName() const override { return "PostgreSQL"; }
    void ReadsSnapshotsOnly(bool only) override { connection_->ReadSnapshotsOnly(only); }
    int NotificationSocket() override { return connection_->Socket(); }
    bool TakeNotifications() override { return connection_->TakeNotifications(); }
    std::string ServerAddress() override { return connection_->ServerAddress(); }
    void Sync() override;
    std::size_t PendingCount() const override { return connection_->PendingDeferred(); }
    void SetDeferredFailureHandler(std::function<void(std::uint64_t)> handler) override {
        connection_->SetHandler(std::move(handler));
    }

private:
    std::shared_ptr<Connection> connection_;
};

} // namespace vantor::db::pg
