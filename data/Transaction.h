// A transaction that ends with its scope: begun by the guard, rolled back
// when it goes out of scope uncommitted (an error on the way out, an early
// return), committed at most once.
#pragma once

#include "QvADO.h"

namespace vantor {

class TTransaction {
public:
    // Begins a transaction on connection; raises as StartTransaction does.
    explicit TTransaction(TQvADOConnection& connection);
    // Rolls back what is still open, saying nothing of a rollback that
    // fails: the session is then gone, and the server ends the
    // transaction with it.
    ~TTransaction();
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

    // Commits; raises as the connection's commit does (the transaction is
    // over either way: a refused commit is rolled back).  A second commit, or one after Rollback, raises
    // Exception and changes nothing.
    void Commit();
    void Rollback();
    // Begun and neither committed nor rolled back yet.
    bool Open() const { return open_; }

private:
    TQvADOConnection& connection_;
    bool open_ = false;
    bool ended_ = false;
};

} // namespace vantor
