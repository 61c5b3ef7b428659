// What the console's pages read, on a large embedded company database: a
// history of a million runs (one receipt each, over 300 suppliers) and a
// queue of a hundred thousand entries.  Each page's reads (the history's
// page and its bounded count under each filter, a later page, the queue's
// counts and live lists) are timed, without and with the indexes the
// console makes; the pages' runs are checked equal both ways before the
// ratio is printed.  Figures: p50 and p99 of each page's reads.
//   console_bench [RUNS] [ENTRIES] [REPEATS]
#include "BenchSupport.h"
#include "batch/RunHistory.h"
#include "data/QvADO.h"
#include "queue/RunQueue.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vantor;
using Clock = std::chrono::steady_clock;

namespace {

void Sql(sqlite3* db, const std::string& statement) {
    char* error = nullptr;
    if (sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(why + " [" + statement.substr(0, 200) + "]");
    }
}

struct TPage {
    const char* Name;
    TRunFilter Filter;
};

// The milliseconds of each of repeats calls, sorted.
std::vector<double> Times(const std::function<void()>& read, int repeats) {
    std::vector<double> ms;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        read();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

double Quantile(const std::vector<double>& sorted, double q) {
    const std::size_t at = std::min(
        sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())));
    return sorted[at];
}

} // namespace

int main(int argc, char** argv) {
    const long long runs = argc > 1 ? std::stoll(argv[1]) : 1000000;
    const long long entries = argc > 2 ? std::stoll(argv[2]) : 100000;
    const int repeats = argc > 3 ? std::stoi(argv[3]) : 40;
    bench::Folder folder;
    {
        sqlite3* db = nullptr;
        sqlite3_open((folder.path + "/VANTOR.db").c_str(), &db);
        Sql(db, "CREATE TABLE CMSCO (CO001 TEXT, CO002 TEXT)");
        sqlite3_close(db);
        sqlite3_open((folder.path + "/COMP01.db").c_str(), &db);
        Sql(db, "CREATE TABLE PLACEHOLDER (A TEXT)");
        sqlite3_close(db);
    }
    TQvADOConnection connection;
    connection.SetConnectionString("Initial Catalog=VANTOR;Data Source=" + folder.path +
                                   ";Extended Properties=\"Command Timeout=600\"");
    TRunHistory history(connection, "COMP01");
    history.EnsureTables();
    TRunQueue queue(connection, "COMP01");
    queue.EnsureTables();
    connection.SetConnected(false);

    const auto filled = Clock::now();
    {
        sqlite3* db = nullptr;
        sqlite3_open((folder.path + "/COMP01.db").c_str(), &db);
        Sql(db, "PRAGMA journal_mode=WAL");
        Sql(db, "BEGIN");
        // Started a second apart, newest last; one run in 50 failed, one in
        // 20 rolled back; one receipt per run, suppliers S000..S299.
        Sql(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                    std::to_string(runs) +
                    ") INSERT INTO BATCH_RUNS (RUN_KEY,BATCH_ID,COMPANY_ID,QUEUE_ID,RUN_ID,"
                    "ATTEMPT,USER_ID,STARTED,ENDED,STATE,RECEIPTS) SELECT printf('K%09d',i),"
                    "'VIRI01','COMP01','Q'||(i%100),'R'||i,1,'user'||(i%20),"
                    "strftime('%Y-%m-%d %H:%M:%S.000Z',1700000000+i,'unixepoch'),"
                    "strftime('%Y-%m-%d %H:%M:%S.000Z',1700000000+i+5,'unixepoch'),"
                    "CASE WHEN i%50=0 THEN 'failed' WHEN i%20=0 THEN 'rolled back' ELSE 'done' "
                    "END,1 FROM n");
        Sql(db, "INSERT INTO BATCH_RUN_DOCS (RUN_KEY,DOC_TYPE,DOC_NO,SUPPLIER,CURRENCY,LINES,"
                "AMOUNT,TAX) SELECT RUN_KEY,'PR01',substr(RUN_KEY,2),printf('S%03d',"
                "CAST(substr(RUN_KEY,2) AS INTEGER)%300),'RMB',2,536,69.68 FROM BATCH_RUNS");
        Sql(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                    std::to_string(entries) +
                    ") INSERT INTO BATCH_QUEUE (ENTRY_ID,BATCH_ID,COMPANY_ID,QUEUE_ID,RUN_ID,"
                    "USER_ID,DATABASE_NAME,JOB_PARAMS,STATE,SUBMITTED,ENDED) SELECT "
                    "printf('E%09d',i),'VIRI01','COMP01','Q','E'||i,'user','COMP01','[]',"
                    "CASE WHEN i%1000=0 THEN 'queued' WHEN i%5000=1 THEN 'running' ELSE 'done' "
                    "END,strftime('%Y-%m-%d %H:%M:%S.000',1700000000+i,'unixepoch'),"
                    "CASE WHEN i%1000=0 OR i%5000=1 THEN NULL ELSE strftime('%Y-%m-%d "
                    "%H:%M:%S.000',1700000000+i+9,'unixepoch') END FROM n");
        Sql(db, "COMMIT");
        sqlite3_close(db);
    }
    std::printf("console_bench: %lld runs, %lld queue entries made in %.1f s\n", runs, entries,
                std::chrono::duration<double>(Clock::now() - filled).count());

    std::vector<TPage> pages = {{"newest runs", {}},
                                {"state failed", {}},
                                {"supplier S007", {}},
                                {"receipt number", {}},
                                {"a later page", {}}};
    pages[1].Filter.State = "failed";
    pages[2].Filter.Supplier = "S007";
    pages[3].Filter.ReceiptNumber = "000123457";
    pages[4].Filter.AfterStarted = "2023-11-20 00:00:00.000Z";
    pages[4].Filter.AfterKey = "K";
    connection.SetConnected(true);
    TRunHistory reader(connection, "COMP01");
    TRunQueue live(connection, "COMP01");

    // Each side's pages, in turn: without the indexes, then with them.
    struct TSide {
        std::vector<std::vector<std::string>> Keys;
        std::vector<std::vector<double>> Times;
    } sides[2];
    for (int side = 0; side < 2; ++side) {
        if (side == 1) {
            // As the console makes them.
            for (const char* index :
                 {"CREATE INDEX COMP01.dbo.BATCH_RUNS_STARTED ON BATCH_RUNS (STARTED,RUN_KEY)",
                  "CREATE INDEX COMP01.dbo.BATCH_RUNS_STATE ON BATCH_RUNS (STATE,STARTED,RUN_KEY)",
                  "CREATE INDEX COMP01.dbo.BATCH_RUN_DOCS_SUPPLIER ON BATCH_RUN_DOCS "
                  "(SUPPLIER,RUN_KEY)",
                  "CREATE INDEX COMP01.dbo.BATCH_RUN_DOCS_NUMBER ON BATCH_RUN_DOCS "
                  "(DOC_NO,RUN_KEY)"}) {
                TQvADOQuery q(&connection);
                q.SQL().SetText(index);
                q.ExecSQL();
            }
        }
        for (const TPage& page : pages) {
            std::vector<std::string> keys;
            for (const TRunRecord& r : reader.Browse(page.Filter, 51))
                keys.push_back(r.Key);
            keys.push_back(std::to_string(reader.CountUpTo(page.Filter, 10000)));
            sides[side].Keys.push_back(keys);
            sides[side].Times.push_back(Times(
                [&] {
                    (void)reader.Browse(page.Filter, 51);
                    (void)reader.CountUpTo(page.Filter, 10000);
                },
                repeats));
        }
        sides[side].Times.push_back(Times(
            [&] {
                (void)live.CountByState("COMP01");
                (void)live.List("COMP01", {queue_state::kQueued, queue_state::kRunning}, 200);
                (void)live.RecentEnds("COMP01", 10);
            },
            repeats));
    }
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (sides[0].Keys[i] != sides[1].Keys[i]) {
            std::fprintf(stderr, "console_bench: the page \"%s\" differs with the indexes\n",
                         pages[i].Name);
            return 1;
        }
    std::printf("%-16s %12s %12s %12s %12s %8s\n", "page (ms)", "p50 without", "p99 without",
                "p50 with", "p99 with", "p99 x");
    for (std::size_t i = 0; i <= pages.size(); ++i) {
        const char* name = i < pages.size() ? pages[i].Name : "queue live";
        const std::vector<double>& a = sides[0].Times[i];
        const std::vector<double>& b = sides[1].Times[i];
        std::printf("%-16s %12.2f %12.2f %12.2f %12.2f %8.1f\n", name, Quantile(a, 0.5),
                    Quantile(a, 0.99), Quantile(b, 0.5), Quantile(b, 0.99),
                    Quantile(a, 0.99) / std::max(0.001, Quantile(b, 0.99)));
    }
    return 0;
}
