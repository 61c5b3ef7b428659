#include "ClaimStore.h"

#include "FileClaimStore.h"
#include "PgClaimStore.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/db/DbBackend.h"

#include <cstdio>
#include <cstdlib>

namespace vantor {

namespace {

std::uint64_t Fnv1a64(const std::string& text) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace

std::string EntryHash(const std::string& entryId) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(Fnv1a64(entryId)));
    return text;
}

void TClaimStore::NameProcessSessions(const std::string& app) {
    ::setenv("PGAPPNAME", app.c_str(), 1);
}

std::unique_ptr<TClaimStore> TClaimStore::For(TQvADOConnection& connection,
                                              const std::string& database) {
    if (connection.EngineName() == "PostgreSQL")
        return std::make_unique<TPgClaimStore>(database);
    const std::string source =
        Trim(db::ConnectionSettings::Parse(connection.ConnectionString()).Get("Data Source"));
    if (source.empty() || source[0] != '/')
        throw Exception("The run queue needs PostgreSQL through libpq or the embedded database "
                        "(server: " +
                        connection.EngineName() + ")");
    return std::make_unique<TFileClaimStore>(source, database);
}

} // namespace vantor
