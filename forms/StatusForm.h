// The progress form a batch run shows: a title, one line naming the phase
// and the queue, and a gauge, on the base form.  A presenter draws it after
// every change: by default a progress bar on standard error when that is a
// terminal, nothing otherwise.
#pragma once

#include "QVForm.h"
#include "platform/components/Bevel.h"
#include "platform/components/Gauge.h"
#include "platform/components/Label.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vantor {

// The progress line "TEXT [#####.....]  42%" fitted into a terminal of the
// given columns without wrapping: the bar shrinks first, then the text is
// cut; wide (Chinese) characters count two columns.
std::string ProgressLine(const std::string& text, int percent, int columns);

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
