#include "DbBackend.h"

#include "SqlTokenizer.h"
#include "platform/Errors.h"
#include "platform/Variant.h"

namespace vantor::db {

ConnectionSettings ConnectionSettings::Parse(const std::string& text) {
    ConnectionSettings settings;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t eq = text.find('=', i);
        if (eq == std::string::npos)
            break;
        std::string key = Trim(text.substr(i, eq - i));
        std::size_t j = eq + 1;
        while (j < text.size() && text[j] == ' ')
            ++j;
        std::string value;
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

int ConnectionSettings::GetInt(const std::string& key, int defaultValue) const {
    std::int64_t value = 0;
    if (!TextToInt(Get(key), value) || value < 0 || value > 1000000)
        return defaultValue;
    return static_cast<int>(value);
}

std::unique_ptr<Session> OpenSession(const std::string& connectionText) {
    const ConnectionSettings settings = ConnectionSettings::Parse(connectionText);
    const std::string source = settings.Get("Data Source");
    if (source.empty()) {
        const std::string message = "The connection text names no Data Source";
        throw EDBEngineError(message, {{-1, message}});
    }
    if (source[0] == '/')
        return OpenSqliteSession(settings);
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
    if (!Trim(current).empty())
        statements.push_back(current);
    return statements;
}

std::string PostgresDdl(const std::string& script) {
    std::string out;
    for (const Token& t : Tokenize(script))
        // SQLite's REAL is eight bytes; PostgreSQL's is four.
        out += t.IsWord("REAL") ? "DOUBLE PRECISION" : t.text;
    return out;
}

} // namespace vantor::db
