// The progress form a batch run shows: a title, one line naming the phase
// and the queue, and a gauge, on the base form.  A presenter draws it after
// every change: by default a progress bar on standard error when that is a
// terminal, nothing otherwise.
#pragma once

#include "QVForm.h"
#include "platform/components/Bevel.h"
#include "platform/components/Gauge.h"
#include "platform/components/Label.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace vantor {

// The progress line "TEXT [#####.....]  42%" fitted into a terminal of the
// given columns without wrapping: the bar shrinks first, then the text is
// cut; wide (Chinese) characters count two columns.
std::string ProgressLine(const std::string& text, int percent, int columns);

// The line a run shows on a terminal while it makes its documents, before
// any window of its own: "VIRI01: receipts 12/138, lines 530/6300 (8%),
// 1234 lines/s, 5s left".  It fits the terminal's width, is redrawn at most
// every 200 ms (and at its start and end), and is wiped when the work ends,
// so that the approval bar, or whatever is printed next, starts on a clean
// line.  Nothing is drawn when standard error is no terminal.
//
// Made without totals, it first shows the run reading its selection,
// "VIRI01: reading the selection: 1200 rows", until its first Step: on a
// large selection that read alone can take long, and a line of zeros would
// look stuck.  The rate and the time left count from that first Step.
class TWorkProgressLine {
public:
    TWorkProgressLine(std::string title, long long receipts, long long lines);
    explicit TWorkProgressLine(std::string title);
    ~TWorkProgressLine();
    TWorkProgressLine(const TWorkProgressLine&) = delete;
    TWorkProgressLine& operator=(const TWorkProgressLine&) = delete;

    // The totals, once known; the line goes on showing the reading.
    void SetTotals(long long receipts, long long lines);
    // Rows of the selection read so far; drawn at once with now, else at
    // most every 200 ms.
    void Reading(long long rows, bool now = false);
    void Step(long long receiptsDone, long long linesDone);
    // Draws the last state once more and wipes the line.
    void End();

    // The text for a state after seconds of work, in columns: the parts at
    // its end are left out first when the terminal is narrow.
    static std::string Text(const std::string& title, long long receiptsDone, long long receipts,
                            long long linesDone, long long lines, double seconds, int columns);
    // The text while the selection is read, in columns.
    static std::string ReadingText(const std::string& title, long long rows, int columns);

private:
    TWorkProgressLine(std::string title, long long receipts, long long lines, bool reading);
    void Draw();
    std::string title_;
    long long receipts_, lines_;
    long long receiptsDone_ = 0, linesDone_ = 0;
    bool terminal_;
    bool ended_ = false;
    bool reading_ = false;
    long long rows_ = 0;
    // Changed since it was last drawn.
    bool changed_ = false;
    std::chrono::steady_clock::time_point start_, lastDrawn_;
};

class TfrmStatus : public TQVForm {
    VANTOR_PUBLISHED
public:
    using TPresenter = std::function<void(const TfrmStatus&)>;

    // The default presenter draws on a terminal's standard error.
    explicit TfrmStatus(TComponent* owner = nullptr);
    TfrmStatus(TComponent* owner, TPresenter presenter);

    // A new progress form, loaded and created.
    static std::unique_ptr<TfrmStatus> Create(TPresenter presenter = {});

    TGauge& StatusBar;
    TLabel& Label1;
    TBevel& Bevel1;

    // Sets the title and line for the mode ("B" batch, "R" report, "T"
    // approval, anything else a generic job), the gauge range, converts and
    // shows the form (applying its language files the first time).
    void StartProgress(const std::string& mode, const std::string& queueID, std::int32_t min,
                       std::int32_t max);
    // One step forward, then the form is drawn again.
    void StepProgress();
    void FormDestroy() {}
};

} // namespace vantor
