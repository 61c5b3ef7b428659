// What the queue does that depends on the engine it lives on: the claims
// and slots a run process holds, the signs of life a worker reads, the
// fencing of a claimant that stopped answering, cancels of running runs,
// wake-ups, and the engine's dialect for the queue's own tables.  The queue,
// its workers and its run processes ask their store; none asks which engine
// it is on.
//
// On PostgreSQL (PgClaimStore) the claims are session advisory locks on the
// claimant's own connection, its heartbeat is written into its entry, a
// fence ends its server sessions (pg_terminate_backend) and a submit wakes
// the workers (NOTIFY).  On the embedded database (FileClaimStore) the
// workers share one machine: the claims are POSIX record locks on files in
// "<database>.locks" beside the database file, a claimant says it lives by
// its file's time, a fence kills it, a cancel of a running run is asked
// through a file (the run holds the database's one write lock), and the
// workers look every poll.  No clock decides that a run is free: a claim
// goes the moment its holder (or, on a server, its session) is gone.
#pragma once

#include "data/QvADO.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantor {

struct TQueueEntry;

// A short name for an entry id of any length and any characters (sixteen
// hexadecimal digits): what the claimant's session and lock file are named
// by, since a session's name holds 63 bytes and a file's no "/".
std::string EntryHash(const std::string& entryId);

// The locks one run process holds: its entry's claim and, with a company
// limit, one of the company's slots.  They go with the object, or with the
// process (or its session) should it die first.
class TClaimantLocks {
public:
    virtual ~TClaimantLocks() = default;
    // Takes the entry's claim without waiting; false when another holds it.
    // app: the name the claimant's session takes with it, in the one wait
    // (a standby's session still carries the standby's).
    virtual bool TakeEntry(const std::string& entryId, const std::string& app = {}) = 0;
    // Takes one of the company's slots 1..limit without waiting; false when
    // every slot is held.  limit 0: no limit.
    virtual bool TakeSlot(const std::string& companyId, int limit) = 0;
    // Says the claimant is alive where the engine looks for it (a file's
    // time); nothing where the heartbeat is written into the entry.
    virtual void Touch() = 0;
    // The claimant is done with the entry (it ended, or went back to the
    // queue): what marks its claim goes, while the claim is still held, so
    // that no other claimant can hold the old one.
    virtual void ForgetEntry(const std::string& entryId) = 0;
};

class TClaimStore {
public:
    // The store of the engine connection reaches, for the queue of the
    // company database database.  Raises naming the engine when the queue
    // cannot live there (ODBC to a server: a worker needs libpq or the
    // embedded database).
    static std::unique_ptr<TClaimStore> For(TQvADOConnection& connection,
                                            const std::string& database);
    virtual ~TClaimStore() = default;

    // ---- a run process's connection and claim ----
    // Makes connection the claimant's: on a server its short reads go
    // through its one session, which a fence can end.
    virtual void UseForClaims(TQvADOConnection& connection) = 0;
    // Names every server session this process opens from now on (app):
    // the name libpq gives a session, set before any is opened (the engine
    // is not known yet), which other engines never read.
    static void NameProcessSessions(const std::string& app);
    // Gives the connection's own session the name now, through a rehearsal
    // of a named claim, so that the claim that follows waits less; raises
    // if that session has ended.
    virtual void NameSession(TQvADOConnection& connection, const std::string& app) = 0;
    virtual std::unique_ptr<TClaimantLocks> Claimant(TQvADOConnection& connection) = 0;
    // The most runs of a company at once that may go here, given the limit
    // its queue keeps (the embedded database admits one writer: one).
    virtual int RunLimit(int kept) const = 0;
    // Whether the run's history may be read and written on the claimant's
    // session (a server's session is a process started for it; the
    // embedded engine's writer is the run itself).
    virtual bool LendsClaimSessionToHistory() const = 0;
    // The statement (one parameter: the name) that gives a server session
    // kept from one run to the next the name of the run it serves now;
    // empty where a
    // process's sessions are not kept between its runs (the embedded
    // engine's open at no cost, and a fence there ends the process).
    virtual std::string KeptSessionStatement() const = 0;
    // Whether the claimant's heartbeat writes its entry (its time and the
    // run's progress); otherwise it only touches its claim (see Touch) and
    // reads its entry, the run being the database's one writer.
    virtual bool HeartbeatWritesEntry() const = 0;
    // Whether a heartbeat that does not go through within the lease is the
    // claimant's to notice (a connection that answers nothing).
    virtual bool WatchesHeartbeat() const = 0;

    // ---- a worker's look at claimants ----
    // The process holding an entry's claim: 0 when none holds it, else its
    // process id (on a server, the server process of the holder's session).
    virtual long long Holder(TQvADOConnection& connection, const std::string& entryId) = 0;
    // The entry's claimant said nothing for lease seconds (staleBefore: the
    // queue stamp lease seconds ago, for a heartbeat kept in the entry).
    virtual bool Silent(const TQueueEntry& entry, double leaseSeconds,
                        const std::string& staleBefore) = 0;
    // Ends a claimant that stopped answering (its sessions named app and the
    // holder's, or its process holder).  The number of sessions or
    // processes ended, and what they were, for the journal.
    virtual int Fence(TQvADOConnection& connection, const std::string& app, long long holder) = 0;
    virtual const char* FencedWhat() const = 0;
    // Whether a fenced holder is told apart by its process id as well as by
    // its session name (a file lock's holder is a process of this machine).
    virtual bool FencesByProcess() const = 0;
    // Before an entry's earlier claimant is followed: whatever it still has
    // open on the server is ended, and waited for until none is left (false
    // when some are still there after seconds).
    virtual bool FenceEarlierClaimant(TQvADOConnection& connection, const std::string& app,
                                      double seconds) = 0;

    // ---- cancels of running runs ----
    // Whether a cancel of a running run is asked here (see AskToCancel)
    // rather than in its entry, which the running run's write lock keeps.
    virtual bool CancelsOutsideTheEntry() const = 0;
    virtual void AskToCancel(const std::string& entryId, const std::string& note) = 0;
    virtual bool CancelAsked(const std::string& entryId) = 0;
    // What the cancel said (who asked), "" when none was asked.
    virtual std::string CancelNote(const std::string& entryId) = 0;
    virtual void ForgetCancel(const std::string& entryId) = 0;

    // ---- wake-ups ----
    // Starts listening for submits on connection; false when this engine
    // wakes nobody (workers look every poll).
    virtual bool Listen(TQvADOConnection& connection) = 0;
    // The statement that wakes listening workers, sent in the writer's
    // transaction ("" when none does).
    virtual std::string WakeUpStatement() const = 0;
    // Why a connection's sessions do not stay its own (a pooler lending
    // them per transaction), seen with a second connection; empty: they do.
    virtual std::string SharedSessionProblem(TQvADOConnection& connection,
                                             TQvADOConnection& other) = 0;

    // ---- the queue's own tables ----
    // The table's statement as this engine needs it (checks an engine's
    // types do not make), and an index's.
    virtual std::string QueueTableStatement(const std::string& statement) const = 0;
    virtual std::string IndexStatement(const std::string& name, const std::string& table,
                                       const std::string& database, const std::string& columns,
                                       const std::string& where, bool unique) const = 0;
    // Makers racing each other take turns (inside the maker's transaction).
    virtual void MakeInTurn(TQvADOConnection& connection, const std::string& table) = 0;
    // Whether a submit looks for the entry that stands inside the
    // transaction that inserts its own (a server: one session; the embedded
    // engine's transaction waits for a running run's write lock).
    virtual bool SubmitLooksInsideItsTransaction() const = 0;
    // Whether a session new to the queue's table pays for reading its
    // catalog on its first claim (warmed ahead on a standby).
    virtual bool WarmsSessions() const = 0;
    // What a claimant left behind that no entry queued or running needs
    // any more (live: their ids); the number removed.
    virtual int Sweep(const std::vector<std::string>& live) = 0;
    // Why this process cannot write the company's database or its claims
    // (empty: it can), for the worker's check before it serves: on a server
    // a write tried in a transaction that is rolled back; on the embedded
    // engine (where a write waits for a running run's write lock) the data
    // folder its journal goes in, the database's file and the lock folder.
    virtual std::string StorageProblem(TQvADOConnection& connection,
                                       const std::string& companyId) = 0;
};

} // namespace vantor
