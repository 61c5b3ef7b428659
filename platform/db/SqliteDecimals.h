// Decimal columns on the embedded engine.
//
// SQLite has no decimal type: a column declared REAL(p, s), as the schema
// writes a decimal of s places (or NUMERIC(p, s), DECIMAL(p, s)), holds its
// numbers as doubles, and SUM adds doubles, whose binary fractions do not
// add up (4,000 amounts of cents total 76706.0599999998).  So that such a column holds and totals
// what a server's decimal column does, the backend rewrites each statement once, when it is first
// prepared:
//   - a value a statement stores in such a column is rounded to the
//     column's scale as the server rounds it (platform/Decimal.h): a
//     parameter bound for it (INSERT ... VALUES, UPDATE ... SET c = ?) when
//     it is bound, any other expression by vantor_decimal(expr, scale);
//   - SUM over such columns becomes vantor_decimal_sum(expr, scale), which
//     adds the values in whole units of the scale, exactly, as the server's
//     decimal SUM does.  A SUM of products or quotients is left as it is
//     (its exact value has more places than any one column).
// Columns of other declared types (plain REAL, as an older database has
// them) are left as they are.
#pragma once

#include <sqlite3.h>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::db {

// The scale of a declared column type: 4 for "REAL(18, 4)", "NUMERIC(18, 4)"
// or "DECIMAL(18,4)", 0 for "NUMERIC(9)"; -1 for any other type (REAL).
int DeclaredScale(std::string_view type);

// Where the scales of a statement's columns come from.
class DecimalScales {
public:
    virtual ~DecimalScales() = default;
    // The scale of the column of the table (database empty: the first
    // database that has the table, as SQLite finds unqualified names);
    // -1 when it is no decimal column.
    virtual int Of(const std::string& database, const std::string& table,
                   const std::string& column) = 0;
    // The largest scale of a decimal column of that name in any table of
    // the databases; -1 when there is none.
    virtual int OfColumn(const std::string& column) = 0;
};

struct DecimalPlan {
    // The statement with the rounding and exact sums written in.
    std::string text;
    // Per parameter, in order: the scale its value is rounded to when
    // bound, or -1.
    std::vector<int> parameterScales;
};

// The plan for a statement in SQLite's terms (already translated).
DecimalPlan PlanDecimals(std::string_view statement, DecimalScales& scales);

// Registers vantor_decimal and vantor_decimal_sum on a connection.
void RegisterDecimalFunctions(sqlite3* db);

} // namespace vantor::db
