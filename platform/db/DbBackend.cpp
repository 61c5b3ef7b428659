#include "DbBackend.h"

#include "SqlTokenizer.h"
#include "SqlTranslator.h"
#include "platform/Errors.h"
#include "platform/Variant.h"

#include <algorithm>

namespace vantor::db {

ConnectionSettings ConnectionSettings::Parse(const std::string& text) {
    ConnectionSettings settings;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t eq = text.find('=', i);
        // Trailing text without "=" is ignored, and the pairs read so far are kept.
        if (eq == std::string::npos)
            break;
        std::string key = Trim(text.substr(i, eq - i));
        std::size_t j = eq + 1;
        while (j < text.size() && text[j] == ' ')
            ++j;
        std::string value;
        // A quoted value may hold ";" and "=", as Extended Properties does, so the search for the
        // next ";" starts at the closing quote. Without a closing quote the value runs to the end
        // of the text and parsing stops there.
        if (j < text.size() && (text[j] == '"' || text[j] == '\'')) {
            const char quote = text[j];
            std::size_t close = text.find(quote, j + 1);
            if (close == std::string::npos)
                close = text.size();
            value = text.substr(j + 1, close - j - 1);
            j = text.find(';', close);
        } else {
            std::size_t semi = text.find(';', j);
            value = Trim(text.substr(j, semi == std::string::npos ? std::string::npos : semi - j));
            j = semi;
        }
        // emplace leaves a key that was already read alone: after "Command Timeout=60", an inner
        // "Command Timeout=30" changes nothing. A plain pair that comes later overwrites either
        // one.
        if (SameText(key, "Extended Properties")) {
            ConnectionSettings inner = Parse(value);
            for (auto& [k, v] : inner.values_)
                settings.values_.emplace(k, v);
        }
        if (!key.empty())
            settings.values_[key] = value;
        if (j == std::string::npos)
            break;
        i = j + 1;
    }
    return settings;
}

std::string ConnectionSettings::Get(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
}

// A number outside 0 to 1000000 gives the default. Zero itself is returned, so a caller that
// cannot use 0 as a limit must test for it.
int ConnectionSettings::GetInt(const std::string& key, int defaultValue) const {
    std::int64_t value = 0;
    if (!TextToInt(Get(key), value) || value < 0 || value > 1000000)
        return defaultValue;
    return static_cast<int>(value);
}

// SQLSTATE 23000 covers integrity violations in general, so there the text decides, and "uplicate"
// matches with a capital or small first letter. With state 42601 and the statement "SELEC 1" the
// result ends in " [SELEC 1]".
std::string EngineMessage(const std::string& message, const std::string& sqlState,
                          const std::string& statement, bool alwaysNameIt) {
    std::string text = message;
    // Unique violations read alike on every backend.
    if (sqlState == "23505" ||
        (sqlState == "23000" && message.find("uplicate") != std::string::npos))
        text = "Duplicate key: " + text;
    if (!statement.empty() && (alwaysNameIt || StartsWith(sqlState, "42")))
        text += " [" + Trim(statement) + "]";
    return text;
}

// The prefix goes first, then each blank after a blank is skipped: "ERROR:  bad", a line break, a
// tab and "name" become "bad name".
std::string OneLineMessage(const std::string& text) {
    std::string message = Trim(text);
    if (StartsWith(message, "ERROR:"))
        message = Trim(message.substr(6));
    std::string line;
    for (char c : message) {
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
        if (c == ' ' && !line.empty() && line.back() == ' ')
            continue;
        line += c;
    }
    return Trim(line);
}

void RaiseEngineError(const std::string& message, const std::string& sqlState,
                      std::vector<DBErrorEntry> entries) {
    if (entries.empty())
        entries.push_back({-1, message});
    // 55P03: a lock not had within lock_timeout; 57014 with a timeout: the
    // statement ran past statement_timeout; HYT00/HYT01: an ODBC driver's
    // query or connection timeout; SQL Server 1222: lock request time out.
    const bool timeout = sqlState == "55P03" || sqlState == "HYT00" || sqlState == "HYT01" ||
                         (sqlState == "57014" && message.find("timeout") != std::string::npos) ||
                         std::any_of(entries.begin(), entries.end(),
                                     [](const DBErrorEntry& e) { return e.code == 1222; });
    if (timeout)
        throw EDBTimeout(message, std::move(entries), sqlState);
    // Class 08: the connection failed (an ODBC driver's communication link
    // failure, a server that closed the session).
    if (sqlState.size() == 5 && sqlState.compare(0, 2, "08") == 0)
        throw EDBConnectionLost(message, std::move(entries), sqlState);
    throw EDBEngineError(message, std::move(entries), sqlState);
}

bool IsPostgresDataSource(const std::string& dataSource) {
    const std::string source = Trim(dataSource);
    if (StartsWith(LowerCase(source), "postgresql://") ||
        StartsWith(LowerCase(source), "postgres://"))
        return true;
    // libpq's keyword form: "host=... port=... dbname=...", blanks between
    // the pairs; an ODBC driver text has ";" between them.
    if (source.find(';') != std::string::npos)
        return false;
    const std::size_t eq = source.find('=');
    if (eq == std::string::npos)
        return false;
    const std::string key = LowerCase(Trim(source.substr(0, eq)));
    for (const char* keyword : {"host", "hostaddr", "port", "dbname", "service", "user",
                                "target_session_attrs", "connect_timeout", "sslmode"})
        if (key == keyword)
            return true;
    return false;
}

void RunServerScript(const ConnectionSettings& settings, const std::string& script) {
    if (IsPostgresDataSource(settings.Get("Data Source")))
        RunPostgresScript(settings, script);
    else
        RunOdbcScript(settings, script);
}

bool DataSourceHasPassword(const std::string& dataSource) {
    if (IsPostgresDataSource(dataSource))
        return PostgresSourceHasPassword(dataSource);
    // A folder of the embedded engine has no password; any other source is
    // an ODBC one.
    return OdbcSourceHasPassword(dataSource);
}

std::unique_ptr<Session> OpenSession(const std::string& connectionText) {
    return OpenSession(ConnectionSettings::Parse(connectionText));
}

std::unique_ptr<Session> OpenSession(const ConnectionSettings& settings) {
    const std::string source = settings.Get("Data Source");
    if (source.empty()) {
        const std::string message = "The connection text names no Data Source";
        throw EDBEngineError(message, {{-1, message}});
    }
    if (source[0] == '/')
        return OpenSqliteSession(settings);
    if (IsPostgresDataSource(source))
        return OpenPostgresSession(settings);
    return OpenOdbcSession(settings);
}

std::vector<std::string> SplitScript(const std::string& script) {
    std::vector<std::string> statements;
    std::string current;
    for (const Token& t : Tokenize(script)) {
        if (t.IsPunct(';')) {
            if (!Trim(current).empty())
                statements.push_back(current);
            current.clear();
        } else if (t.kind != TokenKind::Comment) {
            current += t.text;
        }
    }
    // The last statement needs no closing ";". Blank statements, such as the one in the middle of
    // "A;;B", are dropped here as in the loop.
    if (!Trim(current).empty())
        statements.push_back(current);
    return statements;
}

std::string PostgresDdl(const std::string& script) {
    return TranslateColumnTypes(script, Dialect::Postgres);
}

} // namespace vantor::db
