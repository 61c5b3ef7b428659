#include "StatusForm.h"

#include "platform/Errors.h"
#include "platform/Text.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace vantor {

namespace {

struct ModeTexts {
    const char* mode;
    const char* titleKey;
    const char* titleDefault;
    const char* lineKey;
    const char* lineDefault;
};

const ModeTexts kModes[] = {
    {"B", "CaptionB", "批处理进度显示", "LblB", "批处理处理进度"},
    {"R", "CaptionR", "报表作业进度显示", "LblR", "报表作业处理进度"},
    {"T", "CaptionT", "审核作业进度显示", "LblT", "审核作业处理进度"},
};
const ModeTexts kOtherMode = {"", "CaptionO", "作业进度显示", "LblO", "作业处理进度"};

// Draws "title line [#####.....]  42%" on one terminal line, at most every
// 50 ms and always at the end.
class TerminalBar {
public:
    void operator()(const TfrmStatus& form) {
        if (!::isatty(STDERR_FILENO))
            return;
        const auto now = std::chrono::steady_clock::now();
        const int percent = form.StatusBar.PercentDone();
        const bool finished = form.StatusBar.Progress() >= form.StatusBar.MaxValue();
        if (!finished && percent == lastPercent_ && now - last_ < std::chrono::milliseconds(50))
            return;
        last_ = now;
        lastPercent_ = percent;
        const int width = 30;
        const int filled = percent * width / 100;
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(width - filled), '.');
        const std::string text = ToLocaleCharset(form.Caption + " " + form.Label1Caption);
        std::fprintf(stderr, "\r%s [%s] %3d%%%s", text.c_str(), bar.c_str(), percent,
                     finished ? "\n" : "");
        std::fflush(stderr);
    }

private:
    std::chrono::steady_clock::time_point last_{};
    int lastPercent_ = -1;
};

} // namespace

void TGauge::SetMinValue(std::int32_t value) {
    if (value > max_)
        throw EConvertError("Property value out of range: MinValue above MaxValue");
    min_ = value;
    SetProgress(progress_);
}

void TGauge::SetMaxValue(std::int32_t value) {
    if (value < min_)
        throw EConvertError("Property value out of range: MaxValue below MinValue");
    max_ = value;
    SetProgress(progress_);
}

void TGauge::SetProgress(std::int32_t value) {
    progress_ = value < min_ ? min_ : value > max_ ? max_ : value;
}

int TGauge::PercentDone() const {
    if (max_ == min_)
        return 0;
    return static_cast<int>((static_cast<long long>(progress_) - min_) * 100 /
                            (static_cast<long long>(max_) - min_));
}

TfrmStatus::TfrmStatus() : presenter_(TerminalBar()) {}

TfrmStatus::TfrmStatus(Presenter presenter) : presenter_(std::move(presenter)) {}

TfrmStatus::~TfrmStatus() = default;

std::string TfrmStatus::GetLangText(const std::string& formName, const std::string& key,
                                    const std::string& defaultText) const {
    return GetLangMsg(LangDesignType, formName, key, defaultText);
}

void TfrmStatus::StartProgress(const std::string& mode, const std::string& queueID,
                               std::int32_t min, std::int32_t max) {
    const std::string upper = UpperCase(mode);
    const ModeTexts* texts = &kOtherMode;
    for (const ModeTexts& m : kModes)
        if (upper == m.mode)
            texts = &m;
    const std::string title = GetLangText("TfrmStatus", texts->titleKey, texts->titleDefault);
    const std::string line = GetLangText("TfrmStatus", texts->lineKey, texts->lineDefault);
    const std::string prefix = texts == &kOtherMode ? mode : std::string();
    Caption = prefix + title;
    Label1Caption = prefix + line + "-[" + queueID + "]";
    // Widen before narrowing so that the new range is never empty on the way.
    if (min <= StatusBar.MaxValue()) {
        StatusBar.SetMinValue(min);
        StatusBar.SetMaxValue(max);
    } else {
        StatusBar.SetMaxValue(max);
        StatusBar.SetMinValue(min);
    }
    StatusBar.SetProgress(0);
    // Code-page conversion of the texts runs once per form.
    Converted = true;
    Visible = true;
    Repaint();
}

void TfrmStatus::StepProgress() {
    StatusBar.SetProgress(StatusBar.Progress() + 1);
    Repaint();
}

void TfrmStatus::Repaint() {
    if (presenter_ && Visible)
        presenter_(*this);
}

} // namespace vantor
