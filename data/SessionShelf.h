// Server sessions a process keeps from one run to the next.  A process
// that serves run after run opens the sessions of its first run and, while
// a shelf is open, a connection that is done with a session puts it here
// instead of closing it; the next connection to the same target takes it
// back, renamed for the run it now serves and checked alive by the same
// statement.  What a session carries from the run that used it is only
// what the engine keeps for a session between transactions (a session in a
// transaction, or with statements whose outcome is not known yet, is
// closed, never kept).
#pragma once

#include "platform/db/DbBackend.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace vantor {

class TSessionShelf {
public:
    // Becomes the process's shelf, until it goes; renaming: the statement
    // (one parameter, the name) that gives a kept session the name of the
    // run it serves next and raises when the session is gone.  Only one
    // at a time.
    explicit TSessionShelf(std::string renaming);
    ~TSessionShelf();
    TSessionShelf(const TSessionShelf&) = delete;
    TSessionShelf& operator=(const TSessionShelf&) = delete;

    // The process's shelf (none: sessions are closed when done with).
    static TSessionShelf* Current();

    // The name kept sessions take when they are taken back: the one every
    // session of the process opens with from now on.
    void Name(std::string name) { name_ = std::move(name); }

    // A kept session of target, renamed; none when none is kept, or those
    // kept were gone (they are closed).  It reads as a main session does;
    // a connection that wants one for snapshots says so to it.
    std::unique_ptr<db::Session> Take(const std::string& target);
    // Keeps a session a connection of target is done with, or closes it
    // when it is in a transaction or has statements pending, when it was
    // taken back often enough (what an engine's client keeps for a session,
    // its prepared statements, grows with what the runs sent on it), or
    // when as many as a run ever needs are kept already.
    void Put(const std::string& target, std::unique_ptr<db::Session> session);
    // Closes every kept session.
    void Clear() {
        kept_.clear();
        takes_.clear();
    }
    std::size_t Count() const { return kept_.size(); }

private:
    std::string renaming_;
    std::string name_;
    std::multimap<std::string, std::unique_ptr<db::Session>> kept_;
    // How often each session handed out was taken back.
    std::map<const db::Session*, int> takes_;
};

} // namespace vantor
