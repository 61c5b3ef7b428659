// Benchmark of the purchase-receipt job.
//
// For 1,000, 10,000 and 100,000 selection rows (ten lines per order) it builds
// embedded databases, runs VIRI01 in this process with the replacement
// services, and in the same run times a set-based reference that writes the
// same receipt rows with plain SQL in the same engine.  It prints lines per
// second, the ratio to the reference and the peak memory of the process.
// Targets: time per line at 100,000 rows at most 1.5 times that at 1,000; the
// job within 10 times the reference; peak memory under 150 MB.
#include "BenchSupport.h"
#include "PgBench.h"
#include "jobs/VIRI01SD.h"
#include "platform/Automation.h"
#include "platform/db/DbBackend.h"
#include "services/CounterS.h"
#include "services/TransManager.h"
#include "services/ValidatorS.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

using namespace vantor;
using Clock = std::chrono::steady_clock;

namespace {

using bench::ReadText;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

double PeakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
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
    std::string Round2(const std::string& expr) const {
        return postgres ? "ROUND((" + expr + ")::numeric, 2)::float8" : "ROUND(" + expr + ", 2)";
    }
    // Rows i = 0 .. count - 1 for an INSERT ... SELECT.
    std::string Series(int count, const std::string& insertSelect) const {
        if (postgres)
            return insertSelect + " FROM generate_series(0, " + std::to_string(count - 1) +
                   ") AS n(i);\n";
        return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(count - 1) + ")\n" + insertSelect + " FROM n;\n";
    }
};

std::string CompanyRows(int rows, const Sql& sql) {
    const int orders = rows / 10;
    return "INSERT INTO CMSMA VALUES ('C1', '1', 'N');\n"
           "INSERT INTO CMSMF VALUES ('RMB', 'Renminbi', 2), ('USD', 'US dollar', 2);\n"
           "INSERT INTO ADMMF VALUES ('U1', 'Bench', 'G1');\n"
           "INSERT INTO CMSMQ VALUES ('PR1', 'Receipt', 'N');\n"
           "INSERT INTO PURMA VALUES ('S1', 'Supplier', 'Sup One', 'Contact', '');\n"
           "INSERT INTO INVMB VALUES ('I1', 'Bolt', 'M6', 'PCS', 0, 0, '0', 'N', 'N');\n"
           "INSERT INTO CMSSY VALUES ('SYS003', 'RMB'), ('SYS024', '2'), ('SYS060', 'N');\n" +
           sql.Series(orders, "INSERT INTO PURTC SELECT 'PO', 'P' || " + sql.Pad("i", 7) +
                                  ", '20240101', 'S1', 'USD', 7.1234, 'T', '1', 0.13, 'N'") +
           sql.Series(rows, "INSERT INTO PURTD SELECT 'PO', 'P' || " + sql.Pad("i / 10", 7) + ", " +
                                sql.Pad("i % 10 + 1", 4) +
                                ", 'I1', 10, 2.5 + (i % 13) * 0.35, '20240110', 'L', 'W', 'X', "
                                "'PCS', 0, 'P', 0") +
           sql.Series(rows, "INSERT INTO JHXA SELECT 'PR1', 'F', 'S1', '20240131', 'A01', '', "
                            "'PO', 'P' || " +
                                sql.Pad("i / 10", 7) + ", " + sql.Pad("i % 10 + 1", 4) +
                                ", 'I1', 'W', '', 'L', '', 1 + (i % 7)");
}

// The same receipts written set-based: numbers from the order sequence, the
// same column values, the totals from the lines.
std::string ReferenceScript(const Sql& sql) {
    std::string tg = "TG001,TG002,TG003,TG004,TG005,TG007,TG008,TG009,TG010,TG013,TG014,TG015,"
                     "TG016,TG021,TG022,TG030,TG033,TG042,TG050,TG058";
    std::string th = "TH001,TH002,TH003,TH004,TH005,TH006,TH007,TH008,TH011,TH012,TH013,TH014,"
                     "TH015,TH016,TH018,TH019,TH026,TH027,TH028,TH034,TH045,TH046,TH047,TH048,"
                     "TH053,TH064,TH065,TH070,TH071,TH080";
    const char* stamp = "COMPANY,CREATOR,USR_GROUP,CREATE_DATE,FLAG";
    const std::string amount = "JHXA015 * TD010";
    const std::string local = sql.Round2(amount + " * TC006");
    return std::string(sql.postgres ? "BEGIN;\n" : "BEGIN IMMEDIATE;\n") +
           "CREATE TEMP TABLE R AS SELECT JHXA007 AS T, JHXA008 AS N, MIN(JHXA001) AS K1, "
           "MIN(JHXA004) AS D, '20240131' || " +
           sql.Pad("ROW_NUMBER() OVER (ORDER BY JHXA007, JHXA008)", 3) +
           " AS DOC FROM JHXA WHERE JHXA005 IN ('A01') GROUP BY JHXA007, JHXA008;\n" +
           (sql.postgres ? "CREATE INDEX R_KEY ON R (T, N);\n"
                         : "CREATE INDEX temp.R_KEY ON R (T, N);\n") +
           "INSERT INTO PURTG (" + tg + "," + stamp +
           ") SELECT R.K1, R.DOC, R.D, TC004, 'F', TC005, TC006, 'S', TC018, 'N', R.D, 'N', "
           "TC009, MA003, MA005, TC026, TC027, 'N', 'N', '0', 'C1', 'U1', 'G1', "
           "'20240131100000000', 1 FROM R JOIN PURTC ON TC001 = R.T AND TC002 = R.N LEFT JOIN "
           "PURMA ON MA001 = TC004;\n"
           "INSERT INTO PURTH (" +
           th + "," + stamp + ") SELECT R.K1, R.DOC, " +
           sql.Pad("ROW_NUMBER() OVER (PARTITION BY JHXA007, JHXA008 ORDER BY JHXA009)", 4) +
           ", JHXA010, MB002, MB003, JHXA015, MB004, JHXA007, JHXA008, JHXA009, "
           "JHXA004, JHXA015, JHXA015, TD010, " +
           amount + ", 'N', CASE WHEN TD012 < JHXA004 THEN 'Y' ELSE 'N' END, '0', JHXA015, " +
           sql.Round2(amount + " - " + sql.Round2(amount + " * TC026")) + ", " +
           sql.Round2(amount + " * TC026") + ", " + local + " - " + sql.Round2(local + " * TC026") +
           ", " + sql.Round2(local + " * TC026") +
           ", TD032, TD038, MB004, 'N', 1, 'N', 'C1', 'U1', 'G1', "
           "'20240131100000000', 1 FROM JHXA JOIN R ON R.T = JHXA007 AND R.N = JHXA008 JOIN PURTC "
           "ON TC001 = JHXA007 AND TC002 = JHXA008 LEFT JOIN PURTD ON TD001 = TC001 AND TD002 = "
           "TC002 AND TD003 = JHXA009 LEFT JOIN INVMB ON MB001 = TD004 WHERE JHXA005 IN ('A01');\n"
           "UPDATE PURTG AS A SET TG017 = B.S19, TG019 = B.S46, TG026 = B.S15, TG028 = B.S45, "
           "TG031 = B.S47, TG032 = B.S48, TG053 = B.S07, FLAG = FLAG + 1 FROM (SELECT TH001, "
           "TH002, SUM(TH019) AS S19, SUM(TH046) AS S46, SUM(TH015) AS S15, SUM(TH045) AS S45, "
           "SUM(TH047) AS S47, SUM(TH048) AS S48, SUM(TH007) AS S07 FROM PURTH GROUP BY TH001, "
           "TH002) AS B WHERE A.TG001 = B.TH001 AND A.TG002 = B.TH002;\n"
           "COMMIT;\n";
}

// The databases of one size: the company COMP01 the job writes, REF01 the
// reference writes, and the connection's own VANTOR; embedded files, or
// schemas of one database on the bench's PostgreSQL server.
struct Setup {
    std::string folder;
    const PgServer* server;
    std::optional<test::TempDir> odbc;
    std::optional<test::PgDatabase> pg;
    Setup(int rows, const PgServer* pgServer) : server(pgServer) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vantor-jobbench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        std::filesystem::create_directories(folder + "/data");
        std::filesystem::create_directories(folder + "/server");
        const Sql sql{server != nullptr};
        const std::string own = ReadText(VANTOR_SOURCE_DIR "/schema/connection.sql") +
                                "INSERT INTO CMSCO VALUES ('C1', 'COMP01');";
        const std::string company =
            ReadText(VANTOR_SOURCE_DIR "/schema/company.sql") + CompanyRows(rows, sql);
        std::string source = folder + "/data", user = "sa";
        if (server) {
            odbc.emplace();
            pg.emplace(*odbc);
            pg->RunScript("VANTOR", db::PostgresDdl(own));
            pg->RunScript("COMP01", db::PostgresDdl(company));
            pg->RunScript("REF01", db::PostgresDdl(company));
            source = pg->Dsn();
            user = "postgres";
        } else {
            db::RunSqliteScript(folder + "/data/VANTOR.db", own);
            db::RunSqliteScript(folder + "/data/COMP01.db", company);
            db::RunSqliteScript(folder + "/data/REF01.db", company);
        }
        WriteText(folder + "/server/VantorS.ini",
                  "[DBE Setting]\nMainUserName=" + user +
                      "\nMainDBName=VANTOR\nMainServerName=" + source +
                      "\nMainCommandTimeOut=600\n[BATCH Setting]\nBATCHPath=" + folder + "/logs\n");
        WriteText(folder + "/registry.reg", "[HKEY_LOCAL_MACHINE\\Software\\QVR\\Vantor]\n"
                                            "\"ServerPath\"=\"" +
                                                folder + "/server\"\n");
        ::setenv("VANTOR_REGISTRY", (folder + "/registry.reg").c_str(), 1);
    }
    ~Setup() { std::filesystem::remove_all(folder); }

    void RunReference() const {
        const Sql sql{server != nullptr};
        if (pg)
            db::RunOdbcScript(
                db::ConnectionSettings::Parse("Data Source=" + pg->Dsn() + ";User ID=postgres"),
                "SET search_path TO REF01;\n" + ReferenceScript(sql));
        else
            db::RunSqliteScript(folder + "/data/REF01.db", ReferenceScript(sql));
    }
};

struct Figures {
    double jobSeconds;
    double referenceSeconds;
    double peakMb;
    std::string result;
    std::uintmax_t logBytes;
};

Figures RunSize(int rows, const PgServer* server) {
    Setup setup(rows, server);
    ScopedOleClass counter("CounterS.Class1",
                           [] { return std::make_shared<services::CounterService>(); });
    ScopedOleClass validator("ValidatorS.Class1",
                             [] { return std::make_shared<services::ValidatorService>(); });
    ScopedOleClass trans("TransManager.TxnManager",
                         [] { return std::make_shared<services::TransManagerService>(); });
    FixedClock clock(EncodeDate(2024, 1, 31) + EncodeTime(10, 0, 0, 0));
    Figures f{};
    {
        TdmVIRI01 job;
        const Variant params = Variant::ArrayOf(
            {"", "<callvelmorerpwork><option><v value=\"A01\"/></option></callvelmorerpwork>", "Y",
             ""});
        auto start = Clock::now();
        job.RunBatch(Variant::ArrayOf({"Q1", "C1", "U1", params, "COMP01", "R1"}));
        f.jobSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        f.result = job.ResultText;
    }
    f.logBytes = std::filesystem::file_size(setup.folder + "/logs/Q1R1.htm");
    auto start = Clock::now();
    setup.RunReference();
    f.referenceSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.peakMb = PeakMegabytes();
    return f;
}

} // namespace

int main(int argc, char** argv) {
    const bool postgres = argc > 1 && std::string(argv[1]) == "--postgresql";
    if (argc > 1 && !postgres) {
        std::fprintf(stderr, "usage: job_bench [--postgresql]\n");
        return 2;
    }
    try {
        std::optional<PgServer> server;
        if (postgres)
            server.emplace();
        const int sizes[] = {1000, 10000, 100000};
        double firstPerLine = 0, lastPerLine = 0, lastRatio = 0, lastPeak = 0;
        std::printf("%s\n",
                    postgres ? "PostgreSQL (ODBC), a throwaway local server" : "embedded SQLite");
        std::printf("%8s %12s %12s %10s %10s %10s  %s\n", "rows", "job lines/s", "ref lines/s",
                    "ratio", "peak MB", "log MB", "result");
        for (int rows : sizes) {
            const Figures f = RunSize(rows, server ? &*server : nullptr);
            const double perLine = f.jobSeconds / rows;
            if (rows == sizes[0])
                firstPerLine = perLine;
            lastPerLine = perLine;
            lastRatio = f.jobSeconds / f.referenceSeconds;
            lastPeak = f.peakMb;
            std::printf("%8d %12.0f %12.0f %10.2f %10.1f %10.1f  %s\n", rows, rows / f.jobSeconds,
                        rows / f.referenceSeconds, lastRatio, f.peakMb,
                        static_cast<double>(f.logBytes) / (1 << 20), f.result.c_str());
        }
        const double growth = lastPerLine / firstPerLine;
        const double growthTarget = postgres ? 1.3 : 1.5;
        const double ratioTarget = postgres ? 5 : 10;
        std::printf("time per line 100,000 / 1,000: %.2f (target <= %.1f) %s\n", growth,
                    growthTarget, growth <= growthTarget ? "OK" : "MISSED");
        std::printf("job / reference at 100,000: %.2f (target <= %.0f) %s\n", lastRatio,
                    ratioTarget, lastRatio <= ratioTarget ? "OK" : "MISSED");
        std::printf("peak memory: %.1f MB (target < 150) %s\n", lastPeak,
                    lastPeak < 150 ? "OK" : "MISSED");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "job_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
