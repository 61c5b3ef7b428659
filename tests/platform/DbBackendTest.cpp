#include "platform/db/DbBackend.h"

#include <gtest/gtest.h>

namespace vantor::db {
namespace {

TEST(DbBackend, TheDataSourceChoosesTheBackend) {
    const struct {
        const char* source;
        bool postgres;
    } cases[] = {
        {"postgresql:///erp?host=/run/postgresql", true},
        {"postgres://vantor@db.example/erp", true},
        {"host=/run/postgresql port=5432 dbname=erp", true},
        {"dbname=erp", true},
        {" service=erp", true},
        // A set of servers: several hosts, and what the session asks of them.
        {"host=db1,db2,db3 port=5432,5433,5432 dbname=erp", true},
        {"target_session_attrs=read-write host=db1,db2 dbname=erp", true},
        {"postgres://vantor@db1:5432,db2:5433/erp?target_session_attrs=read-write", true},
        {"ERPDSN", false}, // an ODBC data source name
        {"Driver={PostgreSQL Unicode};Servername=db;Database=erp", false}, // an ODBC driver text
        {"Server=db;Database=erp", false},
        {"/srv/vantor/data", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPostgresDataSource(c.source), c.postgres) << c.source;
}

TEST(DbBackend, EngineMessagesReadAlikeOnEveryBackend) {
    // The severity word goes, and line breaks and runs of blanks shrink to one space.
    EXPECT_EQ(OneLineMessage("ERROR:  duplicate key value\nDETAIL:  Key (a)=(1) already exists.\n"),
              "duplicate key value DETAIL: Key (a)=(1) already exists.");
    // The SQLSTATE shapes the text: 23505 gets a prefix, 42P01 gets the trimmed statement in
    // brackets, and 22001 stays as it is.
    EXPECT_EQ(EngineMessage("dup (SQLSTATE 23505)", "23505", "INSERT INTO T VALUES (1)"),
              "Duplicate key: dup (SQLSTATE 23505)");
    EXPECT_EQ(EngineMessage("no such table (SQLSTATE 42P01)", "42P01", " SELECT * FROM T "),
              "no such table (SQLSTATE 42P01) [SELECT * FROM T]");
    EXPECT_EQ(EngineMessage("value too long (SQLSTATE 22001)", "22001", "INSERT"),
              "value too long (SQLSTATE 22001)");
    // A wait for a lock or a statement past its time is a timeout, whoever
    // reports it.
    for (const char* state : {"55P03", "HYT00"})
        EXPECT_THROW(RaiseEngineError("waited", state, {}), EDBTimeout) << state;
    // PostgreSQL reports 57014 for timeouts and user cancels alike, so only the message text tells
    // them apart.
    EXPECT_THROW(RaiseEngineError("canceling statement due to statement timeout", "57014", {}),
                 EDBTimeout);
    // HY000 is a general error; here the native number 1222 marks the timeout.
    EXPECT_THROW(RaiseEngineError("Lock request time out period exceeded", "HY000", {{1222, ""}}),
                 EDBTimeout);
    try {
        RaiseEngineError("canceling statement due to user request", "57014", {});
    } catch (const EDBTimeout&) {
        ADD_FAILURE() << "a cancelled statement is no timeout";
    } catch (const EDBEngineError& e) {
        EXPECT_STREQ(e.what(), "canceling statement due to user request");
    }
}

} // namespace
} // namespace vantor::db
