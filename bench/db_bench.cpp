// Data-access benchmark.
//
// 1. Inserts 100,000 receipt lines through a PURTH-shaped INSERT of 80
//    parameters (with the record stamp, as the job runs it) in one
//    transaction through TQvADOQuery, binding and executing each row the way
//    the framework does (close, unprepare, bind, execute), and the same rows
//    through the raw SQLite API with one prepared statement.  Prints both
//    rates and their ratio (target: at most 1.5).
// 2. Times the header totals UPDATE of one receipt, inside a transaction as
//    the job runs it, with 1,000 and with 100,000 lines in PURTH (target:
//    flat, the update reads only its own receipt's lines).
//
// With --postgresql both run on a throwaway local PostgreSQL server through
// the ODBC backend; the reference of 1. is then the same rows written by one
// set-based INSERT ... SELECT on the server, checked equal to the rows the
// framework wrote.  The same rows also go through the ODBC API alone, one
// row and 20 rows per execute: the floor under a statement per row.
#include "BenchSupport.h"
#include "PgBench.h"
#include "data/QvADO.h"
#include "platform/Errors.h"
#include "platform/db/DbBackend.h"
#include "platform/db/SqlTranslator.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace vantor;
using Clock = std::chrono::steady_clock;

namespace {

using bench::Folder;
using bench::ReadText;

// The server database of a PostgreSQL run (one per folder), else nothing.
std::map<std::string, std::unique_ptr<test::PgDatabase>> servers;
// Set only by main for a --postgresql run, and it must be set before the first MakeDatabases: the
// code below asks whether it holds a server to choose between PostgreSQL and SQLite.
std::optional<PgServer> server;

// Builds the framework's connection string for the databases of one benchmark folder. In a
// PostgreSQL run the folder path is just the key into servers, so MakeDatabases must have run for
// it first; otherwise at() throws. In a SQLite run the path itself is the data source.
std::string Connection(const std::string& folder) {
    if (server)
        return "Initial Catalog=VANTOR;User ID=postgres;Data Source=" + servers.at(folder)->Dsn() +
               ";Extended Properties=\"Command Timeout=600\"";
    return "Initial Catalog=VANTOR;Data Source=" + folder +
           ";Extended Properties=\"Command Timeout=30\"";
}

// Closes the column list that InsertText opens and starts the VALUES list, so the five stamp
// columns follow the 80 parameters. InsertText appends their literal values in this same order.
const char* kStamp = ",COMPANY,CREATOR,USR_GROUP,CREATE_DATE,FLAG) VALUES(";

// Parameters are named after their columns, :TH001 to :TH080, and appear in column order, so the
// parameter at index i belongs to column i + 1. InsertThroughQuery and InsertRaw both bind by
// position and rely on that.
std::string InsertText() {
    std::string columns, params;
    for (int i = 1; i <= 80; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "TH%03d", i);
        columns += std::string(i > 1 ? "," : "") + name + (i % 10 == 0 ? "\r\n" : "");
        // The line break after every tenth name only spreads the text over several lines; it comes
        // after the comma-separated item, so the list stays valid SQL.
        params += std::string(i > 1 ? "," : "") + ":" + name + (i % 10 == 0 ? "\r\n" : "");
    }
    return "INSERT INTO COMP01.dbo.PURTH (" + columns + kStamp + params +
           ",'C1','U1','G1','20240315093012345',1)";
}

// Tells whether a column, counted from 1, gets a number rather than text. Callers that loop from 0
// pass i + 1. Each insert path asks this same function, which keeps their rows equal; the columns
// summed by kTotals and CheckSameRows are all in the list.
bool IsNumber(int column) {
    static const int numbers[] = {7,  15, 16, 17, 18, 19, 20, 24, 34, 45, 46, 47, 48, 49, 50,
                                  51, 52, 54, 55, 58, 59, 60, 61, 62, 68, 69, 71, 77, 78, 79};
    for (int n : numbers)
        if (n == column)
            return true;
    return false;
}

// The receipt key of row r: 10 lines per receipt.
std::string Receipt(int r) {
    // Integer division groups the rows: rows 0 to 9 give R0000000, and row 12345 gives R0001234.
    // The zero padding makes text order the same as number order, which the MAX in CheckSameRows
    // uses.
    char doc[16];
    std::snprintf(doc, sizeof doc, "R%07d", r / 10);
    return doc;
}

std::string Line(int r) {
    char line[16];
    std::snprintf(line, sizeof line, "%04d", r % 10 + 1);
    return line;
}

void MakeDatabases(const std::string& folder) {
    const std::string own = ReadText(VANTOR_SOURCE_DIR "/schema/connection.sql");
    // The CMSMA row is needed by the totals update, which inner joins that table: with no row
    // there, the join would be empty and no header would be updated.
    const std::string company = ReadText(VANTOR_SOURCE_DIR "/schema/company.sql") +
                                "INSERT INTO CMSMA VALUES ('C1','2','N');";
    if (server) {
        // Each database keeps its own ODBC configuration folder.
        static std::vector<std::unique_ptr<test::TempDir>> odbcFolders;
        // The list is static so that the folders outlive this call, and it holds pointers so that
        // the reference given to each PgDatabase stays good when the vector grows.
        odbcFolders.push_back(std::make_unique<test::TempDir>());
        // Registers the databases under the folder path, where Connection, InsertSetBased and
        // InsertOdbcAlone look them up.
        auto& pg = servers[folder] = std::make_unique<test::PgDatabase>(*odbcFolders.back());
        pg->RunScript("VANTOR", db::PostgresDdl(own));
        pg->RunScript("COMP01", db::PostgresDdl(company));
        return;
    }
    db::RunSqliteScript(folder + "/VANTOR.db", own);
    db::RunSqliteScript(folder + "/COMP01.db", company);
}

// The rows of InsertThroughQuery written by one statement on the server.
double InsertSetBased(const std::string& folder, int rows) {
    std::string columns, values;
    for (int i = 1; i <= 80; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "TH%03d", i);
        columns += std::string(i > 1 ? "," : "") + name;
        // The same values as in InsertThroughQuery, written as SQL over r. Columns count from 1
        // here and from 0 there, hence i - 1: for row 3, column 7 gets 3 * 0.5 + 6 = 7.5 and
        // column 4 gets 'T3' on both sides.
        const std::string value = i == 1        ? "'PR1'"
                                  : i == 2      ? "'R' || lpad((r / 10)::text, 7, '0')"
                                  : i == 3      ? "lpad((r % 10 + 1)::text, 4, '0')"
                                  : IsNumber(i) ? "r * 0.5 + " + std::to_string(i - 1)
                                                : "'T" + std::to_string(i - 1) + "'";
        values += std::string(i > 1 ? "," : "") + value;
    }
    auto start = Clock::now();
    // generate_series includes both ends, so 0 to rows - 1 yields exactly rows rows. The clock
    // covers the whole script call, with BEGIN and COMMIT.
    db::RunOdbcScript(db::ConnectionSettings::Parse("Data Source=" + servers.at(folder)->Dsn() +
                                                    ";User ID=postgres"),
                      "BEGIN; INSERT INTO COMP01.PURTH (" + columns +
                          ",COMPANY,CREATOR,USR_GROUP,CREATE_DATE,FLAG) SELECT " + values +
                          ",'C1','U1','G1','20240315093012345',1 FROM generate_series(0, " +
                          std::to_string(rows - 1) + ") AS n(r); COMMIT;");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The rows of InsertThroughQuery through the ODBC API alone, with the
// backend's connection options: one prepared INSERT, `perExecute` rows bound
// from arrays and sent per SQLExecute.  What the driver and the server cost
// for these rows without any framework.
double InsertOdbcAlone(const std::string& folder, int rows, int perExecute) {
    using Handle = std::unique_ptr<void, void (*)(void*)>;
    // Picks the deleter for a handle type. The unary plus turns each lambda into a plain function
    // pointer, giving the branches one common type. A connection must be disconnected before its
    // handle may be freed.
    auto freer = [](SQLSMALLINT type) {
        return type == SQL_HANDLE_ENV   ? +[](void* h) { SQLFreeHandle(SQL_HANDLE_ENV, h); }
               : type == SQL_HANDLE_DBC ? +[](void* h) {
                     SQLDisconnect(h);
                     SQLFreeHandle(SQL_HANDLE_DBC, h);
                 }
                                        : +[](void* h) { SQLFreeHandle(SQL_HANDLE_STMT, h); };
    };
    // Wraps the new handle at once, so an exception later on still frees it. The handles are
    // declared as environment, connection, statement and are destroyed in reverse, which is the
    // order ODBC needs: a child goes before its parent.
    auto allocate = [&](SQLSMALLINT type, void* parent) {
        SQLHANDLE h = nullptr;
        if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &h)))
            throw std::runtime_error("ODBC: cannot allocate a handle");
        return Handle(h, freer(type));
    };
    // Success with information also counts as success. On failure only the first diagnostic record
    // is read, from the handle the failed call worked on, so the caller must pass that handle with
    // its matching type.
    auto check = [](SQLRETURN rc, SQLSMALLINT type, void* h, const char* what) {
        if (SQL_SUCCEEDED(rc))
            return;
        SQLCHAR state[6] = {}, message[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLGetDiagRec(type, h, 1, state, &native, message, sizeof message, &length);
        throw std::runtime_error(std::string("ODBC ") + what + ": " +
                                 reinterpret_cast<char*>(message));
    };
    Handle env = allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    // ODBC wants the version declared before a connection handle is allocated from the
    // environment.
    SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    Handle dbc = allocate(SQL_HANDLE_DBC, env.get());
    const std::string text = "DSN=" + servers.at(folder)->Dsn() +
                             ";UID=postgres;UseDeclareFetch=1;Fetch=1000;Protocol=7.4-2;";
    check(SQLDriverConnect(dbc.get(), nullptr,
                           reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
                           nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc.get(), "connect");
    Handle stmt = allocate(SQL_HANDLE_STMT, dbc.get());
    std::string columns, marks;
    for (int i = 1; i <= 80; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "TH%03d", i);
        columns += std::string(i > 1 ? "," : "") + name;
        marks += i > 1 ? ",?" : "?";
    }
    const std::string insert = "INSERT INTO COMP01.PURTH (" + columns +
                               ",COMPANY,CREATOR,USR_GROUP,CREATE_DATE,FLAG) VALUES (" + marks +
                               ",'C1','U1','G1','20240315093012345',1)";
    check(SQLPrepare(stmt.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(insert.c_str())),
                     SQL_NTS),
          SQL_HANDLE_STMT, stmt.get(), "prepare");
    // Column-wise arrays of the values, made before the clock starts.
    constexpr int kWidth = 16;
    // Each column fills just one of the two arrays, chosen by IsNumber; its entry in the other
    // stays empty. They hold all rows, and are not resized after this setup, so the pointers bound
    // below remain good.
    std::vector<std::vector<char>> texts(80);
    std::vector<std::vector<double>> numbers(80);
    // One length indicator per row, shared by all text columns, since each value is simply
    // null-terminated.
    std::vector<SQLLEN> nts(static_cast<std::size_t>(rows), SQL_NTS);
    for (int i = 0; i < 80; ++i) {
        if (IsNumber(i + 1)) {
            for (int r = 0; r < rows; ++r)
                numbers[i].push_back(r * 0.5 + i);
            continue;
        }
        // Every text gets a fixed slot of kWidth bytes filled with zeros. The copy below takes at
        // most kWidth - 1 characters and writes no terminator itself, so the last zero is what
        // ends the string.
        texts[i].assign(static_cast<std::size_t>(rows) * kWidth, '\0');
        for (int r = 0; r < rows; ++r) {
            const std::string value = i == 0   ? "PR1"
                                      : i == 1 ? Receipt(r)
                                      : i == 2 ? Line(r)
                                               : "T" + std::to_string(i);
            value.copy(&texts[i][static_cast<std::size_t>(r) * kWidth], kWidth - 1);
        }
    }
    // With autocommit off the first execute opens a transaction that lasts until SQLEndTran, so
    // all batches share one commit, as in the other insert paths.
    SQLSetConnectAttr(dbc.get(), SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    const auto start = Clock::now();
    for (int r = 0; r < rows; r += perExecute) {
        // The last batch may be shorter when rows is not a multiple of perExecute; without the
        // limit the driver would read past the arrays. Here 100,000 rows at 20 per execute make
        // 5,000 full batches.
        const int count = std::min(perExecute, rows - r);
        SQLSetStmtAttr(stmt.get(), SQL_ATTR_PARAMSET_SIZE,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(count)), 0);
        // Binds again for each batch, with the addresses moved on to row r. From there the driver
        // steps through the columns by itself: by the size of a double for numbers, and by the
        // buffer length kWidth for texts.
        for (int i = 0; i < 80; ++i) {
            const auto n = static_cast<SQLUSMALLINT>(i + 1);
            if (IsNumber(i + 1))
                SQLBindParameter(stmt.get(), n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                                 &numbers[i][static_cast<std::size_t>(r)], 0, nullptr);
            else
                SQLBindParameter(stmt.get(), n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                 kWidth - 1, 0, &texts[i][static_cast<std::size_t>(r) * kWidth],
                                 kWidth, &nts[static_cast<std::size_t>(r)]);
        }
        check(SQLExecute(stmt.get()), SQL_HANDLE_STMT, stmt.get(), "execute");
    }
    check(SQLEndTran(SQL_HANDLE_DBC, dbc.get(), SQL_COMMIT), SQL_HANDLE_DBC, dbc.get(), "commit");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Both folders hold the same PURTH rows.
void CheckSameRows(const std::string& a, const std::string& b) {
    // Reduces the table to row count, a sum over three numeric columns and the greatest key with
    // two text columns. For 100,000 rows the sum is that of 1.5 * r + 102, or 7510125000, and the
    // greatest key is R0009999/0010/T3/T79.
    auto digest = [](const std::string& folder) {
        TQvADOConnection connection;
        connection.SetConnectionString(Connection(folder));
        TQvADOQuery q(&connection);
        q.SQL().SetText("SELECT COUNT(*) AS N, SUM(TH007 + TH019 + TH079) AS S, "
                        "MAX(TH002 + '/' + TH003 + '/' + TH004 + '/' + TH080) AS M "
                        "FROM COMP01..PURTH");
        q.Open();
        return q.Fields(0).AsString() + "|" + q.Fields(1).AsString() + "|" + q.Fields(2).AsString();
    };
    const std::string left = digest(a), right = digest(b);
    if (left != right)
        throw std::runtime_error("the two inserts wrote different rows: " + left + " / " + right);
}

double InsertThroughQuery(const std::string& folder, int rows) {
    TQvADOConnection connection;
    connection.SetConnectionString(Connection(folder));
    TQvADOQuery insert(&connection, "qryInsertPURTH");
    insert.SQL().SetText(InsertText());
    // Prepared once before the clock starts, so the first preparation is not timed. The UnPrepare
    // in the loop is timed, being part of how the framework runs each row.
    insert.Prepare();
    auto start = Clock::now();
    connection.StartTransaction();
    for (int r = 0; r < rows; ++r) {
        insert.Close();
        insert.UnPrepare();
        // The values depend only on r and i. InsertRaw, InsertSetBased and InsertOdbcAlone build
        // the same ones, so a change here has to be made there too.
        for (int i = 0; i < 80; ++i) {
            TParam& p = insert.Parameters().GetItem(i);
            if (i == 0)
                p.SetAsString("PR1");
            else if (i == 1)
                p.SetAsString(Receipt(r));
            else if (i == 2)
                p.SetAsString(Line(r));
            else if (IsNumber(i + 1))
                p.SetAsFloat(r * 0.5 + i);
            else
                p.SetAsString("T" + std::to_string(i));
        }
        insert.ExecSQL();
    }
    connection.Commit();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Accepts the three codes that mean success for the calls made here: OK from open, exec and
// prepare, DONE or ROW from a step. The message is read from db, which sqlite3_open normally sets
// even when it fails.
void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

double InsertRaw(const std::string& folder, int rows) {
    sqlite3* db = nullptr;
    Check(sqlite3_open((folder + "/VANTOR.db").c_str(), &db), db);
    // Attaches the company file under the name COMP01, the database the INSERT text names. This
    // has to come before the prepare, which looks up the table.
    Check(sqlite3_exec(
              db, ("PRAGMA journal_mode=WAL; ATTACH '" + folder + "/COMP01.db' AS COMP01").c_str(),
              nullptr, nullptr, nullptr),
          db);
    std::string text = InsertText();
    // Turns each named parameter into a plain question mark. A colon and a five-character name
    // make six characters, as in :TH001, and the text has no other colon, so the loop ends after
    // 80 replacements with the order kept.
    for (std::size_t p; (p = text.find(':')) != std::string::npos;)
        text.replace(p, 6, "?");
    const std::string sql = db::TranslateForSqlite(text).text;
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), db);
    auto start = Clock::now();
    // Takes the write lock at the start instead of at the first insert, and puts all rows into one
    // transaction.
    Check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    for (int r = 0; r < rows; ++r) {
        // SQLite numbers parameters from 1, hence i + 1. SQLITE_TRANSIENT makes it copy each text,
        // which is needed because the temporary strings are gone before the step runs.
        for (int i = 0; i < 80; ++i) {
            if (i == 0)
                sqlite3_bind_text(stmt, 1, "PR1", -1, SQLITE_TRANSIENT);
            else if (i == 1)
                sqlite3_bind_text(stmt, 2, Receipt(r).c_str(), -1, SQLITE_TRANSIENT);
            else if (i == 2)
                sqlite3_bind_text(stmt, 3, Line(r).c_str(), -1, SQLITE_TRANSIENT);
            else if (IsNumber(i + 1))
                sqlite3_bind_double(stmt, i + 1, r * 0.5 + i);
            else
                sqlite3_bind_text(stmt, i + 1, ("T" + std::to_string(i)).c_str(), -1,
                                  SQLITE_TRANSIENT);
        }
        Check(sqlite3_step(stmt), db);
        // A stepped statement must be reset before new values can be bound to it for the next row.
        sqlite3_reset(stmt);
    }
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return seconds;
}

// The grouped subquery has no receipt filter of its own; the receipt is named only in the outer
// WHERE. The time stays flat only if that condition reaches the subquery. CMSMA is joined ON 1=1,
// so each of its rows would count every line once more. FLAG runs from 1 to 999 and starts over: 1
// becomes 2, 999 becomes 1.
const char* kTotals =
    "UPDATE A SET COMPANY='C1', MODIFIER='U1', MODI_DATE='20240315093012345',  "
    "FLAG=(convert(int,A.FLAG))%999+1,TG017=SUMTH019,TG019=SUMTH046,TG026=SUMTH015,TG028=SUMTH045,"
    "TG031=SUMTH047,   \r        TG032=SUMTH048,TG040=SUMTH050,TG041=SUMTH052,TG053=SUMTH007,"
    "TG054=SUMTH049          \r FROM COMP01.dbo.PURTG A \r INNER JOIN (SELECT TH001,TH002,"
    "SUMTH019=SUM(TH019),SUMTH046=SUM(TH046),                    \r                   "
    "SUMTH007=SUM(CASE WHEN MA024='2' THEN FLOOR(TH007) ELSE TH007 END),    \r                   "
    "SUMTH015=SUM(CASE WHEN MA024='2' THEN FLOOR(TH015) ELSE TH015 END),SUMTH045=SUM(TH045), \r "
    "SUMTH047=SUM(TH047),SUMTH048=SUM(TH048),SUMTH050=SUM(TH050),SUMTH052=SUM(TH052),"
    "SUMTH049=SUM(TH049)   \r            FROM COMP01.dbo.PURTH \r            INNER JOIN "
    "COMP01.dbo.CMSMA ON 1=1 \r            GROUP BY TH001,TH002)  AS B ON A.TG001=B.TH001 AND "
    "A.TG002=B.TH002               \r WHERE TG001=:TG001 AND TG002=:TG002      \r";

// Microseconds per totals update of one receipt, averaged over repeats.
double TimeTotals(int lines) {
    Folder folder;
    MakeDatabases(folder.path);
    InsertThroughQuery(folder.path, lines);
    TQvADOConnection connection;
    connection.SetConnectionString(Connection(folder.path));
    TQvADOQuery headers(&connection);
    // Makes one header per receipt, so 1,000 lines give 100 headers and 100,000 give 10,000. FLAG
    // starts at 1 because the update computes its new value from the old one.
    headers.SQL().SetText("INSERT INTO COMP01.dbo.PURTG (TG001, TG002, FLAG) SELECT DISTINCT "
                          "TH001, TH002, 1 FROM COMP01.dbo.PURTH");
    headers.ExecSQL();
    TQvADOQuery update(&connection, "qryUpdatePURTG");
    update.SQL().SetText(kTotals);
    const int repeats = 200;
    // Inside one transaction, as the job runs it: a commit per update would
    // time the disk's sync rather than the statement.
    connection.StartTransaction();
    auto start = Clock::now();
    for (int i = 0; i < repeats; ++i) {
        update.Close();
        update.UnPrepare();
        update.Parameters().GetItem(0).SetAsString("PR1");
        // The step of 37 rows spreads the updates over different receipts, and the modulo keeps
        // the row within those inserted. With 100,000 lines, i = 199 picks row 7363, receipt
        // R0000736.
        update.Parameters().GetItem(1).SetAsString(Receipt((i * 37) % lines));
        update.ExecSQL();
        // An update that matched nothing would look very fast, so a wrong count ends the benchmark
        // instead of giving a false figure.
        if (update.RowsAffected() != 1)
            throw std::runtime_error("totals update did not change exactly one receipt");
    }
    const double micros =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / repeats;
    connection.Commit();
    return micros;
}

} // namespace

int main(int argc, char** argv) {
    const bool postgres = argc > 1 && std::string(argv[1]) == "--postgresql";
    if (argc > 1 && !postgres) {
        std::fprintf(stderr, "usage: db_bench [--postgresql]\n");
        return 2;
    }
    try {
        // Must come before MakeDatabases, which makes SQLite files as long as there is no server.
        if (postgres)
            server.emplace();
        const int rows = 100000;
        // Each side writes to its own databases, so neither insert meets the other's rows and
        // CheckSameRows has two tables to compare.
        Folder a, b;
        MakeDatabases(a.path);
        MakeDatabases(b.path);
        const double ours = InsertThroughQuery(a.path, rows);
        const double raw = postgres ? InsertSetBased(b.path, rows) : InsertRaw(b.path, rows);
        if (postgres)
            CheckSameRows(a.path, b.path);
        std::printf("%s\n",
                    postgres ? "PostgreSQL (ODBC), a throwaway local server" : "embedded SQLite");
        std::printf("insert %d rows x 80 parameters, one transaction\n", rows);
        std::printf("  TQvADOQuery: %8.0f rows/s (%.2f s)\n", rows / ours, ours);
        std::printf("  %s: %8.0f rows/s (%.2f s)\n", postgres ? "set-based  " : "raw sqlite3",
                    rows / raw, raw);
        if (postgres) {
            // One statement a row against one statement in all: no target;
            // it shows what a round trip per row costs on this server.
            std::printf("  ratio (ours / set-based time): %.2f\n", ours / raw);
            // The floor under one statement per row: the driver alone.
            for (int perExecute : {1, 20}) {
                // New databases for each batch size, so the table holds only this pass's rows when
                // it is compared with the framework's.
                Folder c;
                MakeDatabases(c.path);
                const double alone = InsertOdbcAlone(c.path, rows, perExecute);
                CheckSameRows(a.path, c.path);
                std::printf("  ODBC alone, %2d row%s per execute: %8.0f rows/s (%.2f s)\n",
                            perExecute, perExecute == 1 ? " " : "s", rows / alone, alone);
            }
        } else
            std::printf("  ratio (ours / raw time): %.2f  target <= 1.50  %s\n", ours / raw,
                        ours / raw <= 1.5 ? "OK" : "MISSED");
        // Each call builds its own databases and loads its own lines, so the two sizes do not
        // affect each other. Ten lines per receipt in both cases means that only the size of the
        // table differs.
        const double small = TimeTotals(1000);
        const double large = TimeTotals(100000);
        std::printf("totals UPDATE of one receipt (10 lines)\n");
        std::printf("  PURTH   1,000 lines: %8.1f us\n", small);
        std::printf("  PURTH 100,000 lines: %8.1f us\n", large);
        std::printf("  ratio: %.2f  target: flat (<= 2)  %s\n", large / small,
                    large / small <= 2 ? "OK" : "MISSED");
    } catch (const std::exception& e) {
        // Failures give exit code 1 and wrong arguments 2. A missed target is only printed and
        // still ends with 0.
        std::fprintf(stderr, "db_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
