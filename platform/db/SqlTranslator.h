// Rewrites the T-SQL forms this system writes into statements the embedded
// SQLite engine runs.  Statements stay as the system writes them everywhere
// else (logs, traces); only the embedded backend sees the translation.
//
// Translated forms:
//   name=expression in a select list      -> expression AS name
//   SELECT TOP n ...                        -> SELECT ... LIMIT n
//   convert(int, x) (and float, varchar...) -> CAST(x AS INTEGER) ...
//   @@version                               -> the engine's name and version
//   NAME.dbo.T, NAME..T                     -> NAME.T (NAME is attached)
//   ISNULL(a, b), LEN(x)                    -> IFNULL(a, b), LENGTH(x)
//   UPDATE alias SET ... FROM table alias [INNER] JOIN ... ON c WHERE w
//                                           -> UPDATE table AS alias SET ...
//                                              FROM ... WHERE (c) AND (w)
// getdate() is a function the backend registers, so it needs no rewriting.
// Anything recognisably T-SQL that has no translation raises EDBEngineError
// naming the construct.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantor::db {

struct SqliteTranslation {
    std::string text;
    // Databases named by three-part names, in order of first appearance.
    std::vector<std::string> databases;
};

SqliteTranslation TranslateForSqlite(std::string_view statement);

} // namespace vantor::db
