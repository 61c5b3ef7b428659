// The client library of the PostgreSQL backend: the entries of libpq it
// calls, loaded when a session first needs them, and the ownership of the
// results and connections they hand out.
#pragma once

#include "platform/DynamicLibrary.h"

#include <libpq-fe.h>
#include <memory>
#include <string>

namespace vantor::db::pg {

// The entries of libpq the backend calls.  The library is loaded when a
// session first needs it: an installation on the embedded engine never maps
// it, nor the libraries it pulls in (TLS, Kerberos, LDAP), some megabytes of
// every run.
#define VANTOR_LIBPQ_ENTRIES(X)                                                                    \
    X(PQclear)                                                                                     \
    X(PQcmdStatus)                                                                                 \
    X(PQcmdTuples)                                                                                 \
    X(PQconnectdbParams)                                                                           \
    X(PQconninfoFree)                                                                              \
    X(PQconninfoParse)                                                                             \
    X(PQconsumeInput)                                                                              \
    X(PQenterPipelineMode)                                                                         \
    X(PQerrorMessage)                                                                              \
    X(PQfinish)                                                                                    \
    X(PQflush)                                                                                     \
    X(PQfname)                                                                                     \
    X(PQfreemem)                                                                                   \
    X(PQftype)                                                                                     \
    X(PQgetResult)                                                                                 \
    X(PQgetisnull)                                                                                 \
    X(PQgetlength)                                                                                 \
    X(PQgetvalue)                                                                                  \
    X(PQhost)                                                                                      \
    X(PQisBusy)                                                                                    \
    X(PQnfields)                                                                                   \
    X(PQnotifies)                                                                                  \
    X(PQntuples)                                                                                   \
    X(PQparameterStatus)                                                                           \
    X(PQpipelineSync)                                                                              \
    X(PQport)                                                                                      \
    X(PQresultErrorField)                                                                          \
    X(PQresultErrorMessage)                                                                        \
    X(PQresultStatus)                                                                              \
    X(PQsendPrepare)                                                                               \
    X(PQsendQueryParams)                                                                           \
    X(PQsendQueryPrepared)                                                                         \
    X(PQsetnonblocking)                                                                            \
    X(PQsocket)                                                                                    \
    X(PQstatus)                                                                                    \
    X(PQtransactionStatus)

struct Libpq {
    DynamicLibrary library;
#define VANTOR_LIBPQ_POINTER(name) decltype(&::name) name = nullptr;
    VANTOR_LIBPQ_ENTRIES(VANTOR_LIBPQ_POINTER)
#undef VANTOR_LIBPQ_POINTER
};

// Raises when the library or one of its entries is missing.
std::shared_ptr<const Libpq> LoadLibpq();

// A result, cleared by the library that made it.
struct ResultFree {
    void (*clear)(PGresult*) = nullptr;
    void operator()(PGresult* r) const { clear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

Result Wrap(const Libpq& pq, PGresult* r);

struct ConnFinish {
    void (*finish)(PGconn*) = nullptr;
    void operator()(PGconn* c) const { finish(c); }
};

// A field of a failed result's error (PG_DIAG_...); empty when it has none.
std::string Field(const Libpq& pq, const PGresult* r, int field);

// An error of the backend's own, which comes with no SQLSTATE.
[[noreturn]] void Raise(const std::string& message);

} // namespace vantor::db::pg
