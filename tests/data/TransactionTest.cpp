// The transaction guard: committed work stays, an uncommitted scope rolls
// back however it is left, and a transaction commits at most once.
#include "data/Transaction.h"

#include "TestSupport.h"
#include "platform/Errors.h"
#include "platform/db/DbBackend.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

int Count(TQvADOConnection& connection) {
    TQvADOQuery q(&connection);
    q.SQL().SetText("SELECT COUNT(*) FROM T");
    q.Open();
    return q.Fields(0).AsInteger();
}

void Insert(TQvADOConnection& connection, int value) {
    TQvADOQuery q(&connection);
    q.SQL().SetText("INSERT INTO T (V) VALUES (:V)");
    q.BindValues({value});
    q.ExecSQL();
}

TEST(Transaction, CommitRollbackAndASecondCommit) {
    test::TempDir dir;
    db::RunSqliteScript(dir / "D.db", "CREATE TABLE T (V INTEGER);\n");
    TQvADOConnection connection;
    connection.SetConnectionString("Initial Catalog=D;Data Source=" + dir.Path());
    {
        TTransaction committed(connection);
        Insert(connection, 1);
        committed.Commit();
        EXPECT_FALSE(committed.Open());
        EXPECT_THROW(committed.Commit(), Exception);
        EXPECT_THROW(committed.Rollback(), Exception);
    }
    EXPECT_EQ(Count(connection), 1);
    {
        TTransaction left(connection);
        Insert(connection, 2);
    } // left uncommitted
    EXPECT_FALSE(connection.InTransaction());
    EXPECT_EQ(Count(connection), 1);
    try {
        TTransaction failed(connection);
        Insert(connection, 3);
        throw std::runtime_error("a step failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(Count(connection), 1);
    {
        TTransaction undone(connection);
        Insert(connection, 4);
        undone.Rollback();
        EXPECT_THROW(undone.Commit(), Exception);
    }
    EXPECT_EQ(Count(connection), 1);
}

} // namespace
} // namespace vantor
