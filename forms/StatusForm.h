// The progress form a batch run shows: a title, one line naming the phase
// and the queue, and a gauge.  The form keeps its texts and gauge values for
// callers and tests; a presenter draws them as a progress bar on standard
// error when that is a terminal, and draws nothing otherwise.
#pragma once

#include "lang/LanguageController.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vantor {

// A percentage gauge: Progress stays within MinValue..MaxValue.
class TGauge {
public:
    std::int32_t MinValue() const { return min_; }
    std::int32_t MaxValue() const { return max_; }
    std::int32_t Progress() const { return progress_; }
    // Raise EConvertError when the range would be empty (max below min).
    void SetMinValue(std::int32_t value);
    void SetMaxValue(std::int32_t value);
    void SetProgress(std::int32_t value);
    // 0..100; 0 when the bounds are equal.
    int PercentDone() const;

private:
    std::int32_t min_ = 0;
    std::int32_t max_ = 100;
    std::int32_t progress_ = 0;
};

// The progress line "TEXT [#####.....]  42%" fitted into a terminal of the
// given columns without wrapping: the bar shrinks first, then the text is
// cut; wide (Chinese) characters count two columns.
std::string ProgressLine(const std::string& text, int percent, int columns);

class TfrmStatus {
public:
    // The presenter is told after every change; by default it draws on a
    // terminal's standard error.
    using Presenter = std::function<void(const TfrmStatus&)>;

    TfrmStatus();
    explicit TfrmStatus(Presenter presenter);
    ~TfrmStatus();
    TfrmStatus(const TfrmStatus&) = delete;
    TfrmStatus& operator=(const TfrmStatus&) = delete;

    // Sets the title and line for the mode ("B" batch, "R" report, "T"
    // approval, anything else a generic job), the gauge range, and shows
    // the form.
    void StartProgress(const std::string& mode, const std::string& queueID, std::int32_t min,
                       std::int32_t max);
    // One step forward, then the form is drawn again.
    void StepProgress();

    // The text of key from the language file of formName, else the default.
    std::string GetLangText(const std::string& formName, const std::string& key,
                            const std::string& defaultText) const;

    std::string Caption = "批处理进度显示";
    std::string Label1Caption = "批处理处理进度";
    TGauge StatusBar;
    bool Visible = false;
    bool Converted = false;
    bool TranslateOnShow = true;
    TDesignType LangDesignType = TDesignType::dtClient;

private:
    void Repaint();
    Presenter presenter_;
    bool drawn_ = false;
};

} // namespace vantor
