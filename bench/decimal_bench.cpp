// Benchmark of the ways the embedded engine can total a decimal column, the
// job's header totals: the exact decimal sum of the lines' amounts, where
// adding them as doubles drifts.  SQLite has no decimal type, and Debian's
// library lacks its decimal extension (no decimal_sum), so the ways are:
//
//   plain     SUM(A), the doubles' sum (the drift, for the cost floor)
//   stored    SUM(A) rounded to the column's scale as the column stores it
//             (vantor_decimal), which is what rounding the assignment of a
//             total gives
//   round     ROUND(SUM(A), 4), SQLite's own rounding of the doubles' sum
//   units     vantor_decimal_sum(A, 4): each amount in whole units of the
//             scale, added exactly (what the backend's statements use)
//
// Amounts are random cents (up to 100,000.00) held as the doubles nearest
// to them, as the column holds them, at scale 4.  For each shape of
// receipts it counts the totals that differ from the exact decimal sum, and
// times each way, alternated over several rounds (median and range), as a
// ratio to the plain sum.
//
//   decimal_bench [--rounds N]
#include "platform/Decimal.h"
#include "platform/db/SqliteDecimals.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vantor;
using Clock = std::chrono::steady_clock;

namespace {

using Db = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;

void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(message + " [" + sql + "]");
    }
}

struct Shape {
    const char* name;
    int receipts;
    int lines;
};

struct Way {
    const char* name;
    const char* total;
};

// The receipts' totals by a way, and its seconds.
double Totals(sqlite3* db, const Way& way, std::vector<double>& totals) {
    const std::string sql = std::string("SELECT R, ") + way.total + " FROM L GROUP BY R ORDER BY R";
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    totals.clear();
    const auto start = Clock::now();
    while (sqlite3_step(raw) == SQLITE_ROW)
        totals.push_back(sqlite3_column_double(raw, 1));
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: decimal_bench [--rounds N]\n");
            return 2;
        }
    }
    const Shape shapes[] = {{"5,000 receipts of 20 lines", 5000, 20},
                            {"25 receipts of 4,000 lines", 25, 4000},
                            {"1 receipt of 1,000,000 lines", 1, 1000000}};
    const Way ways[] = {{"plain", "SUM(A)"},
                        {"stored", "vantor_decimal(SUM(A), 4)"},
                        {"round", "ROUND(SUM(A), 4)"},
                        {"units", "vantor_decimal_sum(A, 4)"}};
    try {
        std::printf("SQLite %s; %d alternated rounds; totals that differ from the exact decimal "
                    "sum, and time against the plain sum (median [range])\n",
                    sqlite3_libversion(), rounds);
        for (const Shape& shape : shapes) {
            sqlite3* handle = nullptr;
            sqlite3_open(":memory:", &handle);
            Db db(handle, sqlite3_close_v2);
            db::RegisterDecimalFunctions(handle);
            Exec(handle, "CREATE TABLE L (R INTEGER, A REAL(18, 4))");
            std::vector<std::int64_t> exact(static_cast<std::size_t>(shape.receipts), 0);
            sqlite3_stmt* raw = nullptr;
            sqlite3_prepare_v2(handle, "INSERT INTO L VALUES (?, ?)", -1, &raw, nullptr);
            std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> insert(raw, sqlite3_finalize);
            Exec(handle, "BEGIN");
            std::uint64_t seed = 42;
            for (int r = 0; r < shape.receipts; ++r)
                for (int l = 0; l < shape.lines; ++l) {
                    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
                    const std::int64_t cents = static_cast<std::int64_t>((seed >> 33) % 10000000);
                    exact[static_cast<std::size_t>(r)] += cents;
                    sqlite3_bind_int(raw, 1, r);
                    sqlite3_bind_double(raw, 2, DecimalValue(cents, 2));
                    sqlite3_step(raw);
                    sqlite3_reset(raw);
                }
            Exec(handle, "COMMIT");
            std::vector<std::vector<double>> seconds(std::size(ways));
            std::vector<int> wrong(std::size(ways), 0);
            std::vector<double> totals;
            for (int round = 0; round < rounds; ++round)
                for (std::size_t k = 0; k < std::size(ways); ++k) {
                    // Alternated: each round starts with another way.
                    const std::size_t w = (k + static_cast<std::size_t>(round)) % std::size(ways);
                    seconds[w].push_back(Totals(handle, ways[w], totals));
                    if (round == 0) {
                        if (totals.size() != exact.size())
                            throw std::runtime_error("a receipt is missing from the totals");
                        for (std::size_t r = 0; r < exact.size(); ++r)
                            wrong[w] += totals[r] != DecimalValue(exact[r], 2);
                    }
                }
            std::printf("%s:\n", shape.name);
            for (std::size_t w = 0; w < std::size(ways); ++w) {
                std::vector<double> ratio;
                for (std::size_t i = 0; i < seconds[w].size(); ++i)
                    ratio.push_back(seconds[w][i] / seconds[0][i]);
                std::printf("  %-7s %-28s %7d of %7d totals wrong  %8.1f ms  x%.2f [%.2f..%.2f]\n",
                            ways[w].name, ways[w].total, wrong[w], shape.receipts,
                            1000 * Median(seconds[w]), Median(ratio),
                            *std::min_element(ratio.begin(), ratio.end()),
                            *std::max_element(ratio.begin(), ratio.end()));
            }
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "decimal_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
