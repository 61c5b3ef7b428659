// The queue's claims on PostgreSQL: session advisory locks on the
// claimant's own connection, heartbeats in the entry, fences by
// pg_terminate_backend, wake-ups by LISTEN/NOTIFY (see ClaimStore.h).
#pragma once

#include "ClaimStore.h"

namespace vantor {

class TPgClaimStore final : public TClaimStore {
public:
    explicit TPgClaimStore(std::string database) : database_(std::move(database)) {}

    void UseForClaims(TQvADOConnection& connection) override;
    void NameSession(TQvADOConnection& connection, const std::string& app) override;
    std::unique_ptr<TClaimantLocks> Claimant(TQvADOConnection& connection) override;
    int RunLimit(int kept) const override { return kept; }
    bool LendsClaimSessionToHistory() const override { return true; }
    std::string KeptSessionStatement() const override {
        // A query, which a kept session runs as a main session does (its
        // implicit transaction commits the setting): a session renamed while
        // it read from snapshots of its own would take the name back with
        // its read-only transaction.  Not an update of pg_settings, which
        // costs the server a scan of every setting for each run's session.
        return "SELECT set_config('application_name', ?, false)";
    }
    bool HeartbeatWritesEntry() const override { return true; }
    bool WatchesHeartbeat() const override { return true; }

    long long Holder(TQvADOConnection& connection, const std::string& entryId) override;
    bool Silent(const TQueueEntry& entry, double leaseSeconds,
                const std::string& staleBefore) override;
    int Fence(TQvADOConnection& connection, const std::string& app, long long holder) override;
    const char* FencedWhat() const override { return "session(s) ended"; }
    bool FencesByProcess() const override { return false; }
    bool FenceEarlierClaimant(TQvADOConnection& connection, const std::string& app,
                              double seconds) override;

    bool CancelsOutsideTheEntry() const override { return false; }
    void AskToCancel(const std::string&, const std::string&) override {}
    bool CancelAsked(const std::string&) override { return false; }
    std::string CancelNote(const std::string&) override { return {}; }
    void ForgetCancel(const std::string&) override {}

    bool Listen(TQvADOConnection& connection) override;
    std::string WakeUpStatement() const override;
    std::string SharedSessionProblem(TQvADOConnection& connection,
                                     TQvADOConnection& other) override;

    std::string QueueTableStatement(const std::string& statement) const override {
        return statement;
    }
    std::string IndexStatement(const std::string& name, const std::string& table,
                               const std::string& database, const std::string& columns,
                               const std::string& where, bool unique) const override;
    void MakeInTurn(TQvADOConnection& connection, const std::string& table) override;
    bool SubmitLooksInsideItsTransaction() const override { return true; }
    bool WarmsSessions() const override { return true; }
    int Sweep(const std::vector<std::string>&) override { return 0; }
    std::string StorageProblem(TQvADOConnection& connection, const std::string& companyId) override;

private:
    std::string database_;
};

} // namespace vantor
