// Statement texts in the server's terms: the system's T-SQL translated for
// PostgreSQL with $1, $2, ... for its "?"s, an INSERT of one row taken as one
// of many rows, and the texts of the parameter values.
#pragma once

#include "platform/Variant.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantor::db::pg {

// The text of a parameter value as PostgreSQL reads it; nullptr for NULL.
// storage keeps what the answer points into.
const char* ParameterText(const Variant& value, std::string& storage);

// The statement in PostgreSQL's terms with $1, $2, ... for its "?"s.
struct Text {
    std::string sql;
    int parameters = 0;
    bool returnsRows = false;
    // An INSERT of one row of VALUES holding all of its parameters, which
    // may take many rows in one statement: the text up to VALUES, and the
    // row's text cut at its parameters (one piece more than parameters).
    std::string rowsHead;
    std::vector<std::string> rowPieces;

    bool TakesRows() const { return !rowPieces.empty(); }
    // The statement inserting `rows` rows, their parameters numbered on.
    std::string RowsText(std::size_t rows) const;
};

Text ToPostgres(const std::string& statement);

// Deferred runs of one INSERT that takes rows, gathered to be sent as one
// statement: each row's parameter texts (copied, since the caller's values
// change with its next row) and its run's number.
struct RowBatch {
    std::shared_ptr<const Text> text;
    std::string values;                 // the texts, each ended by a NUL
    std::vector<std::ptrdiff_t> starts; // where each parameter's text starts; -1 for NULL
    std::vector<std::uint64_t> sequences;

    std::size_t Rows() const { return sequences.size(); }
    void Add(const std::vector<const char*>& row, std::uint64_t sequence);
    // The parameter texts of rows [first, first + count), for sending.
    std::vector<const char*> Texts(std::size_t first, std::size_t count) const;
};

} // namespace vantor::db::pg
