#include "data/QvADO.h"
#include "DbFixture.h"
#include "platform/Errors.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace vantor {
namespace {

using test::DbFixture;

const char* const kRows = R"(
INSERT INTO CMSMF VALUES ('RMB', 'Renminbi', 2), ('USD', 'US dollar', 2), ('JPY', 'Yen', 0);
INSERT INTO ADMMF VALUES ('U1', 'Alice', 'G1'), ('O''Brien', 'Pat', 'G2');
)";

struct Connected : DbFixture {
    TQvADOConnection connection;
    Connected() : DbFixture(kRows) {
        connection.SetConnectionString(Utf8ToUtf16(ConnectionText()));
        connection.SetConnected(true);
    }
};

TEST(TStrings, LinesAndWholeText) {
    int changes = 0;
    TStrings sql([&] { ++changes; });
    sql.Add(" SELECT a \r FROM T");
    sql.Add("WHERE b=1");
    EXPECT_EQ(sql.Count(), 2);
    EXPECT_EQ(sql.Text(), " SELECT a \r FROM T\r\nWHERE b=1\r\n");
    sql.SetText(sql.Text());
    EXPECT_EQ(sql.Count(), 3); // a carriage return alone also breaks the line
    EXPECT_EQ(sql[1], " FROM T");
    sql.Put(2, "WHERE b=2");
    EXPECT_EQ(sql[2], "WHERE b=2");
    EXPECT_THROW(sql[3], Exception);
    sql.Clear();
    EXPECT_EQ(sql.Count(), 0);
    EXPECT_EQ(changes, 5);
}

TEST(QvADOQuery, ParametersDerivedFromTheText) {
    TQvADOQuery q(nullptr, "qryTest");
    q.SQL().Add("SELECT ':x', [a:b] FROM T -- :c");
    q.SQL().Add("WHERE k=:K1 AND (j=:K2 OR j=:K1)");
    ASSERT_EQ(q.GetParamsCount(), 3);
    EXPECT_EQ(q.Parameters().GetItem(0).Name(), "K1");
    EXPECT_EQ(q.Parameters().GetItem(1).Name(), "K2");
    EXPECT_EQ(q.Parameters().GetItem(2).Name(), "K1");
    EXPECT_EQ(&q.ParamByName("k2"), &q.Parameters().GetItem(1));
    EXPECT_THROW(q.ParamByName("nope"), Exception);

    TParam& p = q.Parameters().GetItem(0);
    EXPECT_EQ(p.DataType(), TFieldType::ftUnknown);
    const struct {
        std::function<void()> set;
        TFieldType type;
        VarType kind;
    } bindings[] = {
        {[&] { p.SetAsString("x"); }, TFieldType::ftString, VarType::String},
        {[&] { p.SetAsInteger(7); }, TFieldType::ftInteger, VarType::Integer},
        {[&] { p.SetAsFloat(1.5); }, TFieldType::ftFloat, VarType::Double},
        {[&] { p.SetAsDateTime(45000.5); }, TFieldType::ftDateTime, VarType::Date},
    };
    for (const auto& b : bindings) {
        b.set();
        EXPECT_EQ(p.DataType(), b.type);
        EXPECT_EQ(p.Value().Type(), b.kind);
    }
    q.SQL().Clear(); // a new text derives the parameters again
    q.SQL().Add("SELECT 1");
    EXPECT_EQ(q.GetParamsCount(), 0);
}

TEST(QvADOQuery, NamesInCharacterArraysFollowTheOpenedResult) {
    Connected db;
    TQvADOQuery q(&db.connection, "qryNames");
    q.SQL().Add("SELECT MF001, MF004 FROM COMP01.dbo.CMSMF WHERE MF001 = 'RMB'");
    q.Open();
    // One array holding one name, then another: each read finds its own.
    char name[8] = "MF001";
    EXPECT_EQ(q.FieldByName(name).AsString(), "RMB");
    std::strcpy(name, "MF004");
    EXPECT_EQ(q.FieldByName(name).AsInteger(), 2);
    std::strcpy(name, "NONE");
    EXPECT_EQ(q.FindField(name), nullptr);
    EXPECT_THROW(q.FieldByName(name), Exception);
    // The same names in a result with the columns the other way round.
    q.Close();
    q.SQL().Clear();
    q.SQL().Add("SELECT MF004, MF001 FROM COMP01.dbo.CMSMF WHERE MF001 = 'RMB'");
    q.Open();
    EXPECT_EQ(q.FieldByName("MF001").AsString(), "RMB");
    EXPECT_EQ(q.FieldByName("mf004").AsInteger(), 2);
    q.Close();
    EXPECT_EQ(q.FindField("MF001"), nullptr);
}

TEST(QvADOQuery, OpenFirstNextEofAndFields) {
    Connected db;
    TQvADOQuery q(&db.connection, "qryCur");
    // A name given twice, in another case: the first column of it is found.
    q.SQL().Add(
        "SELECT MF001, MF002, MF004, NULL AS NOVALUE, MF002 AS mf001 FROM COMP01.dbo.CMSMF");
    q.SQL().Add("WHERE MF004 >= :MIN ORDER BY CMSMF.MF001");
    q.ParamByName("MIN").SetAsInteger(1);
    q.Open();
    EXPECT_TRUE(q.Active());
    EXPECT_EQ(q.RecordCount(), 2);
    std::vector<std::string> seen;
    for (q.First(); !q.Eof(); q.Next())
        seen.push_back(q.FieldByName("mf001").AsString());
    EXPECT_EQ(seen, (std::vector<std::string>{"RMB", "USD"}));
    q.First(); // runs the statement again from the start
    EXPECT_EQ(q.FieldByName("MF001").AsString(), "RMB");
    EXPECT_EQ(q.FieldByName("MF004").AsInteger(), 2);
    EXPECT_DOUBLE_EQ(q.FieldByName("MF004").AsFloat(), 2);
    EXPECT_TRUE(q.FieldByName("NOVALUE").IsNull());
    EXPECT_EQ(q.FieldByName("NOVALUE").AsString(), "");
    EXPECT_EQ(q.FieldByName("NOVALUE").AsFloat(), 0);
    EXPECT_THROW(q.FieldByName("MF002").AsFloat(), EConvertError);
    EXPECT_EQ(q.FindField("MISSING"), nullptr);
    EXPECT_THROW(q.FieldByName("MISSING"), Exception);
    EXPECT_EQ(db.connection.DataSetCount(), 1);
    EXPECT_EQ(&db.connection.DataSets(0), &q);
    q.Close();
    EXPECT_EQ(db.connection.DataSetCount(), 0);

    q.ParamByName("MIN").SetAsInteger(5);
    q.Open();
    EXPECT_TRUE(q.Eof()); // no rows: end of data at once
    EXPECT_EQ(q.RecordCount(), 0);
    EXPECT_THROW(q.FieldByName("MF001").AsString(), EDBEngineError);
    q.Close();

    // An open result goes on with the values it was opened with, whatever
    // becomes of the parameters meanwhile.
    TQvADOQuery from(&db.connection, "qryFrom");
    // No index and no sort: the condition is tested as each row is read.
    from.SQL().Add("SELECT MF001 FROM COMP01.dbo.CMSMF WHERE MF002 > :LOW");
    from.ParamByName("LOW").SetAsString(std::string(40, 'A'));
    from.Open();
    from.ParamByName("LOW").SetAsString(std::string(40, 'Z')); // in the same storage
    std::vector<std::string> after;
    for (; !from.Eof(); from.Next())
        after.push_back(from.FieldByName("MF001").AsString());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, (std::vector<std::string>{"JPY", "RMB", "USD"}));
}

TEST(QvADOQuery, DatesTravelAsIsoText) {
    Connected db;
    TQvADOQuery q(&db.connection);
    q.SQL().Add("SELECT :D AS D, '20240131' AS YMD, getdate() AS NOW");
    const TDateTime moment = EncodeDate(2024, 1, 31) + EncodeTime(13, 14, 15, 16);
    q.ParamByName("D").SetAsDateTime(moment);
    FixedClock clock(moment);
    q.Open();
    EXPECT_EQ(q.FieldByName("D").AsString(), "2024-01-31 13:14:15.016");
    EXPECT_DOUBLE_EQ(q.FieldByName("D").AsDateTime(), moment);
    EXPECT_DOUBLE_EQ(q.FieldByName("YMD").AsDateTime(), EncodeDate(2024, 1, 31));
    // A server keeps its own clock; the embedded database has the process's.
    if (!test::OnPostgres()) {
        EXPECT_DOUBLE_EQ(q.FieldByName("NOW").AsDateTime(), moment);
    }
}

TEST(QvADOQuery, ExecSQLAndTransactions) {
    Connected db;
    TQvADOQuery insert(&db.connection, "qryInsert");
    insert.SQL().Add("INSERT INTO COMP01.dbo.CMSMF (MF001, MF002, MF004) VALUES (:A, :B, :C)");
    TQvADOQuery count(&db.connection, "qryCount");
    count.SQL().Add("SELECT COUNT(*) AS N FROM COMP01..CMSMF");
    auto rows = [&] {
        count.Close();
        count.Open();
        return count.FieldByName("N").AsInteger();
    };
    auto add = [&](const char* code) {
        insert.ParamByName("A").SetAsString(code);
        insert.ParamByName("B").SetAsString("x");
        insert.ParamByName("C").SetAsInteger(2);
        insert.ExecSQL();
    };

    db.connection.StartTransaction();
    EXPECT_THROW(db.connection.StartTransaction(), EDBEngineError);
    add("EUR");
    EXPECT_EQ(insert.RowsAffected(), 1);
    EXPECT_EQ(rows(), 4);
    db.connection.Rollback();
    EXPECT_EQ(rows(), 3);

    db.connection.StartTransaction();
    add("EUR");
    db.connection.Commit();
    EXPECT_EQ(rows(), 4);
    EXPECT_THROW(db.connection.Commit(), EDBEngineError);
    EXPECT_THROW(db.connection.Rollback(), EDBEngineError);

    try {
        add("EUR");
        ADD_FAILURE() << "duplicate key accepted";
    } catch (const EDBEngineError& e) {
        EXPECT_NE(std::string(e.what()).find("Duplicate key"), std::string::npos) << e.what();
        ASSERT_EQ(e.Entries().size(), 1u);
    }

    // The texts a run reads are the parameters' values of that run, also
    // after a failed run and when a new value replaces a longer old one.
    const std::string first(100, 'y'), second(200, 'z');
    insert.ParamByName("A").SetAsString("GBP");
    insert.ParamByName("B").SetAsString(first);
    insert.ExecSQL();
    insert.ParamByName("A").SetAsString("CHF");
    insert.ParamByName("B").SetAsString(second);
    insert.ExecSQL();
    TQvADOQuery read(&db.connection, "qryRead");
    read.SQL().Add("SELECT MF001, MF002 FROM COMP01..CMSMF WHERE MF001 IN ('GBP', 'CHF') ORDER BY "
                   "MF001");
    read.Open();
    ASSERT_FALSE(read.Eof());
    EXPECT_EQ(read.Fields(0).AsString() + read.Fields(1).AsString(), "CHF" + second);
    read.Next();
    ASSERT_FALSE(read.Eof());
    EXPECT_EQ(read.Fields(0).AsString() + read.Fields(1).AsString(), "GBP" + first);

    // Row after row, each value as its run set it: a value kept, new bytes
    // of the same length in the same place, a value of another kind.
    struct Row {
        const char* code;
        Variant b, c;
        const char* text; // b as read back
    };
    const std::vector<Row> table = {
        {"Q01", "same", 2, "same"},
        {"Q02", "same", 2, "same"},
        {"Q03", "diff", 2.5, "diff"},
        {"Q04", 7, 2.5, "7"},
        {"Q05", 7, -0.0, "7"},
        {"Q06", 8, 0.0, "8"},
        {"Q07", "longer text", 3, "longer text"},
        {"Q08", "", 3, ""},
    };
    TQvADOQuery units(&db.connection, "qryUnits");
    units.SQL().Add(
        "INSERT INTO COMP01.dbo.INVUC (UC001, UC002, UC003, UC004) VALUES (:A, :B, 'X', "
        ":C)");
    auto set = [&](const char* name, const Variant& value) {
        TParam& p = units.ParamByName(name);
        if (value.IsText())
            p.SetAsString(value.ToText());
        else if (value.Type() == VarType::Double)
            p.SetAsFloat(value.ToDouble());
        else
            p.SetAsInteger(value.ToInt());
    };
    for (const Row& row : table) {
        units.ParamByName("A").SetAsString(row.code);
        set("B", row.b);
        set("C", row.c);
        units.ExecSQL();
    }
    TQvADOQuery back(&db.connection, "qryBack");
    back.SQL().Add("SELECT UC001, UC002, UC004 FROM COMP01..INVUC WHERE UC001 LIKE 'Q%' ORDER BY "
                   "UC001");
    back.Open();
    for (const Row& row : table) {
        ASSERT_FALSE(back.Eof());
        EXPECT_EQ(back.Fields(0).AsString(), row.code);
        EXPECT_EQ(back.Fields(1).AsString(), row.text) << row.code;
        EXPECT_EQ(back.Fields(2).AsFloat(), row.c.ToDouble()) << row.code;
        back.Next();
    }
    EXPECT_TRUE(back.Eof());
}

// A decimal column holds what the job's rounding gives (the fifteen-digit
// decimal of the double, half away from zero at the column's scale), on
// every engine and road: bound, or computed in the statement; and its SUM
// is the exact decimal sum.  A double's exact binary value, or its 17
// digits as an ODBC driver writes it, would round 2.00005 (2.0000499999...)
// down, and so would the shortest text of the double below it
// (2.0000499999999994, which the job's rounding takes for 2.00005).
TEST(QvADOQuery, DecimalColumnsHoldAndTotalDecimals) {
    Connected db;
    struct Row {
        double amount, price; // TH019 has four places, TH018 six
        double amountHeld, priceHeld;
    };
    const Row rows[] = {
        {2.00005, 0.4285715, 2.0001, 0.428572},  {2.0000499999999994, 0, 2.0001, 0},
        {0.00015, 3.0 / 7, 0.0002, 0.428571},    {0.1 + 0.2, 1e-7, 0.3, 0},
        {64250.000000020336, 10.2, 64250, 10.2}, {-8.00005, -0.0000005, -8.0001, -0.000001},
    };
    TQvADOQuery insert(&db.connection, "qryInsert");
    insert.SQL().Add("INSERT INTO COMP01..PURTH (TH001, TH002, TH003, TH019, TH018) VALUES "
                     "(:T, :N, :L, :A, :P)");
    db.connection.StartTransaction();
    int line = 0;
    for (const Row& row : rows) {
        insert.BindValues({"PR1", "R1", std::to_string(++line), row.amount, row.price});
        insert.ExecSQL();
    }
    // Ten lines of 0.10: as doubles they add up to 0.9999999999999999.
    for (int i = 0; i < 10; ++i) {
        insert.BindValues({"PR1", "R2", std::to_string(i), 0.1, 0.1});
        insert.ExecSQL();
    }
    TQvADOQuery update(&db.connection, "qryUpdate");
    update.SQL().Add("UPDATE COMP01..PURTH SET TH018 = TH019 * 3 WHERE TH001 = 'PR1' AND TH002 = "
                     "'R2'");
    update.ExecSQL();
    db.connection.Commit();

    TQvADOQuery read(&db.connection, "qryRead");
    read.SQL().Add("SELECT TH019, TH018 FROM COMP01..PURTH WHERE TH002 = 'R1' ORDER BY TH003");
    read.Open();
    for (const Row& row : rows) {
        ASSERT_FALSE(read.Eof());
        EXPECT_EQ(read.Fields(0).AsFloat(), row.amountHeld) << row.amount;
        EXPECT_EQ(read.Fields(1).AsFloat(), row.priceHeld) << row.price;
        read.Next();
    }
    TQvADOQuery sums(&db.connection, "qrySums");
    sums.SQL().Add("SELECT SUM(TH019) AS A, SUM(TH018) AS P, MIN(TH018) AS M FROM COMP01..PURTH "
                   "WHERE TH002 = 'R2'");
    sums.Open();
    EXPECT_EQ(sums.FieldByName("A").AsFloat(), 1.0);
    EXPECT_EQ(sums.FieldByName("P").AsFloat(), 3.0);
    EXPECT_EQ(sums.FieldByName("M").AsFloat(), 0.3); // 0.1 * 3 is 0.30000000000000004
}

// Inside a transaction a failed statement undoes only itself, as on SQL
// Server: the numbering of a run tries the next number after a duplicate.
// A deferred statement may be sent on without waiting for its answer (the
// PostgreSQL backend does): its failure fails the transaction, is raised
// by a later use of the connection, again until the rollback, and is told
// with the mark its statement got when it was sent.
TEST(QvADOQuery, FailuresInsideATransaction) {
    Connected db;
    const bool ahead = test::OnPostgres() && !test::OnPostgresOdbc();
    TQvADOQuery insert(&db.connection, "qryInsert");
    insert.SQL().Add("INSERT INTO COMP01..CMSMF (MF001, MF002, MF004) VALUES (:A, 'x', 2)");
    TQvADOQuery count(&db.connection, "qryCount");
    count.SQL().Add("SELECT COUNT(*) AS N FROM COMP01..CMSMF");
    auto rows = [&] {
        count.Close();
        count.Open();
        const int n = count.FieldByName("N").AsInteger();
        count.Close();
        return n;
    };
    auto add = [&](const char* code) {
        insert.ParamByName("A").SetAsString(code);
        insert.ExecSQL();
    };

    db.connection.StartTransaction();
    add("EUR");
    EXPECT_THROW(add("EUR"), EDBEngineError);
    add("GBP");
    db.connection.Commit();
    EXPECT_EQ(rows(), 5);

    std::uint64_t marks = 0, told = 0;
    int toldTimes = 0;
    db.connection.DeferredMark = [&] { return ++marks; };
    db.connection.OnDeferredFailure = [&](std::uint64_t mark) {
        told = mark;
        ++toldTimes;
    };
    insert.Deferred = true;
    db.connection.StartTransaction();
    add("A1");
    EXPECT_EQ(insert.RowsAffected(), ahead ? -1 : 1);
    add("A2");
    std::string failure;
    try {
        add("RMB"); // exists
        add("A4");
        db.connection.Sync();
        ADD_FAILURE() << "the duplicate went through";
    } catch (const EDBEngineError& e) {
        failure = e.what();
        EXPECT_EQ(dynamic_cast<const EDBDeferredError*>(&e) != nullptr, ahead);
    }
    EXPECT_NE(failure.find("Duplicate key"), std::string::npos) << failure;
    if (ahead) {
        EXPECT_EQ(told, 3u);
        // Every use raises it again and tells the same mark.
        EXPECT_THROW(rows(), EDBDeferredError);
        EXPECT_THROW(add("A5"), EDBDeferredError);
        EXPECT_THROW(db.connection.Commit(), EDBDeferredError);
        EXPECT_EQ(told, 3u);
        EXPECT_GE(toldTimes, 4);
    }
    db.connection.Rollback();
    EXPECT_EQ(rows(), 5);

    // Deferred rows that all went in are there after the commit.
    db.connection.StartTransaction();
    add("A1");
    add("A2");
    db.connection.Commit();
    EXPECT_EQ(rows(), 7);

    // A rollback while a failed statement's answer is still unread: the
    // rollback is not lost behind it, and the session works on.
    db.connection.StartTransaction();
    add("A8");
    try {
        add("RMB"); // exists; raises here where statements are not sent ahead
    } catch (const EDBEngineError&) {
    }
    db.connection.Rollback();
    EXPECT_FALSE(db.connection.InTransaction());
    EXPECT_EQ(rows(), 7);
    db.connection.StartTransaction();
    add("B1");
    db.connection.Commit();
    EXPECT_EQ(rows(), 8);
}

// A large result read inside a transaction while every row writes: the
// rows come in batches between the writes.
TEST(QvADOQuery, ReadingAndWritingInterleave) {
    Connected db;
    TQvADOQuery insert(&db.connection, "qryInsert");
    insert.SQL().Add("INSERT INTO COMP01..CMSMF (MF001, MF002, MF004) VALUES (:A, :B, :C)");
    insert.Deferred = true;
    const int n = 2500;
    db.connection.StartTransaction();
    // Every fifth through a second query of the same text whose number is
    // never bound: NULLs among rows that may travel together.
    TQvADOQuery noNumber(&db.connection, "qryInsertNoNumber");
    noNumber.SQL().Add(insert.SQL().Text());
    noNumber.Deferred = true;
    for (int i = 0; i < n; ++i) {
        const std::string code = "C" + std::to_string(10000 + i);
        if (i % 5) {
            insert.BindValues({code, "currency", i % 7});
            insert.ExecSQL();
        } else {
            noNumber.BindValues({code, "currency"});
            noNumber.ExecSQL();
        }
    }
    db.connection.Commit();

    TQvADOQuery read(&db.connection, "qryRead");
    read.SQL().Add("SELECT MF001, MF004 FROM COMP01..CMSMF WHERE MF001 LIKE 'C%' ORDER BY MF001");
    TQvADOQuery copy(&db.connection, "qryCopy");
    copy.SQL().Add("INSERT INTO COMP01..ADMMF (MF001, MF002, MF004) VALUES (:A, :B, 'G')");
    copy.Deferred = true;
    db.connection.StartTransaction();
    int seen = 0;
    long sum = 0;
    for (read.Open(); !read.Eof(); read.Next()) {
        ++seen;
        sum += read.FieldByName("MF004").AsInteger();
        copy.BindValues({read.FieldByName("MF001").AsString(), "copy"});
        copy.ExecSQL();
    }
    read.Close();
    db.connection.Commit();
    EXPECT_EQ(seen, n);
    long expected = 0;
    for (int i = 0; i < n; ++i)
        expected += i % 5 ? i % 7 : 0;
    EXPECT_EQ(sum, expected);
    read.SQL().SetText(
        "SELECT COUNT(*) FROM COMP01..CMSMF WHERE MF001 LIKE 'C%' AND MF004 IS NULL");
    read.Open();
    EXPECT_EQ(read.Fields(0).AsInteger(), n / 5);
    read.Close();
    read.SQL().SetText("SELECT COUNT(*) FROM COMP01..ADMMF WHERE MF002 = 'copy'");
    read.Open();
    EXPECT_EQ(read.Fields(0).AsInteger(), n);
}

// On a server, a row another session holds is waited for as long as the
// command timeout allows, then the wait is reported as a timeout.
TEST(QvADOQuery, ALockHeldElsewhereTimesOut) {
    if (!test::OnPostgres())
        GTEST_SKIP() << "the embedded engine locks the whole database (see "
                        "QvADOConnection.BusyDatabaseFailsAfterTheTimeOut)";
    DbFixture fixture(kRows);
    TQvADOConnection holder, waiter;
    holder.SetConnectionString(fixture.ConnectionText(1));
    waiter.SetConnectionString(fixture.ConnectionText(1));
    const char* lock = "SELECT MF001 FROM COMP01..CMSMF AS CMSMF WITH (UPDLOCK, ROWLOCK) WHERE "
                       "MF001 = 'RMB' ORDER BY MF001";
    TQvADOQuery a(&holder), b(&waiter), other(&waiter);
    a.SQL().SetText(lock);
    b.SQL().SetText(lock);
    other.SQL().SetText(
        "SELECT MF001 FROM COMP01..CMSMF AS CMSMF WITH (UPDLOCK) WHERE MF001 = 'USD'");
    holder.StartTransaction();
    a.Open();
    a.Close();
    waiter.StartTransaction();
    other.Open(); // another row: no wait
    EXPECT_FALSE(other.Eof());
    other.Close();
    EXPECT_THROW(b.Open(), EDBTimeout);
    // The failed wait undid only itself.
    other.Open();
    EXPECT_FALSE(other.Eof());
    other.Close();
    waiter.Rollback();
    holder.Rollback();
}

TEST(QvADOQuery, AResultOpenedOutsideATransactionKeepsItsRows) {
    // A record loop that adds to the table it reads, one transaction a row:
    // it visits the three rows it started with, and its result survives the
    // commits.
    Connected db;
    TQvADOQuery loop(&db.connection, "qryMain");
    loop.SQL().Add("SELECT MF001 FROM COMP01..CMSMF ORDER BY MF001;");
    TQvADOQuery insert(&db.connection, "qryInsert");
    insert.SQL().Add("INSERT INTO COMP01.dbo.CMSMF (MF001, MF002, MF004) VALUES (:A, 'copy', 2)");
    loop.Open();
    EXPECT_EQ(loop.RecordCount(), 3); // the text ends in ";"
    TQvADOQuery count(&db.connection, "qryCount");
    count.SQL().Add("SELECT COUNT(*) AS N FROM COMP01..CMSMF");
    std::vector<std::string> visited;
    for (loop.First(); !loop.Eof(); loop.Next()) {
        const std::string code = loop.FieldByName("MF001").AsString();
        visited.push_back(code);
        db.connection.StartTransaction();
        insert.ParamByName("A").SetAsString(code + "2");
        insert.ExecSQL();
        db.connection.Commit();
        // A result opened now, while the loop's is open, reads the commits.
        count.Close();
        count.Open();
        EXPECT_EQ(count.FieldByName("N").AsInteger(), 3 + static_cast<int>(visited.size()));
        ASSERT_LT(visited.size(), 10u) << "the loop meets its own rows";
    }
    EXPECT_EQ(visited, (std::vector<std::string>{"JPY", "RMB", "USD"}));
    loop.Close();
    loop.Open();
    EXPECT_EQ(loop.RecordCount(), 6); // opened again: a new snapshot
}

TEST(QvADOQuery, AQueryOpenedAheadGivesItsOwnAnswerToTheNextOpen) {
    // Where the server takes statements ahead, the answer of a query sent
    // ahead is the next Open's with the same parameters, as the rows stood
    // when it was sent; anything else asks again.  Everywhere, an Open
    // sees what it would have seen without it.
    Connected db;
    const bool ahead = test::OnPostgres() && !test::OnPostgresOdbc();
    TQvADOQuery q(&db.connection, "qryCodes");
    q.SQL().Add("SELECT MF001 FROM COMP01..CMSMF WHERE MF004 = :D ORDER BY MF001");
    TQvADOQuery other(&db.connection, "qryOther");
    other.SQL().Add("SELECT MF002 FROM COMP01..CMSMF WHERE MF001 = :C");
    TQvADOQuery insert(&db.connection, "qryInsert");
    insert.SQL().Add("INSERT INTO COMP01..CMSMF (MF001, MF002, MF004) VALUES (:A, 'x', :D)");
    auto codes = [](TQvADOQuery& query, const std::vector<Variant>& values) {
        query.BindValues(values);
        query.Open();
        std::string text;
        for (; !query.Eof(); query.Next())
            text += query.Fields(0).AsString() + " ";
        query.Close();
        return text;
    };
    auto add = [&](const char* code, int decimals) {
        insert.BindValues({std::string(code), decimals});
        insert.ExecSQL();
    };

    // Taken by the next Open, also when another query ran between (whose
    // answer comes after it and is its own).
    const struct {
        int aheadWith, openWith;
        const char* between;
        const char* rows;
    } cases[] = {
        {2, 2, nullptr, "RMB USD "},
        {2, 2, "RMB", "RMB USD "},
        {0, 2, nullptr, "RMB USD "}, // other parameters: asked again
        {2, 0, "JPY", "JPY "},
    };
    for (const auto& c : cases) {
        q.BindValues({c.aheadWith});
        q.OpenAhead();
        if (c.between) {
            const std::string name = c.between == std::string("RMB") ? "Renminbi " : "Yen ";
            EXPECT_EQ(codes(other, {std::string(c.between)}), name);
        }
        EXPECT_EQ(codes(q, {c.openWith}), c.rows) << c.aheadWith << " " << c.openWith;
    }

    // Sent ahead, then a transaction begins: the Open inside it sees the
    // transaction's own rows, not the answer sent before.
    q.BindValues({2});
    q.OpenAhead();
    db.connection.StartTransaction();
    add("EUR", 2);
    EXPECT_EQ(codes(q, {2}), "EUR RMB USD ");
    db.connection.Rollback();

    // A query sent ahead and then closed unread leaves nothing behind for
    // the statements after it.
    q.BindValues({2});
    q.OpenAhead();
    q.Close();
    q.SQL().Clear();
    q.SQL().Add("SELECT MF001 FROM COMP01..CMSMF WHERE MF004 = :D ORDER BY MF001");
    EXPECT_EQ(codes(other, {std::string("USD")}), "US dollar ");
    EXPECT_EQ(codes(q, {0}), "JPY ");

    if (!ahead)
        return;
    // The answer is the rows as they stood when it was sent: a row
    // committed after the server answered (the query between is answered
    // after it) is not in it; the next Open asks again and sees it.
    q.BindValues({2});
    q.OpenAhead();
    EXPECT_EQ(codes(other, {std::string("RMB")}), "Renminbi ");
    db.connection.StartTransaction();
    add("EUR", 2);
    db.connection.Commit();
    EXPECT_EQ(codes(q, {2}), "RMB USD ");
    EXPECT_EQ(codes(q, {2}), "EUR RMB USD ");

    // Its failure is its own, raised by the Open as a statement's, and the
    // session goes on.
    TQvADOQuery quotient(&db.connection, "qryQuotient");
    quotient.SQL().Add("SELECT 10 / CAST(:D AS INTEGER) AS Q");
    quotient.BindValues({0});
    quotient.OpenAhead();
    EXPECT_EQ(codes(other, {std::string("JPY")}), "Yen ");
    try {
        quotient.Open();
        ADD_FAILURE() << "a division by zero went through";
    } catch (const EDBDeferredError&) {
        ADD_FAILURE() << "raised as a transaction's failure";
    } catch (const EDBEngineError& e) {
        EXPECT_NE(std::string(e.what()).find("division by zero"), std::string::npos) << e.what();
    }
    EXPECT_EQ(codes(quotient, {5}), "2 ");
}

TEST(QvADOQuery, AnOutcomeReadLaterIsTheStatementsOwn) {
    // Inside a transaction a statement may leave its outcome to be read
    // later, where the server takes statements ahead: a failure is then
    // raised by AwaitOutcome, as the statement's own, the statement undone
    // alone and the transaction going on; a statement used before that
    // reads it first and keeps it.  Elsewhere ExecSQL raises at once.
    Connected db;
    const bool later = test::OnPostgres() && !test::OnPostgresOdbc();
    TQvADOQuery insert(&db.connection, "qryInsert");
    insert.SQL().Add("INSERT INTO COMP01..CMSMF (MF001, MF002, MF004) VALUES (:A, 'x', 2)");
    insert.AnswerLater = true;
    TQvADOQuery count(&db.connection, "qryCount");
    count.SQL().Add("SELECT COUNT(*) AS N FROM COMP01..CMSMF");
    auto rows = [&] {
        count.Close();
        count.Open();
        const int n = count.FieldByName("N").AsInteger();
        count.Close();
        return n;
    };
    // Whether the insert was refused, and where: at once, or when its
    // outcome was read (after the count, when between says so).
    struct Seen {
        bool refused = false, atOnce = false;
        int between = -1;
    };
    auto add = [&](const char* code, bool countBetween) {
        Seen seen;
        insert.BindValues({std::string(code)});
        try {
            insert.ExecSQL();
        } catch (const EDBDeferredError&) {
            throw;
        } catch (const EDBEngineError&) {
            seen.refused = seen.atOnce = true;
            return seen;
        }
        if (countBetween)
            seen.between = rows();
        try {
            insert.AwaitOutcome();
            EXPECT_EQ(insert.RowsAffected(), 1);
        } catch (const EDBDeferredError&) {
            throw;
        } catch (const EDBEngineError& e) {
            EXPECT_NE(std::string(e.what()).find("Duplicate key"), std::string::npos) << e.what();
            seen.refused = true;
        }
        return seen;
    };

    db.connection.StartTransaction();
    const struct {
        const char* code;
        bool countBetween;
        bool refused;
        int rowsAfter;
    } cases[] = {
        {"EUR", false, false, 4},
        {"RMB", false, true, 4}, // exists
        {"GBP", true, false, 5},
        {"USD", true, true, 5}, // exists; the count between is answered all the same
        {"CHF", true, false, 6},
    };
    for (const auto& c : cases) {
        const Seen seen = add(c.code, c.countBetween);
        EXPECT_EQ(seen.refused, c.refused) << c.code;
        if (c.refused) {
            EXPECT_EQ(seen.atOnce, !later) << c.code;
        }
        if (c.countBetween && !seen.atOnce) {
            EXPECT_EQ(seen.between, c.rowsAfter) << c.code;
        }
        EXPECT_EQ(rows(), c.rowsAfter) << c.code;
    }
    db.connection.Commit();
    EXPECT_EQ(rows(), 6);

    // An outcome never read that was a failure is not committed over.
    db.connection.StartTransaction();
    insert.BindValues({std::string("JPY")}); // exists
    bool refusedAtOnce = false;
    try {
        insert.ExecSQL();
    } catch (const EDBEngineError&) {
        refusedAtOnce = true;
    }
    EXPECT_EQ(refusedAtOnce, !later);
    if (!refusedAtOnce) {
        EXPECT_THROW(db.connection.Commit(), Exception);
    }
    db.connection.Rollback();
    EXPECT_EQ(rows(), 6);
}

TEST(QvADOQuery, AResultOutsideATransactionIsReadFromASnapshotNotHeld) {
    // A cursor held over commits has the server write the whole result
    // aside before its first row; a read-only snapshot transaction kept
    // while the result is open reads it as it goes, and ends with it.
    if (!test::OnPostgres() || test::OnPostgresOdbc())
        GTEST_SKIP() << "the native PostgreSQL backend's way of reading";
    Connected db;
    TQvADOConnection watcher;
    watcher.SetConnectionString(Utf8ToUtf16(db.ConnectionText()));
    TQvADOQuery reading(&watcher, "qryWatch");
    reading.SQL().Add("SELECT COUNT(*) AS N FROM pg_stat_activity WHERE state = 'idle in "
                      "transaction' AND datname = current_database()");
    auto readers = [&] {
        reading.Close();
        reading.Open();
        return reading.FieldByName("N").AsInteger();
    };
    // A snapshot's end is sent without waiting for its answer: the server
    // has it at once, but may take a moment to get to it.
    auto readersOnceSettled = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int n = readers();
        while (n != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            n = readers();
        }
        return n;
    };
    // More rows than one batch, so that the result stays open.
    TQvADOQuery fill(&db.connection, "qryFill");
    fill.SQL().Add("INSERT INTO COMP01.dbo.CMSMF (MF001, MF002, MF004) SELECT 'C' || n, 'copy', 2 "
                   "FROM generate_series(1, 2500) AS n");
    db.connection.StartTransaction();
    fill.ExecSQL();
    db.connection.Commit();
    TQvADOQuery loop(&db.connection, "qryMain");
    loop.SQL().Add("SELECT MF001 FROM COMP01..CMSMF ORDER BY MF001");
    loop.Open();
    EXPECT_EQ(readers(), 1);
    int rows = 0;
    for (; !loop.Eof(); loop.Next())
        ++rows;
    EXPECT_EQ(rows, 2503);
    EXPECT_EQ(readersOnceSettled(), 0); // read to its end: the snapshot ends with it
    loop.Close();
    loop.Open();
    EXPECT_EQ(readers(), 1);
    loop.Close();
    EXPECT_EQ(readersOnceSettled(), 0);
    // A statement that fails ends its snapshot; the next one reads.
    TQvADOQuery bad(&db.connection, "qryBad");
    bad.SQL().Add("SELECT NOSUCH FROM COMP01..CMSMF");
    EXPECT_THROW(bad.Open(), EDBEngineError);
    EXPECT_EQ(readersOnceSettled(), 0);
    loop.Open();
    EXPECT_EQ(loop.RecordCount(), 2503);
    loop.Close();
}

TEST(QvADOQuery, PreparedStatementsAreReused) {
    Connected db;
    TQvADOQuery q(&db.connection);
    q.SQL().Add("SELECT MF004 FROM COMP01.dbo.CMSMF WHERE MF001=:C");
    q.Prepare();
    EXPECT_TRUE(q.Prepared());
    q.Prepare(); // idempotent
    EXPECT_TRUE(q.Prepared());
    q.UnPrepare();
    EXPECT_FALSE(q.Prepared());
    q.UnPrepare();
    for (const char* code : {"RMB", "JPY", "RMB"}) {
        q.Close();
        q.UnPrepare(); // the framework's pattern: the engine statement stays pooled
        q.ParamByName("C").SetAsString(code);
        q.Open();
        EXPECT_EQ(q.FieldByName("MF004").AsInteger(), std::string(code) == "JPY" ? 0 : 2);
    }
}

TEST(QvADOConnection, ErrorPaths) {
    DbFixture fixture;
    // The journal cannot be switched to WAL: the file opens, then fails (and
    // its handle must be closed, which the leak checker of CI sees).
    test::WriteFile(fixture.dir / "wal/NOWAL.db", "");
    db::RunSqliteScript(fixture.dir / "wal/NOWAL.db", "CREATE TABLE T (A);");
    std::filesystem::remove(fixture.dir / "wal/NOWAL.db-wal");
    std::filesystem::create_directories(fixture.dir / "wal/NOWAL.db-wal");
    const struct {
        std::string text;
        const char* says;
    } cases[] = {
        {"", "no connection text"},
        {"Provider=SQLOLEDB.1;Initial Catalog=VANTOR", "no Data Source"},
        {"Initial Catalog=VANTOR;Data Source=" + fixture.dir / "missing", "does not exist"},
        {"Initial Catalog=NOPE;Data Source=" + fixture.folder, "NOPE.db\" does not exist"},
        {"Initial Catalog=../x;Data Source=" + fixture.folder, "not a plain database name"},
        {"Initial Catalog=VANTOR;Data Source=SRV1",
         "Cannot connect to the ODBC data source \"SRV1\": Data source name not found"},
        {"Initial Catalog=NOWAL;Data Source=" + fixture.dir / "wal", "unable to open"},
    };
    for (const auto& c : cases) {
        TQvADOConnection connection;
        connection.SetConnectionString(c.text);
        try {
            connection.Session();
            ADD_FAILURE() << "connected with " << c.text;
        } catch (const EDBEngineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        EXPECT_FALSE(connection.Connected());
    }

    TQvADOConnection connection;
    connection.SetConnectionString(fixture.ConnectionText());
    TQvADOQuery q(&connection, "qryBad");
    const struct {
        const char* sql;
        const char* says;
    } statements[] = {
        {"SELECT * FROM NOCOMP.dbo.T", "Company database \"NOCOMP\" does not exist"},
        {"SELECT * FROM COMP01.dbo.NOTABLE", "no such table"},
        {"SELECT TOP 5 PERCENT * FROM QVRMC", "TOP n PERCENT"},
        {"SELECT 1; SELECT 2", "one statement"},
        {"   ", "no statement text"},
    };
    for (const auto& s : statements) {
        q.SQL().SetText(s.sql);
        try {
            q.Open();
            ADD_FAILURE() << "opened " << s.sql;
        } catch (const EDBEngineError& e) {
            EXPECT_NE(std::string(e.what()).find(s.says), std::string::npos) << e.what();
        }
    }
    q.SQL().SetText("DELETE FROM QVRMC");
    EXPECT_THROW(q.Open(), EDBEngineError); // returns no result set
    EXPECT_FALSE(q.Active());
}

TEST(QvADOConnection, BusyDatabaseFailsAfterTheTimeOut) {
    DbFixture fixture;
    TQvADOConnection writer, other;
    writer.SetConnectionString(fixture.ConnectionText(1));
    other.SetConnectionString(fixture.ConnectionText(1));
    TQvADOQuery a(&writer), b(&other), read(&other);
    a.SQL().SetText("INSERT INTO QVRMC VALUES ('X', 'Y', 'Z1')");
    b.SQL().SetText("INSERT INTO QVRMC VALUES ('X', 'Y', 'Z2')");
    read.SQL().SetText("SELECT COUNT(*) AS N FROM QVRMC");
    writer.StartTransaction();
    a.ExecSQL();
    read.Open(); // readers see the last committed state
    EXPECT_EQ(read.FieldByName("N").AsInteger(), 0);
    read.Close();
    try {
        b.ExecSQL();
        ADD_FAILURE() << "second writer was not stopped";
    } catch (const EDBEngineError& e) {
        EXPECT_NE(std::string(e.what()).find("busy"), std::string::npos) << e.what();
    }
    writer.Commit();
    b.ExecSQL();
    read.Open();
    EXPECT_EQ(read.FieldByName("N").AsInteger(), 2);
}

TEST(QvADOConnection, DisconnectClosesQueries) {
    Connected db;
    TQvADOQuery q(&db.connection);
    q.SQL().SetText("SELECT * FROM COMP01.dbo.CMSMF");
    q.Open();
    db.connection.StartTransaction();
    db.connection.SetConnected(false);
    EXPECT_FALSE(q.Active());
    EXPECT_FALSE(q.Prepared());
    EXPECT_FALSE(db.connection.InTransaction());
    q.Open(); // connects again with the same text
    EXPECT_TRUE(db.connection.Connected());
    {
        TQvADOConnection shortLived;
        shortLived.SetConnectionString(db.ConnectionText());
        TQvADOQuery orphan(&shortLived);
        orphan.SQL().SetText("SELECT 1 AS ONE");
        orphan.Open();
        orphan.SetConnection(&db.connection); // moves and closes
        EXPECT_FALSE(orphan.Active());
    }
}

} // namespace
} // namespace vantor
