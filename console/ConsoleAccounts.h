// Who may use the console: accounts in a password file (Argon2id hashes),
// sessions kept in the server database (so that a restart, or a second
// console behind the same proxy, keeps them), and logins slowed after
// failures.
#pragma once

#include "data/QvADO.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vantor {

// What an account may do: a viewer sees, a clerk also starts runs, an
// operator also settles them.
enum class TConsoleRole { Viewer, Clerk, Operator };
const char* RoleName(TConsoleRole role);
std::optional<TConsoleRole> ParseRole(const std::string& name);

struct TConsoleAccount {
    std::string Name;
    TConsoleRole Role = TConsoleRole::Viewer;
};

// A name an account may have: letters, digits, "_", "-" and ".", at most
// 64 bytes.
bool IsAccountName(const std::string& name);

// The file: one "NAME:ROLE:HASH" line per account ("#" starts a comment).
// Read again at every login, so that a password set by `console passwd`
// counts at once.
class TPasswordFile {
public:
    explicit TPasswordFile(std::string path) : path_(std::move(path)) {}
    // The account when the password is its own.  An unknown name costs as
    // long as a wrong password, so that the time does not tell which names
    // exist.
    std::optional<TConsoleAccount> Check(const std::string& name,
                                         const std::string& password) const;
    // The account of this name, password aside (a name a trusted proxy
    // vouches for).
    std::optional<TConsoleAccount> Find(const std::string& name) const;
    // Sets (or adds) the account's password and role; the file is written
    // whole or not at all, keeping its owner, group and mode (a new one:
    // readable by its owner and group only).  Raises naming why.
    void Set(const std::string& name, TConsoleRole role, const std::string& password) const;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Failed logins slow the next ones, for the name and for the address they
// came from: after three, a wait that doubles from a second up to a minute.
class TLoginThrottle {
public:
    // Seconds to wait before this key may try again (0: now).
    int Wait(const std::string& key);
    void Failed(const std::string& key);
    void Passed(const std::string& key);

private:
    struct TFailures {
        int Count = 0;
        std::chrono::steady_clock::time_point Until;
    };
    std::mutex lock_;
    std::map<std::string, TFailures> failures_;
};

// The sessions, in table BATCH_CONSOLE_SESSIONS of the server database: a
// token's hash (the token itself is only in the browser's cookie), its
// account and when it was last used.
class TConsoleSessions {
public:
    TConsoleSessions(TQvADOConnection& connection, int idleSeconds);
    void EnsureTable();
    // A new session's token.
    std::string Open(const TConsoleAccount& account);
    // The session's account while it was used within the idle time (its
    // use counted now); none for an unknown, ended or idle one.
    std::optional<TConsoleAccount> Find(const std::string& token);
    void Close(const std::string& token);

private:
    TQvADOConnection& connection_;
    int idleSeconds_;
};

} // namespace vantor
