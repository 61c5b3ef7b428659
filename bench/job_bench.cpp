// Benchmark of the purchase-receipt job against a set-based reference that
// does the same work.
//
// Data: receipts of 20 lines over four items (both inspection modes, a unit
// conversion to a second unit, item dates), three currencies (one with no
// decimals), both tax types, two document types of which one goes to
// approval.  The job runs as users run it, through the host program
// vantor-batch with the service plug-ins; the reference writes exactly the
// job's rows (every column of headers and lines, the stamps, the totals)
// with plain SQL in the same engine, in one transaction, then approves them
// as the approval service must, one transaction per receipt (raw SQLite, or
// raw libpq in pipeline mode, one round trip per receipt).  The bench
// compares the two outputs column by column before it prints a ratio (the
// host stamps records with the real clock: stamps are compared by their
// form), and alternates the two sides over several pairs (median and
// range).  On the embedded engine it also prints the ratio against a
// reference approving all receipts in one transaction.
//
// On PostgreSQL the job reaches the server through libpq, or with --odbc
// through its ODBC driver.
//
// The field case runs the host program on 138 receipts of about 46 lines,
// approval on, once on a fresh company database and once on one holding
// 150,000 earlier receipts.
//
//   job_bench [--postgresql [--odbc]] [--sizes N,N,...] [--pairs P] [--log on|off] [--no-field]
#include "BenchSupport.h"
#include "Libpq.h"
#include "PgBench.h"
#include "data/QvADO.h"
#include "platform/DateTime.h"
#include "platform/Text.h"
#include "platform/db/DbBackend.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <libpq-fe.h>
#include <map>
#include <optional>
#include <set>
#include <sqlite3.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace vantor;
using Clock = std::chrono::steady_clock;

namespace {

using bench::ReadText;

// The reference's stamp; the host's stamps are compared by their form.
constexpr const char* kStamp = "20240131100000000";

// The host's run date: today's.  A pair that runs over midnight differs.
std::string RunDate() {
    return FormatDateTime("yyyymmdd", Now());
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The SQL of the bench's own scripts differs between the two engines in a
// few functions only.
struct Sql {
    bool postgres = false;
    // expr as decimal text, zero-padded to width digits (never cut).
    std::string Pad(const std::string& expr, int width) const {
        if (!postgres)
            return "printf('%0" + std::to_string(width) + "d', " + expr + ")";
        return "lpad((" + expr + ")::text, greatest(" + std::to_string(width) + ", length((" +
               expr + ")::text)), '0')";
    }
    // Rounded half away from zero, nudged by 1e-12 as the job's rounding is.
    std::string Round(const std::string& expr, const std::string& digits) const {
        const std::string nudged = "((" + expr + ") + CASE WHEN (" + expr +
                                   ") > 0 THEN 1e-12 WHEN (" + expr +
                                   ") < 0 THEN -1e-12 ELSE 0 END)";
        if (postgres)
            return "ROUND(" + nudged + "::numeric, (" + digits + ")::int)::float8";
        return "ROUND(" + nudged + ", " + digits + ")";
    }
    // A YYYYMMDD text plus a number of days.
    std::string AddDays(const std::string& date, const std::string& days) const {
        if (postgres)
            return "to_char(to_date(" + date + ", 'YYYYMMDD') + (" + days + ")::int, 'YYYYMMDD')";
        return "strftime('%Y%m%d', substr(" + date + ",1,4) || '-' || substr(" + date +
               ",5,2) || '-' || substr(" + date + ",7,2), '+' || (" + days + ") || ' days')";
    }
    // Rows i = 0 .. count - 1 for an INSERT ... SELECT.
    std::string Series(int count, const std::string& insertSelect) const {
        if (postgres)
            return insertSelect + " FROM generate_series(0, " + std::to_string(count - 1) +
                   ") AS n(i);\n";
        return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(count - 1) + ")\n" + insertSelect + " FROM n;\n";
    }
    std::string Begin() const { return postgres ? "BEGIN;\n" : "BEGIN IMMEDIATE;\n"; }
    // A value as a decimal column of that scale stores it: the server's
    // column rounds it; the embedded engine's backend does, which the
    // reference's raw statements do not pass through.
    std::string Stored(const std::string& expr, int scale) const {
        return postgres ? expr : "ROUND(" + expr + ", " + std::to_string(scale) + ")";
    }
};

// The settings, masters and selection of `orders` orders of `lines` lines.
std::string CompanyRows(int orders, int lines, const Sql& sql) {
    const std::string order = "'P' || " + sql.Pad("i / " + std::to_string(lines), 7);
    const std::string line = sql.Pad("i % " + std::to_string(lines) + " + 1", 4);
    const std::string o = "(i / " + std::to_string(lines) + ")";
    const std::string item = "'I' || (i % 4 + 1)";
    return "INSERT INTO CMSMA VALUES ('C1', '1', 'N');\n"
           "INSERT INTO CMSMF VALUES ('RMB', 'Renminbi', 2), ('USD', 'US dollar', 2), "
           "('JPY', 'Yen', 0);\n"
           "INSERT INTO ADMMF VALUES ('U1', 'Bench', 'G1');\n"
           "INSERT INTO CMSMQ VALUES ('PR1', 'Receipt', 'Y'), ('PR2', 'Receipt by hand', 'N');\n"
           "INSERT INTO ADMMQ VALUES ('ZIDI09', 'PR1', 'Receipt', 'E', 'b6', 'b7', 'b8');\n"
           "INSERT INTO PURMA VALUES ('S1', 'Supplier one', 'Sup One', 'Ms Li', ''), "
           "('S2', 'Supplier two', 'Sup Two', 'Mr Wu', 'S'), "
           "('S3', 'Supplier three', 'Sup Three', 'Mr Ito', '2');\n"
           "INSERT INTO INVMB VALUES ('I1', 'Bolt', 'M6', 'PCS', 0, 0, '0', 'N', 'N'), "
           "('I2', 'Bearing', '6204', 'BOX', 0, 0, '1', 'N', 'N'), "
           "('I3', 'Wire', '0.5 mm', 'KG', 30, 365, '0', 'Y', 'Y'), "
           "('I4', 'Nut', 'M6', 'PCS', 7, 0, '0', 'N', 'Y');\n"
           "INSERT INTO INVUC VALUES ('I3', 'KG', 'M', 560);\n"
           "INSERT INTO PURMD VALUES ('S1', 'I2', '0', '****');\n"
           "INSERT INTO CMSSY VALUES ('SYS003', 'RMB'), ('SYS024', '1'), ('SYS025', '2'), "
           "('SYS026', '1'), ('SYS060', 'Y'), ('SYS070', 'Y');\n" +
           sql.Series(orders,
                      "INSERT INTO PURTC SELECT 'PO', 'P' || " + sql.Pad("i", 7) +
                          ", '20240101', 'S' || (i % 3 + 1), CASE i % 3 WHEN 0 THEN 'RMB' "
                          "WHEN 1 THEN 'USD' ELSE 'JPY' END, CASE i % 3 WHEN 0 THEN 1 WHEN 1 "
                          "THEN 7.1234 ELSE 0.0493 END, 'Net 30', CASE WHEN i % 4 = 3 THEN '2' "
                          "ELSE '1' END, CASE WHEN i % 2 = 0 THEN 0.13 ELSE 0.17 END, 'N'") +
           sql.Series(orders * lines,
                      "INSERT INTO PURTD SELECT 'PO', " + order + ", " + line + ", " + item +
                          ", 10 + i % 9, 2.5 + (i % 13) * 0.35, CASE WHEN i % 5 = 0 THEN "
                          "'20240205' ELSE '20240110' END, 'L', 'W', 'X', CASE WHEN i % 4 = 2 "
                          "THEN 'M' WHEN i % 4 = 1 THEN 'BOX' ELSE 'PCS' END, i % 5, 'P', "
                          "3 + i % 11") +
           sql.Series(orders * lines, "INSERT INTO JHXA SELECT CASE WHEN " + o +
                                          " % 2 = 0 THEN 'PR1' ELSE 'PR2' END, 'F', 'S' || (" + o +
                                          " % 3 + 1), '20240131', 'A01', '', 'PO', " + order +
                                          ", " + line + ", " + item +
                                          ", 'W', '', 'L', '', 1 + i % 7");
}

// The receipts written set-based, every column as the job writes it.
std::string ReferenceScript(const Sql& sql) {
    const std::set<int> headerReals = {8,  12, 17, 18, 19, 20, 25, 26, 28, 30, 31,
                                       32, 38, 39, 40, 41, 45, 46, 53, 54, 55};
    const std::set<int> lineReals = {7,  15, 16, 17, 18, 19, 20, 24, 34, 45, 46, 47, 48, 49, 50,
                                     51, 52, 54, 55, 58, 59, 60, 61, 62, 68, 69, 71, 77, 78, 79};
    auto columns = [](const char* prefix, int count, const std::set<int>& reals,
                      const std::map<int, std::string>& values) {
        std::string names, exprs;
        for (int c = 1; c <= count; ++c) {
            char name[8];
            std::snprintf(name, sizeof name, "%s%03d", prefix, c);
            names += std::string(c > 1 ? "," : "") + name;
            const auto it = values.find(c);
            exprs += std::string(c > 1 ? ", " : "") + (it != values.end() ? it->second
                                                       : reals.count(c)   ? "0"
                                                                          : "''");
        }
        return std::pair{names, exprs};
    };
    const std::string stamp = std::string("'C1', 'U1', 'G1', '") + kStamp + "', 1";
    const char* stampColumns = ",COMPANY,CREATOR,USR_GROUP,CREATE_DATE,FLAG";

    const auto [tg, tgValues] = columns(
        "TG", 58, headerReals,
        {{1, "R.K1"},
         {2, "R.DOC"},
         {3, "R.D"},
         {4, "R.S3"},
         {5, "R.S2"},
         {7, "TC005"},
         {8, "TC006"},
         {9, "CASE WHEN COALESCE(MA030, '') <> '' THEN MA030 ELSE '2' END"},
         {10, "TC018"},
         {13, "'N'"},
         {14, "R.D"},
         {15, "'N'"},
         {16, "TC009"},
         {21, "COALESCE(MA003, '')"},
         {22, "COALESCE(MA005, '')"},
         {30, "TC026"},
         {33, "TC027"},
         {42, "CASE WHEN EXISTS (SELECT 1 FROM ADMMQ WHERE MQ001 = 'ZIDI09' AND (MQ002 = R.K1 "
              "OR MQ002 = '****')) THEN '0' ELSE 'N' END"},
         {50, "'N'"},
         {58, "'0'"}});

    // The line values, computed once in a derived table L.
    const std::string checkMode = "CASE WHEN COALESCE(MD003, '') <> '' THEN CASE WHEN MD003 = "
                                  "'0' THEN '0' ELSE '1' END WHEN MB043 = '0' THEN '0' ELSE '1' "
                                  "END";
    const std::string factor = "CASE WHEN TD032 = MB004 THEN 1 ELSE (SELECT UC004 FROM INVUC "
                               "WHERE UC001 = JHXA010 AND UC002 = MB004 AND UC003 = TD032) END";
    const std::string derived =
        "SELECT JHXA.*, R.K1, R.DOC, TC005, TC006, TC018, TC026, TD008, TD010, TD012, TD014, "
        "TD020, TD022, TD032, TD036, TD038, TD039, MB002, MB003, MB004, MB023, MB024, MB091, "
        "MB127, MF004, " +
        sql.Pad("ROW_NUMBER() OVER (PARTITION BY JHXA007, JHXA008 ORDER BY JHXA009)", 4) +
        " AS LN, " + checkMode + " AS CM, " + factor +
        " AS UF FROM JHXA JOIN R ON R.T = JHXA007 AND R.N = JHXA008 JOIN PURTC ON TC001 = "
        "JHXA007 AND TC002 = JHXA008 LEFT JOIN PURTD ON TD001 = TC001 AND TD002 = TC002 AND "
        "TD003 = JHXA009 LEFT JOIN INVMB ON MB001 = TD004 LEFT JOIN PURMD ON MD001 = TC004 AND "
        "MD002 = TD004 AND MD006 = '****' LEFT JOIN CMSMF ON MF001 = TC005 WHERE JHXA005 IN "
        "('A01')";
    // Quantities, price and amount, then the taxes (CalcLineAmounts).
    const std::string th015 = "CASE WHEN CM = '0' THEN JHXA015 ELSE 0 END";
    const std::string th016 =
        "CASE WHEN CM = '0' THEN CASE WHEN ABS(JHXA015) < 1e-10 THEN 0 ELSE TD039 / JHXA015 * "
        "TD008 END ELSE 0 END";
    const std::string amounts = "SELECT L.*, " + th015 + " AS Q15, " + th016 +
                                " AS Q16, JHXA015 * TD010 AS A19 FROM (" + derived + ") AS L";
    const std::string product = sql.Round("Q16 * TD010", "MF004");
    const std::string amount =
        "CASE WHEN ABS(" + product + " - A19) < 1e-10 THEN " + product + " ELSE A19 END";
    const std::string withAmount = "SELECT A.*, " + amount + " AS AM FROM (" + amounts + ") AS A";
    const std::string tax = sql.Round("AM * TC026", "MF004");
    const std::string net = sql.Round("AM - " + tax, "MF004");
    const std::string localGross = sql.Round("AM * TC006", "2");
    const std::string localTax = sql.Round(localGross + " * TC026", "2");
    auto taxed = [](const std::string& value) {
        return "CASE WHEN TC018 = '1' AND MF004 IS NOT NULL THEN " + value + " ELSE 0 END";
    };
    const std::string dates = "CASE WHEN MB127 = 'Y' THEN ";
    const auto [th, thValues] =
        columns("TH", 80, lineReals,
                {{1, "K1"},
                 {2, "DOC"},
                 {3, "LN"},
                 {4, "JHXA010"},
                 {5, "MB002"},
                 {6, "MB003"},
                 {7, "JHXA015"},
                 {8, "MB004"},
                 {9, "JHXA011"},
                 {10, "JHXA013"},
                 {11, "JHXA007"},
                 {12, "JHXA008"},
                 {13, "JHXA009"},
                 {14, "JHXA004"},
                 {15, "Q15"},
                 {16, sql.Stored("Q16", 6)},
                 {18, "TD010"},
                 {19, "A19"},
                 {26, "'N'"},
                 {27, "CASE WHEN COALESCE(TD012, '') < JHXA004 THEN 'Y' ELSE 'N' END"},
                 {28, "CM"},
                 {29, "'N'"},
                 {30, "'N'"},
                 {31, "'N'"},
                 {32, "'N'"},
                 {33, "TD014"},
                 {34, "Q15"},
                 {35, "TD020"},
                 {36, dates + sql.AddDays("'" + RunDate() + "'", "MB023") + " ELSE '' END"},
                 {37, dates + sql.AddDays("'" + RunDate() + "'", "MB024") + " ELSE '' END"},
                 {42, "TD022"},
                 {43, "'N'"},
                 {44, "'N'"},
                 {45, taxed(net)},
                 {46, taxed(tax)},
                 {47, taxed("CASE WHEN TC005 = 'RMB' THEN " + net + " ELSE " + localGross + " - " +
                            localTax + " END")},
                 {48, taxed("CASE WHEN TC005 = 'RMB' THEN " + tax + " ELSE " + localTax + " END")},
                 {49, "CASE WHEN MB091 = 'Y' THEN JHXA015 * UF ELSE 0 END"},
                 {50, "CASE WHEN MB091 = 'Y' THEN Q15 * UF ELSE 0 END"},
                 {51, "CASE WHEN MB091 = 'Y' THEN JHXA015 * UF - Q15 * UF ELSE 0 END"},
                 {53, "TD032"},
                 {57, dates + "JHXA004 ELSE '' END"},
                 {58, "TD036"},
                 {59, sql.Stored("CASE WHEN TD036 > 1e-10 THEN JHXA015 / TD036 ELSE 0 END", 6)},
                 {64, "TD038"},
                 {65, "MB004"},
                 {70, "'N'"},
                 {71, "1"},
                 {72, "JHXA012"},
                 {80, "'N'"}});

    const std::string stampUpdate = std::string("COMPANY = 'C1', MODIFIER = 'U1', MODI_DATE = '") +
                                    kStamp + "', FLAG = FLAG % 999 + 1";
    return sql.Begin() +
           "CREATE TEMP TABLE R AS SELECT JHXA007 AS T, JHXA008 AS N, MIN(JHXA001) AS K1, "
           "MIN(JHXA004) AS D, MIN(JHXA003) AS S3, MIN(JHXA002) AS S2, '" +
           RunDate() + "' || " +
           sql.Pad("ROW_NUMBER() OVER (PARTITION BY MIN(JHXA001) ORDER BY JHXA007, JHXA008)", 3) +
           " AS DOC FROM JHXA WHERE JHXA005 IN ('A01') GROUP BY JHXA007, JHXA008;\n" +
           (sql.postgres ? "CREATE INDEX R_KEY ON R (T, N);\n"
                         : "CREATE INDEX temp.R_KEY ON R (T, N);\n") +
           "INSERT INTO PURTG (" + tg + stampColumns + ") SELECT " + tgValues + ", " + stamp +
           " FROM R JOIN PURTC ON TC001 = R.T AND TC002 = R.N LEFT JOIN PURMA ON MA001 = "
           "TC004;\n"
           "INSERT INTO PURTH (" +
           th + stampColumns + ") SELECT " + thValues + ", " + stamp + " FROM (" + withAmount +
           ") AS X;\n"
           "UPDATE PURTG AS A SET TG017 = B.S19, TG019 = B.S46, TG026 = B.S15, TG028 = B.S45, "
           "TG031 = B.S47, TG032 = B.S48, TG040 = B.S50, TG041 = B.S52, TG053 = B.S07, TG054 = "
           "B.S49, " +
           stampUpdate +
           " FROM (SELECT TH001, TH002, SUM(TH019) AS S19, SUM(TH046) AS S46, SUM(CASE WHEN "
           "MA024 = '2' THEN FLOOR(TH015) ELSE TH015 END) AS S15, SUM(TH045) AS S45, SUM(TH047) "
           "AS S47, SUM(TH048) AS S48, SUM(TH050) AS S50, SUM(TH052) AS S52, SUM(CASE WHEN MA024 "
           "= '2' THEN FLOOR(TH007) ELSE TH007 END) AS S07, SUM(TH049) AS S49 FROM PURTH CROSS "
           "JOIN CMSMA GROUP BY TH001, TH002) AS B WHERE A.TG001 = B.TH001 AND A.TG002 = "
           "B.TH002;\n"
           "COMMIT;\n";
}

// The approval's update of one table (PURTG or PURTH) where the condition
// holds: its approval flag set and the record's edit stamped.
std::string ApprovalUpdate(const std::string& table, const std::string& where) {
    return "UPDATE " + table + " SET " + (table == "PURTG" ? "TG013" : "TH030") +
           " = 'Y', MODIFIER = 'U1', MODI_DATE = '" + kStamp + "', FLAG = FLAG % 999 + 1 WHERE " +
           where;
}

// The approval of every receipt of the approved document type, set-based in
// one transaction.
std::string ApprovalScript(const Sql& sql) {
    return sql.Begin() + ApprovalUpdate("PURTG", "TG001 = 'PR1'") + ";\n" +
           ApprovalUpdate("PURTH", "TH001 = 'PR1'") + ";\nCOMMIT;\n";
}

// The same approval the way the approval service has to make it, and so the
// reference's on the embedded engine: one transaction per receipt, so that
// one failing receipt does not undo the others, with the two updates
// prepared once.  Raw SQLite, no framework.  Its seconds.
double ApprovePerReceipt(const std::string& file) {
    sqlite3* handle = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(handle, sqlite3_close_v2);
    if (rc != SQLITE_OK)
        throw std::runtime_error("cannot open " + file);
    auto prepare = [&](const std::string& text) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db.get(), text.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db.get()));
        return std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>(statement, sqlite3_finalize);
    };
    auto run = [&](sqlite3_stmt* statement) {
        if (sqlite3_step(statement) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db.get()));
        sqlite3_reset(statement);
    };
    std::vector<std::string> numbers;
    {
        auto list = prepare("SELECT TG002 FROM PURTG WHERE TG001 = 'PR1' ORDER BY TG002");
        while (sqlite3_step(list.get()) == SQLITE_ROW)
            numbers.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0)));
    }
    auto header = prepare(ApprovalUpdate("PURTG", "TG001 = 'PR1' AND TG002 = ?"));
    auto lines = prepare(ApprovalUpdate("PURTH", "TH001 = 'PR1' AND TH002 = ?"));
    auto begin = prepare("BEGIN IMMEDIATE");
    auto commit = prepare("COMMIT");
    const auto start = Clock::now();
    for (const std::string& number : numbers) {
        run(begin.get());
        for (sqlite3_stmt* update : {header.get(), lines.get()}) {
            sqlite3_bind_text(update, 1, number.c_str(), -1, SQLITE_STATIC);
            run(update);
        }
        run(commit.get());
    }
    return Seconds(start);
}

// The same on the server: raw libpq, one transaction per receipt, its four
// statements pipelined (one round trip per receipt), the updates prepared
// once.  Its seconds.
double ApprovePerReceiptOnServer(const std::string& conninfo) {
    const bench::PgConnection conn = bench::ConnectPg(conninfo);
    const auto check = bench::CheckPgResult;
    check(PQexec(conn.get(), "SET search_path TO REF01"), "search path");
    std::vector<std::string> numbers;
    {
        PGresult* list =
            PQexec(conn.get(), "SELECT TG002 FROM PURTG WHERE TG001 = 'PR1' ORDER BY TG002");
        for (int i = 0; i < PQntuples(list); ++i)
            numbers.emplace_back(PQgetvalue(list, i, 0));
        check(list, "list");
    }
    check(PQprepare(conn.get(), "h",
                    ApprovalUpdate("PURTG", "TG001 = 'PR1' AND TG002 = $1").c_str(), 1, nullptr),
          "prepare");
    check(PQprepare(conn.get(), "l",
                    ApprovalUpdate("PURTH", "TH001 = 'PR1' AND TH002 = $1").c_str(), 1, nullptr),
          "prepare");
    PQenterPipelineMode(conn.get());
    const auto start = Clock::now();
    for (const std::string& number : numbers) {
        const char* value = number.c_str();
        PQsendQueryParams(conn.get(), "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0);
        PQsendQueryPrepared(conn.get(), "h", 1, &value, nullptr, nullptr, 0);
        PQsendQueryPrepared(conn.get(), "l", 1, &value, nullptr, nullptr, 0);
        PQsendQueryParams(conn.get(), "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0);
        PQpipelineSync(conn.get());
        for (int statement = 0; statement < 4; ++statement) {
            check(PQgetResult(conn.get()), "approval");
            PQclear(PQgetResult(conn.get())); // the end of that statement's results
        }
        check(PQgetResult(conn.get()), "sync");
    }
    return Seconds(start);
}

// The databases of one measurement: VANTOR (the connection's own), COMP01
// (written by the job) and REF01 (written by the reference), as embedded
// files or as schemas on the bench's PostgreSQL server.
struct Setup {
    bench::Folder folder;
    const PgServer* server;
    // One database on the server for the whole bench, its schemas made
    // anew for each measurement: unixODBC keeps what it read of an odbc.ini
    // for a while, so new data sources one after the other are not found.
    static const test::PgDatabase* SharedDatabase() {
        static test::TempDir odbc;
        static test::PgDatabase database(odbc);
        return &database;
    }
    const test::PgDatabase* pg = nullptr;
    std::string source;
    std::string user = "sa";

    bool odbc = false;

    Setup(const std::string& company, const PgServer* pgServer, bool throughOdbc,
          const std::string& extra = "")
        : server(pgServer), odbc(throughOdbc) {
        std::filesystem::create_directories(folder.path + "/data");
        std::filesystem::create_directories(folder.path + "/server");
        const std::string own = ReadText(VANTOR_SOURCE_DIR "/schema/connection.sql") +
                                "INSERT INTO CMSCO VALUES ('C1', 'COMP01');";
        const std::string schema = ReadText(VANTOR_SOURCE_DIR "/schema/company.sql");
        source = folder.path + "/data";
        if (server) {
            pg = SharedDatabase();
            pg->RunScript("public", "DROP SCHEMA IF EXISTS VANTOR CASCADE;\nDROP SCHEMA IF "
                                    "EXISTS COMP01 CASCADE;\nDROP SCHEMA IF EXISTS REF01 CASCADE;");
            pg->RunScript("VANTOR", db::PostgresDdl(own));
            pg->RunScript("COMP01", db::PostgresDdl(schema) + company + extra);
            pg->RunScript("REF01", db::PostgresDdl(schema) + company);
            source = odbc ? pg->Dsn() : pg->LibpqText();
            user = "postgres";
        } else {
            db::RunSqliteScript(folder.path + "/data/VANTOR.db", own);
            db::RunSqliteScript(folder.path + "/data/COMP01.db", schema + company + extra);
            db::RunSqliteScript(folder.path + "/data/REF01.db", schema + company);
        }
        WriteText(folder.path + "/server/VantorS.ini",
                  "[DBE Setting]\nMainUserName=" + user +
                      "\nMainDBName=VANTOR\nMainServerName=" + source +
                      "\nMainCommandTimeOut=600\n[BATCH Setting]\nBATCHPath=" + folder.path +
                      "/logs\n");
        std::string registry = "[HKEY_LOCAL_MACHINE\\Software\\QVR\\Vantor]\n\"ServerPath\"=\"" +
                               folder.path + "/server\"\n";
        for (const char* service : {"CounterS", "ValidatorS", "TransManager"}) {
            const std::string progId =
                std::string(service) +
                (std::string(service) == "TransManager" ? ".TxnManager" : ".Class1");
            registry += "[HKEY_CLASSES_ROOT\\" + progId + "]\n\"Library\"=\"" + VANTOR_PLUGIN_DIR +
                        "/lib" + service + ".so\"\n\"Factory\"=\"Create" + service + "\"\n";
        }
        WriteText(folder.path + "/registry.reg", registry);
        ::setenv("VANTOR_REGISTRY", (folder.path + "/registry.reg").c_str(), 1);
    }

    // The reference's seconds; `approval` gets those of its approval.  The
    // approval is made one transaction per receipt, as the approval service
    // must.
    double RunReference(double& approval) const {
        const Sql sql{server != nullptr};
        const auto start = Clock::now();
        if (pg) {
            db::RunServerScript(db::ConnectionSettings::Parse("Data Source=" + pg->LibpqText() +
                                                              ";User ID=postgres"),
                                "SET search_path TO REF01;\n" + ReferenceScript(sql));
            approval = ApprovePerReceiptOnServer(pg->LibpqText() + " user=postgres");
            return Seconds(start);
        }
        db::RunSqliteScript(ReferenceFile(), ReferenceScript(sql));
        approval = ApprovePerReceipt(ReferenceFile());
        return Seconds(start);
    }

    // The seconds of the approval set-based in one transaction, made again
    // on the reference's receipts: the same pages are written (only the edit
    // count moves on).
    double ApproveInOneTransaction() const {
        const auto start = Clock::now();
        db::RunSqliteScript(ReferenceFile(), ApprovalScript(Sql{}));
        return Seconds(start);
    }

    std::string ReferenceFile() const { return folder.path + "/data/REF01.db"; }

    std::string ConnectionText() const {
        return "Initial Catalog=VANTOR;User ID=" + user + ";Data Source=" + source;
    }
};

// What a host run reports: its seconds, its result text and its peak memory.
struct HostRun {
    double seconds = 0;
    std::string result;
    double peakMegabytes = 0;
    double cpuSeconds = 0; // the host's own, user and system
};

// The host program runs the job on the selection A01, with the log on or
// off, as an operator runs it.
HostRun RunHost(const Setup& setup, bool log) {
    const std::string host = VANTOR_BATCH_EXE;
    const std::string options =
        std::string(
            R"(["", "<callvelmorerpwork><option><v value=\"A01\"/></option></callvelmorerpwork>", ")") +
        (log ? "Y" : "N") + R"(", ""])";
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(host.c_str(), host.c_str(), "run", "VIRI01", "--queue", "Q1", "--company", "C1",
                "--user", "U1", "--database", "COMP01", "--run", "R1", "--registry",
                (setup.folder.path + "/registry.reg").c_str(), "--job-params", options.c_str(),
                static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(out[1]);
    std::string printed;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    HostRun run;
    run.seconds = Seconds(start);
    run.peakMegabytes = usage.ru_maxrss / 1024.0;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const std::size_t text = printed.find("Result text:");
    run.result = text == std::string::npos
                     ? printed
                     : Trim(printed.substr(text + 12, printed.find('\n', text) - text - 12));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the host run failed (status " + std::to_string(status) +
                                 "): " + printed);
    return run;
}

// The rows of a table of both databases differ: the first differences.  The
// host stamps records with the real clock, which a bench cannot fix: the
// stamps are compared by their form (17 digits) only.
std::vector<std::string> Differences(const Setup& setup, const std::string& table,
                                     const std::string& order) {
    auto stampColumn = [](std::string name) {
        name = UpperCase(name);
        return name == "CREATE_DATE" || name == "MODI_DATE";
    };
    auto isStamp = [](const std::string& text) {
        return text.size() == 17 &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    TQvADOConnection connection;
    connection.SetConnectionString(setup.ConnectionText());
    TQvADOQuery job(&connection), ref(&connection);
    job.SQL().SetText("SELECT * FROM COMP01.dbo." + table + " ORDER BY " + order);
    ref.SQL().SetText("SELECT * FROM REF01.dbo." + table + " ORDER BY " + order);
    job.Open();
    ref.Open();
    std::vector<std::string> out;
    long rows = 0;
    for (; !job.Eof() && !ref.Eof() && out.size() < 10; job.Next(), ref.Next(), ++rows) {
        for (int i = 0; i < job.FieldCount(); ++i) {
            const Variant a = job.Fields(i).Value(), b = ref.Fields(i).Value();
            const bool numbers = (a.Type() == VarType::Double || a.Type() == VarType::Integer) &&
                                 (b.Type() == VarType::Double || b.Type() == VarType::Integer);
            bool same = numbers ? std::fabs(a.ToDouble() - b.ToDouble()) <=
                                      1e-9 * std::max(1.0, std::fabs(a.ToDouble()))
                                : a.ToText() == b.ToText();
            if (!same && stampColumn(job.Fields(i).FieldName()))
                same = isStamp(a.ToText()) && isStamp(b.ToText());
            if (!same)
                out.push_back(table + " row " + std::to_string(rows + 1) + " " +
                              job.Fields(i).FieldName() + ": job \"" + a.ToText() +
                              "\", reference \"" + b.ToText() + "\"");
        }
    }
    if (out.empty() && (!job.Eof() || !ref.Eof()))
        out.push_back(table + ": the job and the reference wrote different numbers of rows");
    return out;
}

struct Range {
    std::vector<double> values;
    double Median() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double Min() const { return *std::min_element(values.begin(), values.end()); }
    double Max() const { return *std::max_element(values.begin(), values.end()); }
};

// The figures of one size.
struct SizeFigures {
    Range ratio, jobRate, hostBusy;
    // On the server: the processor milliseconds its processes spent per
    // 1,000 lines of the job's run.
    Range serverCpu;
    // Embedded only: the job against the reference with its approval made
    // set-based in one transaction, which the approval service may not do.
    Range oneTransactionRatio;
    std::string result;
};

// One size: `pairs` alternating job/reference pairs on fresh databases; the
// outputs are compared on the first pair.  False when they differ.
bool MeasureSize(int lines, bool log, int pairs, const PgServer* server, bool odbc,
                 SizeFigures& figures, double& peak) {
    const Sql sql{server != nullptr};
    const std::string company = CompanyRows(lines / 20, 20, sql);
    for (int p = 0; p < pairs; ++p) {
        Setup setup(company, server, odbc);
        double job = 0, ref = 0, approval = 0;
        HostRun run;
        // Alternated: the job first in even pairs, the reference first in odd.
        double serverCpu = 0;
        auto host = [&] {
            const double before = server ? server->CpuSeconds() : 0;
            run = RunHost(setup, log);
            if (server)
                serverCpu = server->CpuSeconds() - before;
        };
        if (p % 2 == 0) {
            host();
            ref = setup.RunReference(approval);
        } else {
            ref = setup.RunReference(approval);
            host();
        }
        if (server)
            figures.serverCpu.values.push_back(1000 * 1000 * serverCpu / lines);
        job = run.seconds;
        figures.result = run.result;
        if (p == 0) {
            std::vector<std::string> diff = Differences(setup, "PURTG", "TG001, TG002");
            for (const std::string& d : Differences(setup, "PURTH", "TH001, TH002, TH003"))
                diff.push_back(d);
            if (!diff.empty()) {
                std::fprintf(stderr, "job_bench: the job and the reference differ at %d lines:\n",
                             lines);
                for (const std::string& d : diff)
                    std::fprintf(stderr, "  %s\n", d.c_str());
                return false;
            }
        }
        figures.ratio.values.push_back(job / ref);
        figures.jobRate.values.push_back(lines / job);
        figures.hostBusy.values.push_back(run.cpuSeconds / job);
        if (!server) // after the comparison: it moves the edit counts on
            figures.oneTransactionRatio.values.push_back(
                job / (ref - approval + setup.ApproveInOneTransaction()));
        peak = std::max(peak, run.peakMegabytes);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bool postgres = false, odbc = false, field = true;
    std::vector<int> sizes = {1000, 10000, 100000};
    std::vector<bool> logs = {true, false};
    int pairs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--postgresql") {
            postgres = true;
        } else if (a == "--odbc") {
            postgres = odbc = true;
        } else if (a == "--no-field") {
            field = false;
        } else if (a == "--log" && i + 1 < argc &&
                   (std::string(argv[i + 1]) == "on" || std::string(argv[i + 1]) == "off")) {
            logs = {std::string(argv[++i]) == "on"};
        } else if (a == "--pairs" && i + 1 < argc) {
            pairs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--sizes" && i + 1 < argc) {
            sizes.clear();
            std::stringstream list(argv[++i]);
            for (std::string n; std::getline(list, n, ',');)
                if (std::atoi(n.c_str()) >= 20)
                    sizes.push_back(std::atoi(n.c_str()) / 20 * 20);
        } else {
            std::fprintf(stderr,
                         "usage: job_bench [--postgresql [--odbc]] [--sizes N,N,...] [--pairs P] "
                         "[--log on|off] [--no-field]\n");
            return 2;
        }
    }
    try {
        std::optional<PgServer> server;
        if (postgres)
            server.emplace();
        const PgServer* pg = server ? &*server : nullptr;
        std::printf("%s; %d alternating pairs per figure; outputs compared column by column\n",
                    !postgres ? "embedded SQLite, the job through the host"
                    : odbc    ? "PostgreSQL through ODBC, a throwaway local server"
                              : "PostgreSQL through libpq, a throwaway local server",
                    pairs);
        std::printf("%8s %4s %12s %22s %10s %9s  %s\n", "lines", "log", "job lines/s",
                    "job/ref median [range]", "peak MB", "host CPU", "result");
        bool ok = true;
        std::map<std::pair<int, bool>, double> medians, perLine;
        double peak = 0;
        for (int lines : sizes)
            for (bool log : logs) {
                SizeFigures f;
                if (!MeasureSize(lines, log, pairs, pg, odbc, f, peak)) {
                    ok = false;
                    continue;
                }
                medians[{lines, log}] = f.ratio.Median();
                perLine[{lines, log}] = 1 / f.jobRate.Median();
                // The host's CPU time over its run's time: where the job
                // waits for the server and where the server for the job.
                std::printf("%8d %4s %12.0f %8.2f [%5.2f..%5.2f] %10.1f %8.0f%%  %s\n", lines,
                            log ? "on" : "off", f.jobRate.Median(), f.ratio.Median(), f.ratio.Min(),
                            f.ratio.Max(), peak, 100 * f.hostBusy.Median(), f.result.c_str());
                if (!f.serverCpu.values.empty())
                    std::printf("%8s %4s %12s server CPU %.1f ms per 1,000 lines of the job "
                                "[%.1f..%.1f]\n",
                                "", "", "", f.serverCpu.Median(), f.serverCpu.Min(),
                                f.serverCpu.Max());
                if (!f.oneTransactionRatio.values.empty())
                    std::printf("%8s %4s %12s %8.2f [%5.2f..%5.2f]  against a reference "
                                "approving all receipts in one transaction\n",
                                "", "", "", f.oneTransactionRatio.Median(),
                                f.oneTransactionRatio.Min(), f.oneTransactionRatio.Max());
                std::fflush(stdout);
            }
        if (!ok) {
            std::printf("the outputs differ: no ratio is valid\n");
            return 1;
        }
        const int largest = sizes.back(), smallest = sizes.front();
        // On the server a receipt's lines travel as one statement, pipelined
        // with the rest of the receipt; the job still waits for the server
        // a few times per receipt where the reference sends one statement,
        // and starts its sessions, a server process each.
        const double target = postgres ? 1.3 : 1.0;
        for (bool log : logs) {
            const double r = medians[{largest, log}];
            std::printf("job / same-work reference at %d lines, log %s: %.2f (target <= %.1f) %s\n",
                        largest, log ? "on" : "off", r, target, r <= target ? "OK" : "MISSED");
        }
        if (postgres && smallest < largest)
            // Start-up included: the sessions the run and its services open.
            for (bool log : logs) {
                const double r = medians[{smallest, log}];
                std::printf("job / same-work reference at %d lines, log %s: %.2f (target <= 1.6) "
                            "%s\n",
                            smallest, log ? "on" : "off", r, r <= 1.6 ? "OK" : "MISSED");
            }
        const bool growthLog = logs.back();
        const double growth = perLine[{largest, growthLog}] / perLine[{smallest, growthLog}];
        const double growthTarget = 1.1;
        std::printf("time per line %d / %d (log %s): %.2f (target <= %.1f) %s\n", largest, smallest,
                    growthLog ? "on" : "off", growth, growthTarget,
                    growth <= growthTarget ? "OK" : "MISSED");
        const double peakTarget = postgres ? 30 : 20;
        std::printf("peak memory of the host: %.1f MB (target < %.0f) %s\n", peak, peakTarget,
                    peak < peakTarget ? "OK" : "MISSED");

        if (field && !postgres) {
            // 138 receipts holding 6,300 lines: 45 or 46 lines each.
            const Sql sql;
            const std::string company = CompanyRows(138, 46, sql);
            const std::string trim = "DELETE FROM JHXA WHERE CAST(JHXA009 AS INTEGER) = 46 AND "
                                     "CAST(substr(JHXA008, 2) AS INTEGER) >= 90;\n";
            const std::string history = sql.Series(
                150000, "INSERT INTO PURTG (TG001, TG002, TG003, TG013) SELECT CASE WHEN i % 2 "
                        "= 0 THEN 'PR1' ELSE 'PR2' END, '2023' || " +
                            sql.Pad("i", 9) + ", '20230101', 'Y'");
            Range fresh, loaded;
            for (int p = 0; p < pairs; ++p) {
                for (bool withHistory : {p % 2 == 0, p % 2 != 0}) {
                    Setup setup(company, nullptr, false, trim + (withHistory ? history : ""));
                    (withHistory ? loaded : fresh)
                        .values.push_back(RunHost(setup, /*log=*/true).seconds);
                }
            }
            const double r = loaded.Median() / fresh.Median();
            std::printf("field case (host, 138 receipts, 6,300 lines, approval on): %.2f s "
                        "fresh [%.2f..%.2f], %.2f s with 150,000 earlier receipts [%.2f..%.2f]\n",
                        fresh.Median(), fresh.Min(), fresh.Max(), loaded.Median(), loaded.Min(),
                        loaded.Max());
            std::printf("with / without earlier receipts: %.2f (target <= 1.1) %s\n", r,
                        r <= 1.1 ? "OK" : "MISSED");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "job_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
