// What the vantor-batch host prints about runs: the outcome of one run as
// text or as one JSON object, and the run history as a table or as JSON
// lines.
#pragma once

#include "batch/RunHistory.h"

#include <ostream>
#include <string>
#include <vector>

namespace vantor {

// One JSON object for a finished, refused or raising run (or resume: its
// receipts are those it handed, or would hand, to approval).
std::string RunReportJson(const TRunReport& report, bool dryRun, bool resume = false);
// One JSON object for a row of the history.
std::string RunRecordJson(const TRunRecord& run);
// The documents of a run as a table; numbers marked provisional for a
// dry run.
void PrintDocuments(std::ostream& out, const std::vector<TRunDocument>& documents, bool dryRun);
// The receipts a resume would hand to approval, as a table.
void PrintPendingApprovals(std::ostream& out, const std::vector<TRunDocument>& documents);
// The history as a table, one line per run.
void PrintHistory(std::ostream& out, const std::vector<TRunRecord>& runs);

} // namespace vantor
