#include "StatusForm.h"

#include "platform/Errors.h"
#include "platform/Text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace vantor {

namespace {

struct ModeTexts {
    const char* mode;
    const char* titleKey;
    const char* titleDefault;
    const char* lineKey;
    const char* lineDefault;
};

// The mode letters must be upper case, since StartProgress compares them with the upper-cased
// mode: "t" finds the "T" row.
const ModeTexts kModes[] = {
    {"B", "CaptionB", "批处理进度显示", "LblB", "批处理处理进度"},
    {"R", "CaptionR", "报表作业进度显示", "LblR", "报表作业处理进度"},
    {"T", "CaptionT", "审核作业进度显示", "LblT", "审核作业处理进度"},
};
// StartProgress recognises the fallback by this object's address, so it must stay a single object
// and not be copied into the table.
const ModeTexts kOtherMode = {"", "CaptionO", "作业进度显示", "LblO", "作业处理进度"};

// Columns of the terminal standard error is, 80 when it does not say.
int TerminalColumns() {
    winsize size{};
    // The call can succeed and still report a width of 0, which counts as unknown here.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        // Text that is not a number gives 0 and so falls through to the default.
        const int n = std::atoi(columns);
        if (n > 0)
            return n;
    }
    return 80;
}

// Draws the progress line at most every 50 ms and always at the end.
class TerminalBar {
public:
    void operator()(const TfrmStatus& form) {
        // Output sent to a file or pipe gets no carriage returns or escape sequences.
        if (!::isatty(STDERR_FILENO))
            return;
        const auto now = std::chrono::steady_clock::now();
        const int percent = form.StatusBar.PercentDone();
        const bool finished = form.StatusBar.Progress() >= form.StatusBar.MaxValue();
        // A new percentage is drawn at once; the 50 ms hold back only a repeat of the same one.
        // The finished state passes in any case, because it also writes the newline that leaves
        // the bar standing.
        if (!finished && percent == lastPercent_ && now - last_ < std::chrono::milliseconds(50))
            return;
        last_ = now;
        lastPercent_ = percent;
        const std::string line =
            ProgressLine(form.Caption + " " + form.Label1.Caption, percent, TerminalColumns());
        // "\x1b[K" clears what a longer earlier line left to the right.
        std::fprintf(stderr, "\r%s\x1b[K%s", ToLocaleCharset(line).c_str(), finished ? "\n" : "");
        std::fflush(stderr);
    }

private:
    std::chrono::steady_clock::time_point last_{};
    // No percentage from 0 up equals -1, so the first call draws whatever the clock says.
    int lastPercent_ = -1;
};

// Terminal columns a character takes: two for the wide East Asian ranges.
int CharColumns(char32_t c) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

} // namespace

std::string ProgressLine(const std::string& text, int percent, int columns) {
    // One column stays free: writing into the last one wraps on many terminals.
    const int usable = std::max(columns - 1, 0);
    const std::string tail = [&] {
        char buffer[16];
        // Padding to three digits keeps the tail at five columns from "   7%" to " 100%", so the
        // bar does not shift as the percentage grows.
        std::snprintf(buffer, sizeof buffer, " %3d%%", percent);
        return std::string(buffer);
    }();
    const int tailColumns = static_cast<int>(tail.size());
    // The bar shrinks first (to 10 cells), then the text is cut.
    const std::u16string wide = Utf8ToUtf16(ReplaceInvalidUtf8(text));
    int textColumns = 0;
    for (char16_t c : wide)
        textColumns += (c >= 0xDC00 && c <= 0xDFFF) ? 0 : CharColumns(c);
    const int fixed = 3 + tailColumns; // " [", "]" and the percentage
    // No room for even one bar cell: only the percentage is shown, itself cut to the usable width,
    // down to an empty string.
    if (usable <= fixed) {
        const std::string percentOnly = Trim(tail);
        return percentOnly.substr(0, static_cast<std::size_t>(usable));
    }
    // With 80 columns, 34 columns of text and a fixed part of 8, 79 - 34 - 8 = 37 is clamped to 30
    // cells. With 40 columns the result is -3, so the bar takes 10 and the text is cut to 39 - 8 -
    // 10 = 21. The outer minimum lets the bar go below 10 when the row is narrower still.
    const int barCells = std::min(std::clamp(usable - textColumns - fixed, 10, 30), usable - fixed);
    const int textRoom = usable - fixed - barCells;
    std::u16string kept;
    int used = 0;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char16_t c = wide[i];
        const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size();
        // Joins a surrogate pair before measuring it: D840 DC00 becomes U+20000, two columns wide.
        // Both halves are kept or dropped together, as half a pair is not valid text.
        const char32_t cp = pair ? 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00) : c;
        const int n = CharColumns(cp);
        if (used + n > textRoom)
            break;
        used += n;
        kept += c;
        if (pair)
            kept += wide[++i];
    }
    // Rounds down, so 99% of 30 cells fills 29 and the bar is full only from 100%. The clamp keeps
    // both cell counts from going negative.
    const int filled = std::clamp(percent, 0, 100) * barCells / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(barCells - filled), '.');
    return Utf16ToUtf8(kept) + " [" + bar + "]" + tail;
}

// ---- TWorkProgressLine ------------------------------------------------------------

namespace {

// Rounds to whole seconds before choosing the unit, so 59.6 gives "1m00s" and not "60s". From an
// hour on the seconds are dropped: 3661 gives "1h01m".
std::string Duration(double seconds) {
    const long long s = static_cast<long long>(seconds + 0.5);
    char buffer[32];
    if (s < 60)
        std::snprintf(buffer, sizeof buffer, "%llds", s);
    else if (s < 3600)
        std::snprintf(buffer, sizeof buffer, "%lldm%02llds", s / 60, s % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%lldh%02lldm", s / 3600, s % 3600 / 60);
    return buffer;
}

} // namespace

TWorkProgressLine::TWorkProgressLine(std::string title, long long receipts, long long lines)
    : TWorkProgressLine(std::move(title), receipts, lines, /*reading=*/false) {}

TWorkProgressLine::TWorkProgressLine(std::string title)
    : TWorkProgressLine(std::move(title), 0, 0, /*reading=*/true) {}

TWorkProgressLine::TWorkProgressLine(std::string title, long long receipts, long long lines,
                                     bool reading)
    : title_(std::move(title)), receipts_(receipts), lines_(lines),
      terminal_(::isatty(STDERR_FILENO) != 0), reading_(reading),
      start_(std::chrono::steady_clock::now()) {
    Draw();
}

void TWorkProgressLine::SetTotals(long long receipts, long long lines) {
    receipts_ = receipts;
    lines_ = lines;
}

void TWorkProgressLine::Reading(long long rows, bool now) {
    if (!reading_)
        return;
    changed_ = changed_ || rows != rows_;
    rows_ = rows;
    if (changed_ &&
        (now || std::chrono::steady_clock::now() - lastDrawn_ >= std::chrono::milliseconds(200)))
        Draw();
}

TWorkProgressLine::~TWorkProgressLine() {
    End();
}

void TWorkProgressLine::Step(long long receiptsDone, long long linesDone) {
    receiptsDone_ = receiptsDone;
    linesDone_ = linesDone;
    changed_ = true;
    const auto now = std::chrono::steady_clock::now();
    if (reading_) {
        // The work begins: its rate is not the reading's.
        reading_ = false;
        start_ = now;
        Draw();
    } else if (now - lastDrawn_ >= std::chrono::milliseconds(200)) {
        Draw();
    }
}

void TWorkProgressLine::End() {
    // The destructor calls End again after an explicit call; a second wipe would erase whatever
    // was printed on the row since.
    if (ended_)
        return;
    // Has to come before ended_ is set, because Draw does nothing afterwards.
    Draw();
    ended_ = true;
    if (terminal_) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
    }
}

void TWorkProgressLine::Draw() {
    if (!terminal_ || ended_)
        return;
    lastDrawn_ = std::chrono::steady_clock::now();
    changed_ = false;
    const double seconds = std::chrono::duration<double>(lastDrawn_ - start_).count();
    const std::string text = reading_ ? ReadingText(title_, rows_, TerminalColumns())
                                      : Text(title_, receiptsDone_, receipts_, linesDone_, lines_,
                                             seconds, TerminalColumns());
    std::fprintf(stderr, "\r%s\x1b[K", ToLocaleCharset(text).c_str());
    std::fflush(stderr);
}

std::string TWorkProgressLine::Text(const std::string& title, long long receiptsDone,
                                    long long receipts, long long linesDone, long long lines,
                                    double seconds, int columns) {
    std::vector<std::string> parts;
    parts.push_back(title + ": receipts " + std::to_string(receiptsDone) + "/" +
                    std::to_string(receipts));
    // Zero lines give 0% instead of a division by zero, and counts beyond the expected total stay
    // at 100%.
    const int percent = lines > 0 ? static_cast<int>(std::min(linesDone, lines) * 100 / lines) : 0;
    parts.push_back("lines " + std::to_string(linesDone) + "/" + std::to_string(lines) + " (" +
                    std::to_string(percent) + "%)");
    // A rate needs a moment of work before it means anything.
    const bool measured = seconds >= 0.5 && linesDone > 0;
    // 530 of 6300 lines after 2 seconds make 265 lines/s, and the remaining 5770 lines give 21.8
    // seconds, shown as "22s left". If more lines are done than expected, the remaining time shows
    // as a dash.
    const double rate = measured ? linesDone / seconds : 0;
    parts.push_back(measured ? std::to_string(static_cast<long long>(rate)) + " lines/s"
                             : "- lines/s");
    parts.push_back(measured && lines >= linesDone ? Duration((lines - linesDone) / rate) + " left"
                                                   : "- left");
    // One column stays free: writing into the last one wraps on many terminals.
    const std::size_t usable = static_cast<std::size_t>(std::max(columns - 1, 0));
    while (!parts.empty()) {
        std::string text;
        for (const std::string& part : parts)
            text += (text.empty() ? "" : ", ") + part;
        // Drops whole parts from the end until the rest fits; a first part that is still too long
        // is cut. In 60 columns a 67-character line loses its remaining time and fits with 57.
        if (text.size() <= usable || parts.size() == 1)
            return text.substr(0, usable);
        parts.pop_back();
    }
    return {};
}

std::string TWorkProgressLine::ReadingText(const std::string& title, long long rows, int columns) {
    const std::string text =
        title + ": reading the selection: " + std::to_string(rows) + (rows == 1 ? " row" : " rows");
    return text.substr(0, static_cast<std::size_t>(std::max(columns - 1, 0)));
}

// ---- TfrmStatus -----------------------------------------------------------------

const TClassInfo& TfrmStatus::StaticClassInfo() {
    // Built at the first call, and linked to the base form's class information, which is requested
    // first.
    static const TClassInfo info = Published<TfrmStatus>("TfrmStatus", &TQVForm::StaticClassInfo());
    return info;
}

// Each form gets a TerminalBar of its own, so the drawing state of one form does not hold back
// another.
TfrmStatus::TfrmStatus(TComponent* owner) : TfrmStatus(owner, TerminalBar()) {}

TfrmStatus::TfrmStatus(TComponent* owner, TPresenter presenter)
    : TQVForm(owner), StatusBar(Own<TGauge>(*this)), Label1(Own<TLabel>(*this)),
      Bevel1(Own<TBevel>(*this)) {
    // The design-time values of the progress form's resource.
    Name = "frmStatus";
    // The batch texts stand here only until StartProgress replaces them.
    Caption = "批处理进度显示";
    Left = 157;
    Top = 197;
    ClientWidth = 424;
    ClientHeight = 55;
    BorderIcons = 1u << 0; // biSystemMenu
    BorderStyle = 1;       // bsSingle
    Font.Height = -11;
    Font.Name = "宋体";
    TextHeight = 11;

    StatusBar.Name = "StatusBar";
    StatusBar.Left = 17;
    StatusBar.Top = 22;
    StatusBar.Width = 389;
    StatusBar.Height = 18;
    StatusBar.BackColor = clWindow;
    StatusBar.ForeColor = clBlue;
    StatusBar.Font.Name = "宋体";
    StatusBar.Font.Height = -13;
    StatusBar.Font.Color = clBlue;
    StatusBar.ParentColor = false;
    StatusBar.ParentFont = false;
    StatusBar.SetProgress(0);

    Label1.Name = "Label1";
    Label1.Left = 17;
    Label1.Top = 3;
    Label1.Width = 91;
    Label1.Height = 13;
    Label1.Caption = "批处理处理进度";
    Label1.Font.Name = "宋体";
    Label1.Font.Height = -13;
    Label1.Font.Color = clWindowText;
    Label1.ParentFont = false;

    Bevel1.Name = "Bevel1";
    Bevel1.Left = 10;
    Bevel1.Top = 10;
    Bevel1.Width = 405;
    Bevel1.Height = 37;

    // An empty presenter passed to this constructor installs none. The cast relies on the form
    // handing itself to its own Presenter.
    if (presenter)
        Presenter = [presenter](const TCustomForm& form) {
            presenter(static_cast<const TfrmStatus&>(form));
        };
}

// Unlike the constructor, an empty presenter here selects the terminal bar. Going through
// CreateForm also ends loading and runs FormCreate, which plain construction leaves out.
std::unique_ptr<TfrmStatus> TfrmStatus::Create(TPresenter presenter) {
    return presenter ? CreateForm<TfrmStatus>(nullptr, std::move(presenter))
                     : CreateForm<TfrmStatus>(nullptr);
}

void TfrmStatus::StartProgress(const std::string& mode, const std::string& queueID,
                               std::int32_t min, std::int32_t max) {
    const std::string upper = UpperCase(mode);
    const ModeTexts* texts = &kOtherMode;
    for (const ModeTexts& m : kModes)
        if (upper == m.mode)
            texts = &m;
    const std::string title =
        GetLangText("TfrmStatus", texts->titleKey, texts->titleDefault, /*convert=*/false);
    const std::string line =
        GetLangText("TfrmStatus", texts->lineKey, texts->lineDefault, /*convert=*/false);
    const std::string prefix = texts == &kOtherMode ? mode : std::string();
    Caption = prefix + title;
    Label1.Caption = prefix + line + "-[" + queueID + "]";
    // Widen before narrowing so that the new range is never empty on the way.
    if (min <= StatusBar.MaxValue()) {
        StatusBar.SetMinValue(min);
        StatusBar.SetMaxValue(max);
    } else {
        StatusBar.SetMaxValue(max);
        StatusBar.SetMinValue(min);
    }
    StatusBar.SetProgress(0);
    if (Converted) {
        QvConverter.ConvertCaption(*this);
        Label1.Caption = QvConverter.ConvertText(Label1.Caption);
    }
    ConvertForm();
    Show();
    Repaint();
}

void TfrmStatus::StepProgress() {
    // Counts one per item, so a caller that steps before its work, as the approval loop does,
    // shows a full bar while the last item is still running.
    StatusBar.SetProgress(StatusBar.Progress() + 1);
    Repaint();
}

} // namespace vantor
