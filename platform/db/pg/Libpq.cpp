#include "Libpq.h"

#include "platform/Errors.h"

namespace vantor::db::pg {

std::shared_ptr<const Libpq> LoadLibpq() {
    auto pq = std::make_shared<Libpq>();
    // Results may outlive the last session: the code stays mapped.
    pq->library = DynamicLibrary("libpq.so.5", DynamicLibrary::Residency::StayLoaded);
    if (!pq->library.IsLoaded())
        throw EDBEngineError("The PostgreSQL client library libpq.so.5 cannot be loaded (package "
                             "libpq5): " +
                                 pq->library.Error(),
                             {{-1, pq->library.Error()}});
#define VANTOR_LIBPQ_LOOKUP(name)                                                                  \
    pq->name = reinterpret_cast<decltype(&::name)>(pq->library.Symbol(#name));                     \
    if (!pq->name)                                                                                 \
        throw EDBEngineError("libpq.so.5 lacks " #name " (libpq 14 or later is needed)",           \
                             {{-1, "libpq.so.5 lacks " #name}});
    VANTOR_LIBPQ_ENTRIES(VANTOR_LIBPQ_LOOKUP)
#undef VANTOR_LIBPQ_LOOKUP
    return pq;
}

Result Wrap(const Libpq& pq, PGresult* r) {
    return Result(r, ResultFree{pq.PQclear});
}

std::string Field(const Libpq& pq, const PGresult* r, int field) {
    const char* value = pq.PQresultErrorField(r, field);
    return value ? value : "";
}

void Raise(const std::string& message) {
    throw EDBEngineError(message, {{-1, message}});
}

} // namespace vantor::db::pg
