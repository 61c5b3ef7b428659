#include "platform/db/SqliteDecimals.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vantor::db {
namespace {

TEST(SqliteDecimals, ScaleOfADeclaredType) {
    const std::pair<const char*, int> cases[] = {
        {"REAL(18, 4)", 4}, {"NUMERIC(18, 4)", 4},   {"decimal(9,6)", 6},
        {"NUMERIC(9)", 0},  {"NUMERIC", -1},         {"REAL", -1},
        {"TEXT", -1},       {"NUMERIC(18, 40)", -1}, {"", -1},
    };
    for (const auto& [type, scale] : cases)
        EXPECT_EQ(DeclaredScale(type), scale) << type;
}

// Columns A (four places) and Q (six) of table T in database C; N is text.
struct Scales : DecimalScales {
    std::map<std::string, int> columns{{"A", 4}, {"Q", 6}};
    int Of(const std::string& database, const std::string& table,
           const std::string& column) override {
        if ((database != "C" && !database.empty()) || table != "T")
            return -1;
        return OfColumn(column);
    }
    int OfColumn(const std::string& column) override {
        const auto found = columns.find(column);
        return found == columns.end() ? -1 : found->second;
    }
};

TEST(SqliteDecimals, WhatAStatementStoresIsRounded) {
    struct Case {
        const char* statement;
        const char* planned;
        std::vector<int> parameterScales;
    };
    const Case cases[] = {
        // Bound values are rounded when bound; the text stays.
        {"INSERT INTO C.T (N, A, Q) VALUES (?, ?, ?)",
         "INSERT INTO C.T (N, A, Q) VALUES (?, ?, ?)",
         {-1, 4, 6}},
        {"INSERT INTO T (A, N) VALUES (?, ?), (1 + ?, 'x'), (NULL, ?)",
         "INSERT INTO T (A, N) VALUES (?, ?), (vantor_decimal(1 + ?, 4), 'x'), (NULL, ?)",
         {4, -1, -1, -1}},
        {"UPDATE C.T AS X SET A = ?, Q = Q * 3, N = ? WHERE N = ?",
         "UPDATE C.T AS X SET A = ?, Q = vantor_decimal(Q * 3, 6), N = ? WHERE N = ?",
         {4, -1, -1}},
        {"UPDATE T SET A=B.S FROM (SELECT 1 AS S) AS B WHERE A=?",
         "UPDATE T SET A=vantor_decimal(B.S, 4) FROM (SELECT 1 AS S) AS B WHERE A=?",
         {-1}},
        // Another table's columns are not these.
        {"INSERT INTO C.U (A) VALUES (?)", "INSERT INTO C.U (A) VALUES (?)", {-1}},
        {"INSERT INTO T (A) SELECT ?", "INSERT INTO T (A) SELECT ?", {-1}},
        // Sums over decimal columns are exact; a select item keeps its name.
        {"SELECT SUM(A), sum(X.Q) AS S FROM T AS X",
         "SELECT vantor_decimal_sum(A, 4) AS \"SUM(A)\", vantor_decimal_sum(X.Q, 6) AS S FROM T "
         "AS X",
         {}},
        {"SELECT COALESCE(SUM(CASE WHEN N = '2' THEN FLOOR(Q) ELSE Q END), 0) FROM T",
         "SELECT COALESCE(vantor_decimal_sum(CASE WHEN N = '2' THEN FLOOR(Q) ELSE Q END, 6), 0) "
         "FROM T",
         {}},
        {"SELECT SUM(A + 0.00001) FROM T",
         "SELECT vantor_decimal_sum(A + 0.00001, 5) AS \"SUM(A "
         "+ 0.00001)\" FROM T",
         {}},
        // Products have more places than a column; text is not a decimal.
        {"SELECT SUM(A * Q), SUM(DISTINCT A), SUM(N) FROM T",
         "SELECT SUM(A * Q), SUM(DISTINCT A), SUM(N) FROM T",
         {}},
    };
    for (const Case& c : cases) {
        Scales scales;
        const DecimalPlan plan = PlanDecimals(c.statement, scales);
        EXPECT_EQ(plan.text, c.planned) << c.statement;
        EXPECT_EQ(plan.parameterScales, c.parameterScales) << c.statement;
    }
}

} // namespace
} // namespace vantor::db
