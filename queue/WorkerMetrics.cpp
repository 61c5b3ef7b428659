#include "WorkerMetrics.h"

#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/Variant.h"
#include "queue/RunQueue.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <sys/resource.h>
#include <unistd.h>

#ifndef VANTOR_VERSION
#define VANTOR_VERSION "0.0.0"
#endif

namespace vantor {

namespace {

std::string Number(double value) {
    return FloatToText(value);
}

// A label's value as the text format quotes it.
std::string Quoted(const std::string& value) {
    // Backslash, quote and line break are the characters escaped; a raw line break would end the
    // sample line early. The value a"b comes out as "a\"b".
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Name and help go in unescaped, unlike label values, so callers must pass text without line
// breaks.
std::string Header(const std::string& name, const std::string& type, const std::string& help) {
    return "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// The states a run's entry ends in, each a series from the start, so that a
// rate over them is defined before the first run of that end.
constexpr std::array kEndStates = {queue_state::kDone, queue_state::kRolledBack,
                                   queue_state::kFailed, queue_state::kRefused,
                                   queue_state::kCancelled};

// From a few milliseconds (a woken idle worker) to half an hour (a queue
// that waits for a full company).
const std::vector<double> kClaimBounds = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1,
                                          2.5,   5,    10,    30,   60,  300,  1800};
// From a run of a few lines to a night's run of hundreds of thousands.
const std::vector<double> kRunBounds = {0.25, 0.5, 1,   2.5,  5,    10,   30,   60,
                                        120,  300, 600, 1800, 3600, 7200, 14400};

// The process's own figures, as every Prometheus exporter gives them:
// CPU time, memory, open and allowed file descriptors, start time.
std::string ProcessSeries(double startedAt) {
    std::string text;
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        text += Header("process_cpu_seconds_total", "counter",
                       "User and system CPU time of the worker process, in seconds.");
        text += "process_cpu_seconds_total " + Number(cpu) + "\n";
    }
    // statm: the program's size and its resident part, in pages.
    std::ifstream statm("/proc/self/statm");
    long long pages = 0, resident = 0;
    if (statm >> pages >> resident) {
        const long long page = ::sysconf(_SC_PAGESIZE);
        text += Header("process_virtual_memory_bytes", "gauge",
                       "Virtual memory size of the worker process, in bytes.");
        text += "process_virtual_memory_bytes " + std::to_string(pages * page) + "\n";
        text += Header("process_resident_memory_bytes", "gauge",
                       "Resident memory size of the worker process, in bytes.");
        text += "process_resident_memory_bytes " + std::to_string(resident * page) + "\n";
    }
    std::error_code ec;
    long long open = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++open;
    if (!ec) {
        // Less the one the count itself held open.
        text += Header("process_open_fds", "gauge", "Open file descriptors of the worker process.");
        text += "process_open_fds " + std::to_string(std::max(0LL, open - 1)) + "\n";
    }
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        text += Header("process_max_fds", "gauge",
                       "The most file descriptors the worker process may open.");
        text += "process_max_fds " + std::to_string(files.rlim_cur) + "\n";
    }
    text += Header("process_start_time_seconds", "gauge",
                   "When the worker started serving, in seconds since the Unix epoch.");
    text += "process_start_time_seconds " + Number(startedAt) + "\n";
    return text;
}

} // namespace

// counts_ takes its size from bounds_, not from the moved-from parameter, so bounds_ must stay
// declared first in the class.
THistogram::THistogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)), counts_(bounds_.size(), 0) {}

// Each count covers all values up to its bound, so one value raises every bucket it fits in: with
// bounds 0.25, 0.5 and 1, a value of 0.3 leaves the first alone and raises the other two. A value
// above the last bound shows only in count_ and sum_.
void THistogram::Observe(double value) {
    for (std::size_t i = 0; i < bounds_.size(); ++i)
        if (value <= bounds_[i])
            ++counts_[i];
    ++count_;
    sum_ += value;
}

std::string THistogram::Text(const std::string& name, const std::string& help) const {
    std::string text = Header(name, "histogram", help);
    for (std::size_t i = 0; i < bounds_.size(); ++i)
        text += name + "_bucket{le=" + Quoted(Number(bounds_[i])) + "} " +
                std::to_string(counts_[i]) + "\n";
    // The +Inf bucket needs no counter of its own, since count_ grows with every observed value;
    // it must equal the _count line below.
    text += name + "_bucket{le=\"+Inf\"} " + std::to_string(count_) + "\n";
    text += name + "_sum " + Number(sum_) + "\n";
    text += name + "_count " + std::to_string(count_) + "\n";
    return text;
}

TWorkerMetrics::TWorkerMetrics(std::vector<std::string> companies, int slots, int companyLimit)
    : companies_(std::move(companies)), counts_(companies_.size()), slots_(slots),
      startedAt_(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                     .count()),
      claimWait_(kClaimBounds), runDuration_(kRunBounds) {
    for (TCompanyCounts& c : counts_) {
        c.Limit = companyLimit;
        for (const char* state : kEndStates)
            c.Ended[state] = 0;
    }
}

void TWorkerMetrics::SetCompanyLimits(const std::vector<int>& perCompany) {
    std::lock_guard<std::mutex> guard(lock_);
    for (std::size_t i = 0; i < perCompany.size() && i < counts_.size(); ++i)
        counts_[i].Limit = perCompany[i];
}

void TWorkerMetrics::SetDraining() {
    std::lock_guard<std::mutex> guard(lock_);
    draining_ = true;
}

// Entries beyond the shorter of the two lists are ignored, so a company missing from perCompany
// keeps its earlier figure rather than falling to zero.
void TWorkerMetrics::SetBusy(const std::vector<int>& perCompany) {
    std::lock_guard<std::mutex> guard(lock_);
    for (std::size_t i = 0; i < counts_.size() && i < perCompany.size(); ++i)
        counts_[i].Busy = perCompany[i];
}

void TWorkerMetrics::SetSelectionReads(std::vector<TSelectionRead> reads) {
    std::lock_guard<std::mutex> guard(lock_);
    selectionReads_ = std::move(reads);
}

void TWorkerMetrics::SetQueue(const std::vector<TQueueFigures>& perCompany, double unixSeconds) {
    std::lock_guard<std::mutex> guard(lock_);
    for (std::size_t i = 0; i < counts_.size() && i < perCompany.size(); ++i)
        counts_[i].Queue = perCompany[i];
    // Set under the same lock as the figures, so a scrape never pairs new figures with an old read
    // time. It stays 0 until the first read.
    queueReadAt_ = unixSeconds;
}

void TWorkerMetrics::Claimed(std::size_t company, double waited, bool rescued) {
    std::lock_guard<std::mutex> guard(lock_);
    if (company >= counts_.size())
        return;
    // A rescued run counts as a rescue and stays out of the wait histogram, whatever waited holds.
    // Otherwise a negative wait is dropped, as it would raise every bucket and lower the sum.
    if (rescued)
        ++counts_[company].Rescues;
    else if (waited >= 0)
        claimWait_.Observe(waited);
}

void TWorkerMetrics::Ended(std::size_t company, const std::string& state, double seconds,
                           long long receipts, long long lines) {
    std::lock_guard<std::mutex> guard(lock_);
    if (company >= counts_.size())
        return;
    TCompanyCounts& c = counts_[company];
    ++c.Ended[state];
    // A negative duration leaves the histogram alone, while the end itself is still counted.
    if (seconds >= 0)
        runDuration_.Observe(seconds);
    // Only a committed run's lines were received: a rolled back one's are
    // not in the database.
    if (state == queue_state::kDone) {
        // Clamping comes before the cast: -1 as unsigned long long would be 18446744073709551615
        // and wreck a counter that may only rise.
        c.Receipts += static_cast<unsigned long long>(std::max(0LL, receipts));
        c.Lines += static_cast<unsigned long long>(std::max(0LL, lines));
    }
}

void TWorkerMetrics::Retried(std::size_t company) {
    std::lock_guard<std::mutex> guard(lock_);
    if (company < counts_.size())
        ++counts_[company].Retries;
}

void TWorkerMetrics::Fenced(std::size_t company) {
    std::lock_guard<std::mutex> guard(lock_);
    if (company < counts_.size())
        ++counts_[company].Fencings;
}

void TWorkerMetrics::SetServer(const std::string& address) {
    std::lock_guard<std::mutex> guard(lock_);
    server_ = address;
}

void TWorkerMetrics::Reconnected(const std::string& address, double outageSeconds) {
    std::lock_guard<std::mutex> guard(lock_);
    server_ = address;
    ++reconnects_;
    lastOutage_ = std::max(0.0, outageSeconds);
}

std::string TWorkerMetrics::Text() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::string text;
    auto perCompany = [&](const std::string& name, const std::string& type, const std::string& help,
                          auto value) {
        text += Header(name, type, help);
        for (std::size_t i = 0; i < companies_.size(); ++i)
            text += name + "{company=" + Quoted(companies_[i]) + "} " + value(counts_[i]) + "\n";
    };
    auto count = [](unsigned long long n) { return std::to_string(n); };

    text += Header("vantor_build_info", "gauge",
                   "1, with the version of the program this worker runs as a label.");
    text += "vantor_build_info{version=" + Quoted(VANTOR_VERSION) + "} 1\n";
    text += Header("vantor_worker_up", "gauge", "1 while this worker serves or drains.");
    text += "vantor_worker_up 1\n";
    text += Header("vantor_worker_draining", "gauge",
                   "1 once this worker stopped claiming runs and waits for its running ones.");
    text += std::string("vantor_worker_draining ") + (draining_ ? "1" : "0") + "\n";
    // Of a set of servers, which one serves this worker now; absent while
    // the worker has no session (the server is away).
    text += Header("vantor_worker_server_info", "gauge",
                   "1, with the server (host:port) this worker's session is on as a label.");
    if (!server_.empty())
        text += "vantor_worker_server_info{server=" + Quoted(server_) + "} 1\n";
    text += Header("vantor_worker_reconnects_total", "counter",
                   "Times this worker connected again after losing the server (a restart, a "
                   "failover).");
    text += "vantor_worker_reconnects_total " + count(reconnects_) + "\n";
    text += Header("vantor_worker_last_outage_seconds", "gauge",
                   "From losing the server to serving again, the last time (0: never lost).");
    text += "vantor_worker_last_outage_seconds " + Number(lastOutage_) + "\n";
    text += Header("vantor_worker_slots", "gauge", "Runs this worker carries out at once.");
    text += "vantor_worker_slots " + std::to_string(slots_) + "\n";
    perCompany("vantor_worker_slots_in_use", "gauge",
               "This worker's run processes of the company now.",
               [](const TCompanyCounts& c) { return std::to_string(c.Busy); });
    if (std::any_of(counts_.begin(), counts_.end(),
                    [](const TCompanyCounts& c) { return c.Limit > 0; }))
        perCompany("vantor_company_run_limit", "gauge",
                   "At most this many runs of the company at once over every worker (0: no "
                   "limit).",
                   [&](const TCompanyCounts& c) { return std::to_string(c.Limit); });

    // A run reading a large selection makes no receipt for a while: these
    // tell that from a run that is stuck.
    text += Header("vantor_worker_runs_reading_selection", "gauge",
                   "This worker's runs of the company that read their selection now, before "
                   "their first receipt.");
    for (std::size_t i = 0; i < companies_.size(); ++i)
        text +=
            "vantor_worker_runs_reading_selection{company=" + Quoted(companies_[i]) + "} " +
            std::to_string(std::count_if(selectionReads_.begin(), selectionReads_.end(),
                                         [&](const TSelectionRead& r) { return r.Company == i; })) +
            "\n";
    text += Header("vantor_run_selection_rows_read", "gauge",
                   "Rows of its selection a run of this worker has read so far, while it reads "
                   "it (one series per such run, by its queue entry).");
    for (const TSelectionRead& r : selectionReads_)
        if (r.Company < companies_.size())
            text += "vantor_run_selection_rows_read{company=" + Quoted(companies_[r.Company]) +
                    ",entry=" + Quoted(r.EntryID) + "} " + std::to_string(r.Rows) + "\n";

    text += Header("vantor_queue_runs", "gauge",
                   "Entries of the company's run queue waiting (queued) or being carried out "
                   "(running) by any worker, at the last read.");
    for (std::size_t i = 0; i < companies_.size(); ++i) {
        const TQueueFigures& q = counts_[i].Queue;
        text += "vantor_queue_runs{company=" + Quoted(companies_[i]) + ",state=\"queued\"} " +
                std::to_string(q.Queued) + "\n";
        text += "vantor_queue_runs{company=" + Quoted(companies_[i]) + ",state=\"running\"} " +
                std::to_string(q.Running) + "\n";
    }
    perCompany("vantor_queue_oldest_queued_age_seconds", "gauge",
               "Seconds since the oldest queued run became due (submitted, or its not-before "
               "time), at the last read; 0 when none is due.",
               [](const TCompanyCounts& c) { return Number(c.Queue.OldestDueAge); });
    text += Header("vantor_queue_read_timestamp_seconds", "gauge",
                   "When this worker last read the queue (Unix time); the queue figures are as "
                   "of then.");
    text += "vantor_queue_read_timestamp_seconds " + Number(queueReadAt_) + "\n";

    text += claimWait_.Text("vantor_run_claim_latency_seconds",
                            "From a run being due (its submit, or its not-before time) to its "
                            "claim by this worker.");
    text += runDuration_.Text("vantor_run_duration_seconds",
                              "From claim to end of the runs this worker carried out.");

    text += Header("vantor_runs_ended_total", "counter",
                   "Runs this worker carried out, by how their entry ended (cancelled: the "
                   "cancels it obeyed).");
    for (std::size_t i = 0; i < companies_.size(); ++i)
        for (const auto& [state, n] : counts_[i].Ended)
            text += "vantor_runs_ended_total{company=" + Quoted(companies_[i]) +
                    ",state=" + Quoted(state) + "} " + count(n) + "\n";
    perCompany("vantor_lines_received_total", "counter",
               "Order lines received by the committed runs of this worker (lines per second: "
               "its rate).",
               [&](const TCompanyCounts& c) { return count(c.Lines); });
    perCompany("vantor_receipts_total", "counter",
               "Receipts made by the committed runs of this worker.",
               [&](const TCompanyCounts& c) { return count(c.Receipts); });
    perCompany("vantor_run_retries_total", "counter",
               "Runs of this worker that failed for a passing reason and were queued again.",
               [&](const TCompanyCounts& c) { return count(c.Retries); });
    perCompany("vantor_run_rescues_total", "counter",
               "Runs whose process (or worker) died, taken over by this worker.",
               [&](const TCompanyCounts& c) { return count(c.Rescues); });
    perCompany("vantor_run_fencings_total", "counter",
               "Run processes this worker found silent for the lease and fenced.",
               [&](const TCompanyCounts& c) { return count(c.Fencings); });
    return text + ProcessSeries(startedAt_);
}

} // namespace vantor
