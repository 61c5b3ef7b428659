// The queue's claims on the embedded database: POSIX record locks on files
// in the folder "<database>.locks" beside the database file, a claimant's
// sign of life its file's time, fences by killing the claimant, cancels of
// running runs asked through a file, workers that look every poll (see
// ClaimStore.h).  The workers of an embedded database share one machine.
#pragma once

#include "ClaimStore.h"

namespace vantor {

class TFileClaimStore final : public TClaimStore {
public:
    // The claims of the queue of database in the data folder dataFolder.
    TFileClaimStore(const std::string& dataFolder, const std::string& database);

    void UseForClaims(TQvADOConnection&) override {}
    void NameSession(TQvADOConnection&, const std::string&) override {}
    std::unique_ptr<TClaimantLocks> Claimant(TQvADOConnection& connection) override;
    // The database admits one writer, which a run is from its first receipt
    // to its commit: two runs of a company would only queue on it (and the
    // second's writes starve the first's last ones).
    int RunLimit(int) const override { return 1; }
    bool LendsClaimSessionToHistory() const override { return false; }
    std::string KeptSessionStatement() const override { return {}; }
    bool HeartbeatWritesEntry() const override { return false; }
    bool WatchesHeartbeat() const override { return false; }

    long long Holder(TQvADOConnection& connection, const std::string& entryId) override;
    bool Silent(const TQueueEntry& entry, double leaseSeconds,
                const std::string& staleBefore) override;
    int Fence(TQvADOConnection& connection, const std::string& app, long long holder) override;
    const char* FencedWhat() const override { return "process killed"; }
    bool FencesByProcess() const override { return true; }
    // A free claim is its holder's process gone: nothing of it is left.
    bool FenceEarlierClaimant(TQvADOConnection&, const std::string&, double) override {
        return true;
    }

    bool CancelsOutsideTheEntry() const override { return true; }
    void AskToCancel(const std::string& entryId, const std::string& note) override;
    bool CancelAsked(const std::string& entryId) override;
    std::string CancelNote(const std::string& entryId) override;
    void ForgetCancel(const std::string& entryId) override;

    bool Listen(TQvADOConnection&) override { return false; }
    std::string WakeUpStatement() const override { return {}; }
    std::string SharedSessionProblem(TQvADOConnection&, TQvADOConnection&) override { return {}; }

    std::string QueueTableStatement(const std::string& statement) const override;
    std::string IndexStatement(const std::string& name, const std::string& table,
                               const std::string& database, const std::string& columns,
                               const std::string& where, bool unique) const override;
    // The database's one write lock makes them take turns.
    void MakeInTurn(TQvADOConnection&, const std::string&) override {}
    bool SubmitLooksInsideItsTransaction() const override { return false; }
    bool WarmsSessions() const override { return false; }
    int Sweep(const std::vector<std::string>& live) override;
    std::string StorageProblem(TQvADOConnection& connection, const std::string& companyId) override;

    // The entry's file's last touch, seconds ago (-1: none).
    double SecondsSinceTouch(const std::string& entryId) const;

private:
    std::string dataFolder_;
    std::string databaseFile_;
    std::string folder_;
};

} // namespace vantor
