// Rewrites the T-SQL forms this system writes into statements the embedded
// SQLite engine or a PostgreSQL server runs; SQL Server gets them as they
// are.  Statements stay as the system writes them everywhere else (logs,
// traces); only the backend sees the translation.
//
// Translated forms (SQLite; PostgreSQL where it differs):
//   name=expression in a select list      -> expression AS name
//   SELECT TOP n ...                        -> SELECT ... LIMIT n
//   convert(int, x) (and float, varchar...) -> CAST(x AS INTEGER) ...
//                                              (float: REAL; DOUBLE PRECISION)
//   @@version                               -> the engine's name and version
//                                              (PostgreSQL: version())
//   NAME.dbo.T, NAME..T                     -> NAME.T (SQLite attaches NAME;
//                                              in PostgreSQL it is a schema)
//   ISNULL(a, b), LEN(x)                    -> IFNULL(a, b), LENGTH(x)
//                                              (COALESCE(a, b), LENGTH(x))
//   UPDATE alias SET ... FROM table alias [INNER] JOIN ... ON c WHERE w
//                                           -> UPDATE table AS alias SET ...
//                                              FROM ... WHERE (c) AND (w)
//   getdate()                               -> SQLite: a function the backend
//                                              registers; LOCALTIMESTAMP(3)
//   [name]                                  -> PostgreSQL: name
//   'text' + x, x + 'text'                  -> PostgreSQL: 'text' || x ...
//   SELECT ... FROM T AS A WITH (UPDLOCK[, ROWLOCK]) ...
//                                           -> SQLite: the hint goes (its write
//                                              transaction holds the database);
//                                              PostgreSQL: ... FOR NO KEY UPDATE OF A
// Anything recognisably T-SQL that has no translation raises EDBEngineError
// naming the construct.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantor::db {

enum class Dialect { Sqlite, Postgres, SqlServer };

struct Translation {
    std::string text;
    // Databases named by three-part names, in order of first appearance.
    std::vector<std::string> databases;
};
using SqliteTranslation = Translation;

Translation TranslateStatement(std::string_view statement, Dialect dialect);

// The column types of schema statements (CREATE TABLE, ALTER TABLE) of the
// system, written for the embedded engine, in a server's terms: REAL(p, s),
// a decimal kept as a double there, is NUMERIC(p, s) on PostgreSQL and
// DECIMAL(p, s) on SQL Server; a plain REAL, eight bytes there, is DOUBLE
// PRECISION on PostgreSQL (whose REAL has four).  TranslateStatement applies
// it to such statements.
std::string TranslateColumnTypes(std::string_view ddl, Dialect dialect);
Translation TranslateForSqlite(std::string_view statement);

} // namespace vantor::db
