// The claim on a queued run, and the company's run slots: locks held by
// the process that carries the run out, which the system releases the
// moment that process (or, on a server, its session) is gone.  No clock
// decides that a run is free.
//
// On PostgreSQL they are session advisory locks on the claimant's own
// connection: an entry is (kEntryLockSpace, its key), a slot of a company
// (the company's key, slot number).  Every session of the claimant carries
// the application name it recorded in the entry, so that a claimant that
// stops answering can be fenced: its sessions are ended on the server and
// nothing it sends afterwards can commit.
//
// On the embedded database the workers share one machine: the locks are
// POSIX record locks on files in the folder "<database>.locks" beside the
// database file, and a claimant that stops answering is killed.
#pragma once

#include "data/QvADO.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantor {

std::int32_t EntryLockKey(const std::string& entryId);
std::int32_t CompanyLockKey(const std::string& database, const std::string& companyId);
// A short name for an entry id of any length and any characters (sixteen
// hexadecimal digits): what the claimant's session and lock file are named
// by, since a session's name holds 63 bytes and a file's no "/".
std::string EntryHash(const std::string& entryId);

// Where the queue's lock files of a database on the embedded engine are;
// empty on a server.
std::string QueueLockFolder(TQvADOConnection& connection, const std::string& database);

class TClaimLocks {
public:
    // connection stays open as long as the locks are held (on a server it
    // holds them); lockFolder is QueueLockFolder's.
    TClaimLocks(TQvADOConnection& connection, std::string lockFolder);
    ~TClaimLocks();
    TClaimLocks(const TClaimLocks&) = delete;
    TClaimLocks& operator=(const TClaimLocks&) = delete;

    // Takes the entry's claim without waiting; false when another holds it.
    // app: on a server, the name the session takes with it (NameSession's).
    bool TakeEntry(const std::string& entryId, const std::string& app = {});
    // Takes one of the company's slots 1..limit without waiting; false when
    // every slot is held.  limit 0: no limit.
    bool TakeSlot(const std::string& database, const std::string& companyId, int limit);
    // On the embedded engine, says the claimant is alive (the entry file's
    // time); a server's claimant writes its heartbeat into the entry.
    void Touch();
    // The claimant is done with the entry (it ended, or went back to the
    // queue): on the embedded engine its lock file goes, removed while the
    // lock is still held so that no other claimant can hold the old file.
    void ForgetEntry(const std::string& entryId);

private:
    TQvADOConnection& connection_;
    std::string folder_;
    std::vector<int> files_;
    int entryFile_ = -1;
};

// Gives the connection's own server session the application name app (a
// fence finds a claimant's sessions by it) through a rehearsal of a named
// claim (TClaimLocks::TakeEntry with app), so that the claim that follows
// waits less; raises if that session has ended.  Nothing on the embedded
// engine.
void NameSession(TQvADOConnection& connection, const std::string& app);

// Why the server sessions of connection do not stay its own (empty: they
// do): behind a pooler in transaction or statement mode, a session is lent
// for one transaction and then to any client, which breaks the claims
// (session locks) and the wake-ups (LISTEN).  Seen with a second
// connection's transaction, which such a pooler hands the session the
// first one used last; raises what the server says when it refuses a
// transaction (statement mode).  Nothing on the embedded engine.
std::string SharedSessionProblem(TQvADOConnection& connection, TQvADOConnection& other);

// The process holding an entry's claim: 0 when none holds it, else its
// process id (on a server, the server process of the holder's session).
long long ClaimHolder(TQvADOConnection& connection, const std::string& lockFolder,
                      const std::string& entryId);
// The embedded engine's entry file's last touch, seconds ago (-1: none).
double SecondsSinceTouch(const std::string& lockFolder, const std::string& entryId);
// On the embedded engine a running run's transaction holds the database's
// one write lock, so a cancel is asked through a file the claimant looks
// for instead of through its entry.
void AskToCancel(const std::string& lockFolder, const std::string& entryId,
                 const std::string& note);
bool CancelAsked(const std::string& lockFolder, const std::string& entryId);
// What the cancel said (who asked), "" when none was asked.
std::string CancelNote(const std::string& lockFolder, const std::string& entryId);
void ForgetCancel(const std::string& lockFolder, const std::string& entryId);
// Ends a claimant that stopped answering: on a server its sessions (those
// with application name app, and the session of server process pid, the
// claim's holder, when pid > 0); on the embedded engine its process pid.
// The number of sessions or processes ended.
int Fence(TQvADOConnection& connection, const std::string& lockFolder, const std::string& app,
          long long pid);
// Before a run found running with its claim free is taken over: on a server
// the sessions of its earlier claimant (application name app) are ended,
// and waited for until none is left, so that nothing that claimant still
// has open on the server can commit after the takeover.  False when some
// are still there after seconds.  Nothing on the embedded engine, where a
// free claim means its holder's process is gone.
bool FenceEarlierClaimant(TQvADOConnection& connection, const std::string& app, double seconds);
// On the embedded engine, removes the lock and cancel files of entries
// that are neither queued nor running (live: the ids of those that are)
// and that no process holds: an interrupted run leaves its files behind.
// The number removed.
int SweepLockFiles(const std::string& lockFolder, const std::vector<std::string>& live);

} // namespace vantor
