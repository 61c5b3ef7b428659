#include "RetryPolicy.h"

#include "RunQueue.h"

#include <algorithm>
#include <random>

namespace vantor {

TTryVerdict JudgeTry(const TRunReport& report) {
    TTryVerdict verdict;
    if (!report.NotHere.empty()) {
        verdict.EndState = queue_state::kRefused;
        return verdict;
    }
    if (report.Refused) {
        verdict.Again = report.RefusedRunning;
        verdict.EndState = queue_state::kRefused;
        return verdict;
    }
    const bool committed = report.Record && run_state::IsCommitted(report.Record->State);
    const bool passing =
        report.Failure == FailureKind::Transient || report.Failure == FailureKind::OutcomeUnknown;
    if (passing || (committed && report.Record->State != run_state::kDone &&
                    report.Record->State != run_state::kAbandoned)) {
        verdict.Again = true;
        return verdict;
    }
    if (!report.Record) {
        verdict.EndState = queue_state::kFailed;
        return verdict;
    }
    const std::string& state = report.Record->State;
    // A run the job rolled back by itself without raising (the over-receipt
    // guard, a line it would not write) was refused by it: the same run
    // would be again.
    verdict.EndState =
        state == run_state::kDone || state == run_state::kAbandoned ? queue_state::kDone
        : state == run_state::kRolledBack
            ? (report.Error.empty() ? queue_state::kRefused : queue_state::kRolledBack)
            : queue_state::kFailed;
    return verdict;
}

double RetryDelay(int tries) {
    static thread_local std::mt19937 random{std::random_device{}()};
    const double base = std::min(60.0, 0.5 * static_cast<double>(1 << std::clamp(tries, 0, 7)));
    return base * std::uniform_real_distribution<double>(0.5, 1.0)(random);
}

} // namespace vantor
