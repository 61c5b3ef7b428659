#include "Transaction.h"

#include "platform/Errors.h"

namespace vantor {

TTransaction::TTransaction(TQvADOConnection& connection) : connection_(connection) {
    connection_.StartTransaction();
    open_ = true;
}

TTransaction::~TTransaction() {
    if (!open_ || !connection_.InTransaction())
        return;
    try {
        connection_.Rollback();
    } catch (const std::exception&) {
    }
}

void TTransaction::Commit() {
    if (ended_)
        throw Exception("The transaction has ended already: it cannot be committed again");
    ended_ = true;
    open_ = false;
    try {
        connection_.Commit();
    } catch (...) {
        // A commit the server refused (a statement sent ahead failed) can
        // only be rolled back: until it is, the session refuses the next use.
        if (connection_.InTransaction())
            IgnoreErrors([&] { connection_.Rollback(); });
        throw;
    }
}

void TTransaction::Rollback() {
    if (ended_)
        throw Exception("The transaction has ended already");
    ended_ = true;
    open_ = false;
    connection_.Rollback();
}

} // namespace vantor
