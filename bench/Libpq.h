// Raw libpq for the benches' own sides: a connection that closes itself,
// and the check of a result.
#pragma once

#include <libpq-fe.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace vantor::bench {

using PgConnection = std::unique_ptr<PGconn, void (*)(PGconn*)>;

inline PgConnection ConnectPg(const std::string& conninfo) {
    PgConnection conn(PQconnectdb(conninfo.c_str()), PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw std::runtime_error(PQerrorMessage(conn.get()));
    return conn;
}

// Clears the result; raises with what and the server's message unless it
// is a success (or a pipeline's sync).
inline void CheckPgResult(PGresult* r, const char* what) {
    const ExecStatusType status = PQresultStatus(r);
    const std::string message = PQresultErrorMessage(r);
    PQclear(r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_PIPELINE_SYNC)
        throw std::runtime_error(std::string(what) + ": " + message);
}

} // namespace vantor::bench
