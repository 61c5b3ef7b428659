// What a worker counts and measures, and the queue as it last read it, in
// the text a Prometheus server scrapes.  The worker's loop records; the
// thread that answers a scrape renders: every member takes the one lock.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vantor {

// A cumulative histogram, as Prometheus keeps one: counts per upper bound.
class THistogram {
public:
    explicit THistogram(std::vector<double> bounds);
    void Observe(double value);
    // The series of a histogram named name, with its HELP and TYPE lines.
    std::string Text(const std::string& name, const std::string& help) const;

private:
    std::vector<double> bounds_;
    std::vector<unsigned long long> counts_;
    unsigned long long count_ = 0;
    double sum_ = 0;
};

// A company's queue as one read saw it.
struct TQueueFigures {
    long long Queued = 0;
    long long Running = 0;
    // Seconds since the oldest queued run became due (0: none due).
    double OldestDueAge = 0;
};

// A run of this worker reading its selection, before its first receipt.
struct TSelectionRead {
    std::size_t Company = 0;
    std::string EntryID;
    long long Rows = 0;
};

class TWorkerMetrics {
public:
    TWorkerMetrics(std::vector<std::string> companies, int slots, int companyLimit);

    // ---- what the worker's loop records ----
    void SetDraining();
    // This worker's run processes of each company (by index) now.
    void SetBusy(const std::vector<int>& perCompany);
    // The runs of this worker that read their selection now.
    void SetSelectionReads(std::vector<TSelectionRead> reads);
    // One read of every company's queue (by index), at unixSeconds.
    void SetQueue(const std::vector<TQueueFigures>& perCompany, double unixSeconds);
    // A run process claimed a run: waited seconds from due to claim (a
    // run taken over from a dead process has no such wait: negative).
    void Claimed(std::size_t company, double waited, bool rescued);
    void Ended(std::size_t company, const std::string& state, double seconds, long long receipts,
               long long lines);
    void Retried(std::size_t company);
    void Fenced(std::size_t company);
    // The run limit each company (by index) keeps now (0: none).
    void SetCompanyLimits(const std::vector<int>& perCompany);
    // The server ("host:port") the worker's session is on now; empty while
    // it has none (the server is away).
    void SetServer(const std::string& address);
    // Connected again after losing its session, outageSeconds after.
    void Reconnected(const std::string& address, double outageSeconds);

    // The exposition text of everything above.
    std::string Text() const;

private:
    struct TCompanyCounts {
        std::map<std::string, unsigned long long> Ended;
        unsigned long long Retries = 0, Rescues = 0, Fencings = 0;
        unsigned long long Receipts = 0, Lines = 0;
        int Busy = 0;
        int Limit = 0;
        TQueueFigures Queue;
    };

    mutable std::mutex lock_;
    std::vector<std::string> companies_;
    std::vector<TCompanyCounts> counts_;
    int slots_;
    // When the worker started (Unix time).
    double startedAt_;
    bool draining_ = false;
    std::string server_;
    unsigned long long reconnects_ = 0;
    double lastOutage_ = 0;
    double queueReadAt_ = 0;
    std::vector<TSelectionRead> selectionReads_;
    THistogram claimWait_;
    THistogram runDuration_;
};

} // namespace vantor
