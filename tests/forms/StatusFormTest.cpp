#include "forms/StatusForm.h"
#include "TestSupport.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

TEST(StatusForm, ModesTitlesAndLines) {
    test::ScopedLocale c("C"); // code page 437: language folder ENG
    test::TempDir dir;
    test::VantorRegistry registry(dir, "\"ClientPath\"=\"" + dir.Path() + "/cli\"\r\n");
    const struct {
        const char* mode;
        const char* title;
        const char* line;
    } cases[] = {
        {"B", "批处理进度显示", "批处理处理进度-[Q1]"},
        {"b", "批处理进度显示", "批处理处理进度-[Q1]"},
        {"T", "审核作业进度显示", "审核作业处理进度-[Q1]"},
        {"R", "报表作业进度显示", "报表作业处理进度-[Q1]"},
        {"X", "X作业进度显示", "X作业处理进度-[Q1]"},
        {"", "作业进度显示", "作业处理进度-[Q1]"},
    };
    int draws = 0;
    auto status = TfrmStatus::Create([&](const TfrmStatus&) { ++draws; });
    TfrmStatus& form = *status;
    for (const auto& c : cases) {
        form.StartProgress(c.mode, "Q1", 0, 3);
        EXPECT_EQ(form.Caption, c.title) << c.mode;
        EXPECT_EQ(form.Label1.Caption, c.line) << c.mode;
    }
    EXPECT_TRUE(form.Visible);
    EXPECT_EQ(draws, 6);

    // A language file of the client installation replaces a title.
    std::filesystem::create_directories(dir / "cli/MultiLanguage/ENG");
    test::WriteFile(dir / "cli/MultiLanguage/ENG/TfrmStatus.Lng",
                    "<TfrmStatus><CaptionT Msg=\"Approval\"/><LblT/></TfrmStatus>");
    form.StartProgress("T", "Q2", 0, 3);
    EXPECT_EQ(form.Caption, "Approval");
    EXPECT_EQ(form.Label1.Caption, "审核作业处理进度-[Q2]");
}

TEST(StatusForm, TraditionalChineseFromTheSimplifiedDefaults) {
    test::ScopedLocale locale("zh_TW.BIG5"); // a traditional system: titles convert too
    ASSERT_TRUE(locale.Ok());
    test::TempDir dir;
    test::VantorRegistry registry(dir, "\"ClientPath\"=\"" + dir.Path() + "/cli\"\r\n");
    test::WriteFile(dir / "cli/VantorC.ini", "[CodePage]\nUICodePage=950\n");
    auto status = TfrmStatus::Create([](const TfrmStatus&) {});
    ASSERT_EQ(status->GetUICodeMode(), 2);
    status->StartProgress("B", "Q1", 0, 2);
    EXPECT_EQ(status->Caption, "批處理進度顯示");
    EXPECT_EQ(status->Label1.Caption, "批處理處理進度-[Q1]");
    EXPECT_EQ(status->Label1.Font.Charset, 136);
    // A second start converts only the title and the line again (into
    // Taiwan's characters: 審核).
    status->Label1.Font.Charset = 1;
    status->StartProgress("T", "Q1", 0, 2);
    EXPECT_EQ(status->Caption, "審核作業進度顯示");
    EXPECT_EQ(status->Label1.Caption, "審核作業處理進度-[Q1]");
    EXPECT_EQ(status->Label1.Font.Charset, 1);
    EXPECT_EQ(status->GetLangText("TfrmStatus", "Missing", "汉字", true), "漢字");
    EXPECT_EQ(status->GetLangText("TfrmStatus", "Missing", "汉字", false), "汉字");
}

TEST(StatusForm, GaugeClampsAndRejectsAnEmptyRange) {
    auto status = TfrmStatus::Create([](const TfrmStatus&) {});
    TfrmStatus& form = *status;
    form.StartProgress("B", "Q", 0, 5);
    for (int i = 0; i < 7; ++i)
        form.StepProgress();
    EXPECT_EQ(form.StatusBar.Progress(), 5);
    EXPECT_EQ(form.StatusBar.PercentDone(), 100);
    form.StartProgress("B", "Q", 10, 20); // a range above the old one
    EXPECT_EQ(form.StatusBar.Progress(), 10);
    EXPECT_EQ(form.StatusBar.PercentDone(), 0);
    form.StartProgress("B", "Q", 0, 0);
    EXPECT_EQ(form.StatusBar.PercentDone(), 0);
    EXPECT_THROW(form.StartProgress("B", "Q", 5, 1), EConvertError);
}

TEST(StatusForm, ProgressLineFitsTheTerminal) {
    // 38 columns: sixteen wide characters and six narrow ones.
    const std::string text = "审核作业进度显示 审核作业处理进度-[Q1]";
    const struct {
        int columns;
        std::string line;
    } cases[] = {
        // Room enough: a bar of 30 cells.
        {120, text + " [###############...............]  50%"},
        // The bar gives way first, down to 10 cells...
        {60, text + " [######.......]  50%"},
        // ...then the text, never inside a wide character...
        {30, "审核作业进 [#####.....]  50%"},
        {20, " [#####.....]  50%"},
        // ...then the bar again, and at last all but the percentage.
        {12, " [#..]  50%"},
        {6, "50%"},
        {1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressLine(text, 50, c.columns), c.line) << c.columns;
}

TEST(StatusForm, WorkProgressLineTellsRateAndTimeLeft) {
    const struct {
        long long receiptsDone, receipts, linesDone, lines;
        double seconds;
        int columns;
        std::string line;
    } cases[] = {
        // At the start there is no rate yet.
        {0, 138, 0, 6300, 0.0, 80, "VIRI01: receipts 0/138, lines 0/6300 (0%), - lines/s, - left"},
        {12, 138, 530, 6300, 0.2, 80,
         "VIRI01: receipts 12/138, lines 530/6300 (8%), - lines/s, - left"},
        // 500 lines a second, 5,000 lines to go.
        {20, 138, 1000, 6000, 2.0, 80,
         "VIRI01: receipts 20/138, lines 1000/6000 (16%), 500 lines/s, 10s left"},
        {1, 9, 100, 100000, 1.0, 80,
         "VIRI01: receipts 1/9, lines 100/100000 (0%), 100 lines/s, 16m39s left"},
        {1, 9, 10, 100000, 1.0, 80,
         "VIRI01: receipts 1/9, lines 10/100000 (0%), 10 lines/s, 2h46m left"},
        // A narrow terminal loses the parts at the end first, whole.
        {20, 138, 1000, 6000, 2.0, 50, "VIRI01: receipts 20/138, lines 1000/6000 (16%)"},
        {20, 138, 1000, 6000, 2.0, 30, "VIRI01: receipts 20/138"},
        {20, 138, 1000, 6000, 2.0, 10, "VIRI01: r"},
        // An empty selection.
        {0, 0, 0, 0, 1.0, 80, "VIRI01: receipts 0/0, lines 0/0 (0%), - lines/s, - left"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TWorkProgressLine::Text("VIRI01", c.receiptsDone, c.receipts, c.linesDone,
                                          c.lines, c.seconds, c.columns),
                  c.line)
            << c.columns;
}

TEST(StatusForm, WorkProgressLineWhileTheSelectionIsRead) {
    const struct {
        long long rows;
        int columns;
        std::string line;
    } cases[] = {
        {0, 80, "VIRI01: reading the selection: 0 rows"},
        {1, 80, "VIRI01: reading the selection: 1 row"},
        // Digits only, whatever the locale groups thousands with.
        {1234567, 80, "VIRI01: reading the selection: 1234567 rows"},
        {20000, 20, "VIRI01: reading the"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TWorkProgressLine::ReadingText("VIRI01", c.rows, c.columns), c.line) << c.rows;
}

} // namespace
} // namespace vantor
