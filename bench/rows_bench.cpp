// The ways of sending a run's receipt lines to a PostgreSQL server, side by
// side: 100,000 rows of the receipt-line table (its first 80 columns, as the
// job writes them) in receipts of 20, one transaction, each receipt's rows
// behind a savepoint and one wait for the server per receipt, as the job's
// pipelined session has anyway.
//
//   values  one prepared INSERT of 20 rows (1,600 parameters), pipelined:
//           what the job sends
//   unnest  one prepared INSERT ... SELECT FROM unnest() of 80 array
//           parameters of 20 elements, pipelined
//   copy    COPY FROM STDIN of the 20 rows, which libpq cannot pipeline: the
//           savepoint and COPY go as one query, the savepoint's release with
//           the next synchronised batch
//
// Each way is checked to write the same rows (a digest of the table) before
// the figures are printed; the ways alternate over the rounds (median and
// range of the seconds, and of each way against `values`).
//
//   rows_bench [--rows N] [--rounds R]
#include "BenchSupport.h"
#include "Libpq.h"
#include "PgBench.h"
#include "platform/db/DbBackend.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <libpq-fe.h>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vantor;
using Clock = std::chrono::steady_clock;

namespace {

// Fixed group size of all three ways: one savepoint covers this many rows, and the prepared
// statement and the arrays are built for it, so a shorter last receipt cannot be sent.
constexpr int kRowsPerReceipt = 20;
constexpr int kColumns = 80;

// One connection that the three ways use in turn. Its methods are const although they change the
// connection's state, since they work through the raw pointer from get().
class Session {
public:
    explicit Session(const std::string& conninfo) : conn_(bench::ConnectPg(conninfo)) {}
    PGconn* get() const { return conn_.get(); }

    void Check(PGresult* r, const char* what) const { bench::CheckPgResult(r, what); }
    // Uses PQexec, which libpq refuses in pipeline mode; this is why the ways send BEGIN before
    // entering that mode and COMMIT after leaving it.
    void Exec(const std::string& sql) const { Check(PQexec(get(), sql.c_str()), sql.c_str()); }
    // First field of the first row, or an empty string when there are no rows or the field is
    // null. The text is copied out before the result goes to Check.
    std::string Value(const std::string& sql) const {
        PGresult* r = PQexec(get(), sql.c_str());
        const std::string value = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        Check(r, sql.c_str());
        return value;
    }
    // Reads every answer of a pipeline up to its sync; the first failure
    // raises once the sync is read.
    void ReadToSync() const {
        std::string failure;
        for (;;) {
            // Takes in whatever has arrived so that PQisBusy can tell whether a whole result is
            // ready; PQgetResult is then called only when it will not block, which keeps the time
            // limit below effective.
            if (!PQconsumeInput(get()))
                throw std::runtime_error(PQerrorMessage(get()));
            while (!PQisBusy(get())) {
                PGresult* r = PQgetResult(get());
                // In pipeline mode a null result only marks the end of one statement's answers,
                // not of the pipeline, so reading goes on.
                if (!r)
                    continue;
                const ExecStatusType status = PQresultStatus(r);
                // Only the first error is kept. The server skips the statements after it up to the
                // sync, and those come back as aborted, without a cause of their own.
                if (status == PGRES_FATAL_ERROR && failure.empty())
                    failure = PQresultErrorMessage(r);
                PQclear(r);
                // The sync result is the last one of the batch. Raising only here leaves no unread
                // answers on the connection.
                if (status == PGRES_PIPELINE_SYNC) {
                    if (!failure.empty())
                        throw std::runtime_error(failure);
                    return;
                }
            }
            // Reached when no complete result is buffered. The limit is in milliseconds and starts
            // anew with each wait, so it bounds silence from the server and not the whole batch.
            pollfd wait{PQsocket(get()), POLLIN, 0};
            if (::poll(&wait, 1, 60000) != 1)
                throw std::runtime_error("the server did not answer within 60 s");
        }
    }

private:
    bench::PgConnection conn_;
};

// The table's first 80 columns, and which of them are numbers.
struct Shape {
    std::string columns;
    // Indexed like the names in columns: number[c] belongs to the c-th name. Only double precision
    // counts as a number; a column of another type gets text.
    std::vector<bool> number;
};

// The names are compared in lower case because PostgreSQL folds unquoted identifiers. The order by
// position makes the column list and the flags line up, and makes every run pick the same 80
// columns.
Shape ReadShape(const Session& s) {
    PGresult* r = PQexec(s.get(), "SELECT column_name, data_type FROM information_schema.columns "
                                  "WHERE table_schema = 'comp01' AND table_name = 'purth' "
                                  "ORDER BY ordinal_position");
    Shape shape;
    // A failed query has no tuples, so the loop is skipped and Check reports the failure
    // afterwards.
    for (int i = 0; i < PQntuples(r) && i < kColumns; ++i) {
        shape.columns += std::string(i ? "," : "") + PQgetvalue(r, i, 0);
        shape.number.push_back(std::strcmp(PQgetvalue(r, i, 1), "double precision") == 0);
    }
    s.Check(r, "shape");
    if (shape.number.size() != kColumns)
        throw std::runtime_error("the receipt-line table has fewer than 80 columns");
    return shape;
}

// Row r's value of column c: keys that make every row its own, numbers with
// decimals, texts that need quoting in an array and escaping in COPY.
std::string Value(const Shape& shape, int r, int c) {
    if (c == 0)
        return "PR1";
    if (c == 1)
        return "R" + std::to_string(r / kRowsPerReceipt);
    if (c == 2)
        return std::to_string(r % kRowsPerReceipt + 1);
    // For r = 3 and c = 10 this gives (21 + 10) % 1000 = 31 and the text 31.10. The three ways all
    // call this function, so they must end up with equal rows.
    if (shape.number[static_cast<std::size_t>(c)])
        return std::to_string((r * 7 + c) % 1000) + "." + std::to_string(c % 100);
    // For r = 3 and c = 10 the text is v"13\x, with a quote and a backslash to be escaped.
    return "v\"" + std::to_string((r + c) % 97) + "\\x";
}

// Quotes an element for a PostgreSQL array literal. Within the quotes only the quote and the
// backslash need a backslash, so v"13\x becomes "v\"13\\x"; commas and braces may stand as they
// are.
std::string ArrayElement(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        out += ch;
    }
    return out + "\"";
}

// Escapes a field for COPY's text format, where tab ends a field and newline a row. A backslash
// before the character itself makes it data. Quotes have no meaning there, so v"13\x becomes
// v"13\\x.
std::string CopyField(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        if (ch == '\\' || ch == '\t' || ch == '\n' || ch == '\r')
            out += '\\';
        out += ch;
    }
    return out;
}

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sends one receipt as a batch with a single wait at its end. Needs pipeline mode, an open
// transaction and a statement already prepared as name. The sync does not commit, because BEGIN
// opened an explicit transaction block.
void SendPipelined(const Session& s, const char* name, const std::vector<const char*>& values) {
    // PQsendQueryParams is used even without parameters, as PQsendQuery is not allowed in pipeline
    // mode.
    PQsendQueryParams(s.get(), "SAVEPOINT rows", 0, nullptr, nullptr, nullptr, nullptr, 0);
    PQsendQueryPrepared(s.get(), name, static_cast<int>(values.size()), values.data(), nullptr,
                        nullptr, 0);
    PQsendQueryParams(s.get(), "RELEASE SAVEPOINT rows", 0, nullptr, nullptr, nullptr, nullptr, 0);
    PQpipelineSync(s.get());
    s.ReadToSync();
}

// Builds one statement with a placeholder for each cell and runs it once per receipt. Preparing it
// is left out of the measured time, while making the values and the final COMMIT are in it.
double ByValues(const Session& s, const Shape& shape, int rows) {
    std::string sql = "INSERT INTO PURTH (" + shape.columns + ") VALUES ";
    for (int r = 0; r < kRowsPerReceipt; ++r) {
        sql += r ? ",(" : "(";
        // Placeholders count from 1, row by row: row 1, column 0 is $81, and the last cell is 19 *
        // 80 + 79 + 1 = $1600. The index into texts below is the same number less one.
        for (int c = 0; c < kColumns; ++c)
            sql += (c ? ",$" : "$") + std::to_string(r * kColumns + c + 1);
        sql += ")";
    }
    // The statement names return in each round, and preparing a name that still exists would fail.
    s.Exec("DEALLOCATE ALL");
    s.Check(PQprepare(s.get(), "values", sql.c_str(), 0, nullptr), "prepare");
    const auto start = Clock::now();
    s.Exec("BEGIN");
    PQenterPipelineMode(s.get());
    std::vector<std::string> texts(kRowsPerReceipt * kColumns);
    std::vector<const char*> values(texts.size());
    for (int first = 0; first < rows; first += kRowsPerReceipt) {
        for (int r = 0; r < kRowsPerReceipt; ++r)
            for (int c = 0; c < kColumns; ++c) {
                const std::size_t i = static_cast<std::size_t>(r * kColumns + c);
                texts[i] = Value(shape, first + r, c);
                // Taken afresh after each assignment, since a string may move its buffer when it
                // gets a new value.
                values[i] = texts[i].c_str();
            }
        SendPipelined(s, "values", values);
    }
    PQexitPipelineMode(s.get());
    s.Exec("COMMIT");
    return Seconds(start);
}

// Sends a parameter per column instead of one per cell: 80 array literals, which unnest turns back
// into rows side by side. The statement text therefore does not grow with the receipt.
double ByUnnest(const Session& s, const Shape& shape, int rows) {
    std::string sql = "INSERT INTO PURTH (" + shape.columns + ") SELECT * FROM unnest(";
    // The casts are needed because unnest accepts arrays of any type, so the server could not work
    // out the parameter types by itself.
    for (int c = 0; c < kColumns; ++c)
        sql += (c ? ",$" : "$") + std::to_string(c + 1) +
               (shape.number[static_cast<std::size_t>(c)] ? "::float8[]" : "::text[]");
    sql += ")";
    s.Exec("DEALLOCATE ALL");
    s.Check(PQprepare(s.get(), "unnest", sql.c_str(), 0, nullptr), "prepare");
    const auto start = Clock::now();
    s.Exec("BEGIN");
    PQenterPipelineMode(s.get());
    std::vector<std::string> texts(kColumns);
    std::vector<const char*> values(kColumns);
    for (int first = 0; first < rows; first += kRowsPerReceipt) {
        for (int c = 0; c < kColumns; ++c) {
            // Gathers one column over the receipt's rows, so the loops run column first, unlike in
            // the other two ways. Numbers are quoted too, which the array syntax permits for any
            // element type.
            std::string array = "{";
            for (int r = 0; r < kRowsPerReceipt; ++r)
                array += (r ? "," : "") + ArrayElement(Value(shape, first + r, c));
            texts[static_cast<std::size_t>(c)] = array + "}";
            values[static_cast<std::size_t>(c)] = texts[static_cast<std::size_t>(c)].c_str();
        }
        SendPipelined(s, "unnest", values);
    }
    PQexitPipelineMode(s.get());
    s.Exec("COMMIT");
    return Seconds(start);
}

// Waits three times per receipt: for the server to be ready for data, for the end of the COPY, and
// for the sync after the release. The pipelined ways wait once.
double ByCopy(const Session& s, const Shape& shape, int rows) {
    const std::string copy = "SAVEPOINT rows; COPY PURTH (" + shape.columns + ") FROM STDIN";
    const auto start = Clock::now();
    s.Exec("BEGIN");
    for (int first = 0; first < rows; first += kRowsPerReceipt) {
        if (!PQsendQuery(s.get(), copy.c_str()))
            throw std::runtime_error(PQerrorMessage(s.get()));
        // The first result answers SAVEPOINT, the next announces the COPY. The loop must stop at
        // that one, because PQgetResult would go on returning it until the data is ended.
        for (PGresult* r; (r = PQgetResult(s.get()));) {
            const ExecStatusType status = PQresultStatus(r);
            if (status == PGRES_COPY_IN) {
                PQclear(r);
                break;
            }
            s.Check(r, "COPY");
        }
        std::string data;
        for (int r = 0; r < kRowsPerReceipt; ++r) {
            for (int c = 0; c < kColumns; ++c)
                data += (c ? "\t" : "") + CopyField(Value(shape, first + r, c));
            data += '\n';
        }
        if (PQputCopyData(s.get(), data.data(), static_cast<int>(data.size())) != 1 ||
            PQputCopyEnd(s.get(), nullptr) != 1)
            throw std::runtime_error(PQerrorMessage(s.get()));
        // Reading until null collects COPY's outcome and leaves the connection idle, without which
        // pipeline mode could not be entered.
        for (PGresult* r; (r = PQgetResult(s.get()));)
            s.Check(r, "COPY");
        // The release travels with the session's next batch.
        PQenterPipelineMode(s.get());
        PQsendQueryParams(s.get(), "RELEASE SAVEPOINT rows", 0, nullptr, nullptr, nullptr, nullptr,
                          0);
        PQpipelineSync(s.get());
        s.ReadToSync();
        // Left again for each receipt, as the next COPY cannot be started in pipeline mode.
        PQexitPipelineMode(s.get());
    }
    s.Exec("COMMIT");
    return Seconds(start);
}

// Needs at least one value before its methods are called; main ensures this by refusing a round
// count below 1.
struct Range {
    std::vector<double> values;
    double Median() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        // With an even count this is the upper of the two middle values: the third smallest of
        // four.
        return v[v.size() / 2];
    }
    double Min() const { return *std::min_element(values.begin(), values.end()); }
    double Max() const { return *std::max_element(values.begin(), values.end()); }
};

} // namespace

int main(int argc, char** argv) {
    int rows = 100000, rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--rows" || a == "--rounds") && i + 1 < argc) {
            // Text without a leading number gives 0 and is refused along with zero and negative
            // numbers.
            const int n = std::atoi(argv[++i]);
            if (n <= 0) {
                std::fprintf(stderr, "rows_bench: %s takes a positive number\n", a.c_str());
                return 2;
            }
            (a == "--rows" ? rows : rounds) = n;
        } else {
            std::fprintf(stderr, "usage: rows_bench [--rows N] [--rounds R]\n");
            return a == "--help" ? 0 : 2;
        }
    }
    // The ways send whole receipts only, so a remainder would make them write more rows than the
    // rate is computed from: 110 becomes 100.
    rows -= rows % kRowsPerReceipt;
    try {
        // The order of declaration matters: destruction runs backwards, so the session closes
        // before the database object goes, and the server goes last.
        PgServer server;
        const test::TempDir odbc;
        const test::PgDatabase database(odbc);
        database.RunScript(
            "COMP01", db::PostgresDdl(bench::ReadText(VANTOR_SOURCE_DIR "/schema/company.sql")));
        const Session session(database.LibpqText() + " user=postgres");
        // Lets the unqualified PURTH in the statements resolve to this schema.
        session.Exec("SET search_path TO COMP01");
        const Shape shape = ReadShape(session);
        struct Way {
            const char* name;
            std::function<double(const Session&, const Shape&, int)> run;
            Range seconds, ratio;
        };
        std::vector<Way> ways = {
            {"values", ByValues, {}, {}}, {"unnest", ByUnnest, {}, {}}, {"copy", ByCopy, {}, {}}};
        // The fixed order inside string_agg makes the digest depend on the rows' content and not
        // on how they happen to be stored.
        const std::string digest = "SELECT md5(string_agg(t::text, '|' ORDER BY TH001, TH002, "
                                   "TH003)) FROM PURTH AS t";
        std::string expected;
        for (int round = 0; round < rounds; ++round) {
            // Alternated: each round starts one way further on.
            for (std::size_t k = 0; k < ways.size(); ++k) {
                Way& way = ways[(k + static_cast<std::size_t>(round)) % ways.size()];
                // Every run starts with an empty table, and the checkpoint writes out the pages
                // the previous run left dirty, so that work is not charged to the next one. Both
                // come before the way starts its clock.
                session.Exec("TRUNCATE PURTH");
                session.Exec("CHECKPOINT");
                way.seconds.values.push_back(way.run(session, shape, rows));
                // In round 0 the order starts at ways[0], so the digest of values becomes the
                // reference for the other two. Later rounds are only timed.
                if (round == 0) {
                    const std::string got = session.Value(digest);
                    if (expected.empty())
                        expected = got;
                    else if (got != expected) {
                        std::fprintf(stderr, "rows_bench: %s wrote other rows than %s\n", way.name,
                                     ways[round % ways.size()].name);
                        return 1;
                    }
                }
            }
            // Waits until the round is complete, because values may run last: round 1 goes unnest,
            // copy, values. Each back() is then a time from this same round.
            for (Way& way : ways)
                way.ratio.values.push_back(way.seconds.values.back() /
                                           ways[0].seconds.values.back());
        }
        std::printf("%d receipt lines of %d columns in receipts of %d, one transaction, "
                    "%d alternated rounds; rows checked equal\n",
                    rows, kColumns, kRowsPerReceipt, rounds);
        std::printf("%-8s %10s %10s   %s\n", "way", "rows/s", "seconds",
                    "way / values median [range]");
        // The ratio shown is the median of the per-round ratios, so it can differ from the
        // quotient of the two medians in the seconds column.
        for (const Way& way : ways)
            std::printf("%-8s %10.0f %10.2f   %.2f [%.2f..%.2f]\n", way.name,
                        rows / way.seconds.Median(), way.seconds.Median(), way.ratio.Median(),
                        way.ratio.Min(), way.ratio.Max());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rows_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
