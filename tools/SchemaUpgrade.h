// Upgrading a company database on the server whose quantities, prices,
// rates and amounts are still doubles (as the schema had them before) to
// the schema's decimal columns, in place.
//
// Everything happens in one transaction, which first takes the tables it
// converts (and the run history and queue, against new runs) with a short
// lock wait: a run inside its transaction holds them, so the upgrade is
// refused rather than waiting behind it (and holding every statement that
// comes after).  Holding them, it then reads the run history and the queue:
// a run recorded as not ended whose process is there (on another machine it
// cannot be seen, so it counts as there), or a queue entry that is running,
// refuses the upgrade too: such a run would meet columns of another type
// between its statements.  Each table is converted by one ALTER TABLE that
// rounds every value to its column's scale (its fifteen-digit decimal,
// half away from zero, as the job rounds).
#pragma once

#include "data/QvADO.h"

#include <string>
#include <vector>

namespace vantor {

// A decimal column a schema script declares: its table and column, its
// type on the server ("NUMERIC(18, 4)" for REAL(18, 4)) and its scale.
struct TDecimalColumn {
    std::string Table;
    std::string Column;
    std::string Type;
    int Scale = 0;
};

// The decimal columns of the CREATE TABLE statements of a schema script.
std::vector<TDecimalColumn> DecimalColumnsOf(const std::string& script);

struct TSchemaUpgrade {
    // What changed, one line per table: "PURTH: TH007, TH015 ... (double
    // precision) to NUMERIC(18, 6) ...".
    std::vector<std::string> Changed;
    int Columns = 0;
    // Decimal columns that were decimals already.
    int Kept = 0;
    // Why nothing was changed: the runs at work (empty: upgraded, or
    // nothing to upgrade).
    std::vector<std::string> Going;
};

// Converts the double columns of the company database (a schema of the
// PostgreSQL database the connection reaches) that the script's columns
// declare decimal.  Raises EDBEngineError when the server fails.
TSchemaUpgrade UpgradeToDecimals(TQvADOConnection& connection, const std::string& database,
                                 const std::vector<TDecimalColumn>& columns);

} // namespace vantor
