#include "ConsoleAccounts.h"

#include "platform/AtomicFile.h"
#include "platform/Errors.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace vantor {
namespace {

constexpr const char* kSessionTable = "BATCH_CONSOLE_SESSIONS";

void NeedSodium() {
    if (sodium_init() < 0)
        throw Exception("The console cannot start its cryptography library (libsodium)");
}

struct TLine {
    std::string Name, Role, Hash;
};

std::vector<TLine> ReadLines(const std::string& path, std::vector<std::string>* others = nullptr) {
    std::vector<TLine> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (line.empty() || line[0] == '#' || b == std::string::npos) {
            if (others)
                others->push_back(line);
            continue;
        }
        lines.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return lines;
}

// The hash of a password nobody has, checked for an unknown name.
const std::string& DecoyHash() {
    static const std::string hash = [] {
        char out[crypto_pwhash_STRBYTES];
        const std::string decoy = "decoy";
        if (crypto_pwhash_str_alg(
                out, decoy.data(), decoy.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
            return std::string();
        return std::string(out);
    }();
    return hash;
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

std::string TokenHash(const std::string& token) {
    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(token.data()),
                       token.size(), nullptr, 0);
    return Hex(hash, sizeof hash);
}

// UTC "yyyy-mm-dd hh:nn:ss", seconds from now: texts that sort as times.
std::string UtcText(long long laterSeconds = 0) {
    const std::time_t t = std::time(nullptr) + static_cast<std::time_t>(laterSeconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

} // namespace

const char* RoleName(TConsoleRole role) {
    switch (role) {
    case TConsoleRole::Viewer:
        return "viewer";
    case TConsoleRole::Clerk:
        return "clerk";
    case TConsoleRole::Operator:
        return "operator";
    }
    return "viewer";
}

std::optional<TConsoleRole> ParseRole(const std::string& name) {
    for (TConsoleRole role : {TConsoleRole::Viewer, TConsoleRole::Clerk, TConsoleRole::Operator})
        if (name == RoleName(role))
            return role;
    return std::nullopt;
}

bool IsAccountName(const std::string& name) {
    return !name.empty() && name.size() <= 64 &&
           std::all_of(name.begin(), name.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '_' || c == '-' || c == '.';
           });
}

std::optional<TConsoleAccount> TPasswordFile::Check(const std::string& name,
                                                    const std::string& password) const {
    NeedSodium();
    std::optional<TLine> found;
    if (IsAccountName(name))
        for (const TLine& line : ReadLines(path_))
            if (line.Name == name)
                found = line;
    const std::optional<TConsoleRole> role = found ? ParseRole(found->Role) : std::nullopt;
    const std::string& hash = found && role ? found->Hash : DecoyHash();
    const bool matches =
        !hash.empty() && hash.size() < crypto_pwhash_STRBYTES &&
        crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
    if (!matches || !found || !role)
        return std::nullopt;
    return TConsoleAccount{name, *role};
}

std::optional<TConsoleAccount> TPasswordFile::Find(const std::string& name) const {
    if (!IsAccountName(name))
        return std::nullopt;
    for (const TLine& line : ReadLines(path_))
        if (line.Name == name)
            if (const std::optional<TConsoleRole> role = ParseRole(line.Role))
                return TConsoleAccount{name, *role};
    return std::nullopt;
}

void TPasswordFile::Set(const std::string& name, TConsoleRole role,
                        const std::string& password) const {
    NeedSodium();
    if (!IsAccountName(name))
        throw Exception("An account name has letters, digits, _, - and . only (at most 64)");
    if (password.size() < 8)
        throw Exception("A console password has at least 8 characters");
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(
            hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw Exception("Not enough memory to hash the password");
    std::vector<std::string> others;
    std::vector<TLine> lines = ReadLines(path_, &others);
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const TLine& line) { return line.Name == name; }),
                lines.end());
    lines.push_back({name, RoleName(role), hash});
    std::string text;
    for (const std::string& other : others)
        if (!other.empty())
            text += other + "\n";
    for (const TLine& line : lines)
        text += line.Name + ":" + line.Role + ":" + line.Hash + "\n";
    // An existing file keeps its owner, group and mode (the console's
    // service reads it through its group); a new one is its maker's, and
    // its group's to read.
    struct stat before {};
    const bool existed = ::stat(path_.c_str(), &before) == 0;
    AtomicFileWriter file(path_);
    file.Write(text);
    file.Commit();
    if (existed) {
        if (::chown(path_.c_str(), before.st_uid, before.st_gid) != 0) {
            // Not root: the file is then the writer's, as a new one is.
        }
        ::chmod(path_.c_str(), before.st_mode & 07777);
    } else {
        ::chmod(path_.c_str(), 0640);
    }
}

int TLoginThrottle::Wait(const std::string& key) {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto found = failures_.find(key);
    if (found == failures_.end())
        return 0;
    const auto left = found->second.Until - std::chrono::steady_clock::now();
    return left.count() <= 0
               ? 0
               : static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count());
}

void TLoginThrottle::Failed(const std::string& key) {
    const std::lock_guard<std::mutex> guard(lock_);
    // Kept small whatever a flood of names sends: the oldest go first.
    if (failures_.size() > 10000 && !failures_.count(key))
        failures_.erase(
            std::min_element(failures_.begin(), failures_.end(), [](const auto& a, const auto& b) {
                return a.second.Until < b.second.Until;
            }));
    TFailures& f = failures_[key];
    ++f.Count;
    if (f.Count >= 3)
        f.Until = std::chrono::steady_clock::now() +
                  std::chrono::seconds(std::min(60, 1 << std::min(f.Count - 3, 6)));
}

void TLoginThrottle::Passed(const std::string& key) {
    const std::lock_guard<std::mutex> guard(lock_);
    failures_.erase(key);
}

TConsoleSessions::TConsoleSessions(TQvADOConnection& connection, int idleSeconds)
    : connection_(connection), idleSeconds_(idleSeconds) {}

void TConsoleSessions::EnsureTable() {
    TQvADOQuery q(&connection_, "qryConsoleSessions");
    q.SQL().SetText(std::string("CREATE TABLE IF NOT EXISTS ") + kSessionTable +
                    " (TOKEN_HASH VARCHAR(64) NOT NULL PRIMARY KEY, USER_NAME VARCHAR(64) "
                    "NOT NULL, USER_ROLE VARCHAR(16) NOT NULL, CREATED VARCHAR(19) NOT NULL, "
                    "LAST_SEEN VARCHAR(19) NOT NULL)");
    q.ExecSQL();
}

std::string TConsoleSessions::Open(const TConsoleAccount& account) {
    NeedSodium();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    const std::string token = Hex(bytes, sizeof bytes);
    const std::string now = UtcText();
    TQvADOQuery q(&connection_, "qryConsoleSessions");
    // The idle ones go as new ones come.
    q.SQL().SetText(std::string("DELETE FROM ") + kSessionTable + " WHERE LAST_SEEN < :CUTOFF");
    q.BindValues({UtcText(-idleSeconds_)});
    q.ExecSQL();
    q.SQL().SetText(std::string("INSERT INTO ") + kSessionTable +
                    " (TOKEN_HASH, USER_NAME, USER_ROLE, CREATED, LAST_SEEN) VALUES "
                    "(:H, :N, :R, :C, :S)");
    q.BindValues({TokenHash(token), account.Name, std::string(RoleName(account.Role)), now, now});
    q.ExecSQL();
    return token;
}

std::optional<TConsoleAccount> TConsoleSessions::Find(const std::string& token) {
    if (token.size() != 64)
        return std::nullopt;
    NeedSodium();
    const std::string hash = TokenHash(token);
    TQvADOQuery q(&connection_, "qryConsoleSessions");
    q.SQL().SetText(std::string("SELECT USER_NAME, USER_ROLE, LAST_SEEN FROM ") + kSessionTable +
                    " WHERE TOKEN_HASH = :H");
    q.BindValues({hash});
    q.Open();
    if (q.Eof())
        return std::nullopt;
    const std::string name = q.FieldByName("USER_NAME").AsString();
    const std::optional<TConsoleRole> role = ParseRole(q.FieldByName("USER_ROLE").AsString());
    const std::string lastSeen = q.FieldByName("LAST_SEEN").AsString();
    q.Close();
    if (!role || lastSeen < UtcText(-idleSeconds_))
        return std::nullopt;
    // Written at most once a minute: a page polling every two seconds
    // would otherwise write as often.
    if (lastSeen < UtcText(-60)) {
        q.SQL().SetText(std::string("UPDATE ") + kSessionTable +
                        " SET LAST_SEEN = :S WHERE TOKEN_HASH = :H");
        q.BindValues({UtcText(), hash});
        q.ExecSQL();
    }
    return TConsoleAccount{name, *role};
}

void TConsoleSessions::Close(const std::string& token) {
    NeedSodium();
    TQvADOQuery q(&connection_, "qryConsoleSessions");
    q.SQL().SetText(std::string("DELETE FROM ") + kSessionTable + " WHERE TOKEN_HASH = :H");
    q.BindValues({TokenHash(token)});
    q.ExecSQL();
}

} // namespace vantor
