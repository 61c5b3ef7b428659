// TdmBatch: the batch log, an HTML page written while the run goes on.
#include "BaseBatchSD.h"
#include "BatchInternal.h"

#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/VantorINI.h"

#include <filesystem>

namespace vantor {

namespace {

// Log lines held before they are written out.
constexpr std::size_t kLogSpoolBytes = 256u << 10;

} // namespace

// ---- the batch log ------------------------------------------------------------------

void TdmBatch::StartLog() {
    logWriter_.reset();
    logSpoolError_.clear();
    logBytes_ = 0;
    logSpooledLines_ = 0;
    if (!LogEnabled)
        return;
    const TDateTime now = Now();
    logCharset_ = LocaleCharset();
    // Ids and names come from the request: shown as text, never as markup.
    LogLines = std::vector<std::string>{
        "<HTML>",
        // Without it a browser guesses the charset and shows Chinese as garbage.
        "<HEAD><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=" +
            HtmlCharsetName() + "\"></HEAD>",
        "<BODY>",
        "<BODY BGCOLOR=\"#FFFFFF\" TEXT=\"#0000FF\" BACKGROUND=\"rightbg.gif\">",
        "<FONT SIZE=3>",
        "<PRE>",
        EscapeHtml("LogFile of " + BatchID + " User :" + UserID +
                   " DateTime: " + ShortDateText(now) + " " + LongTimeText(now)),
        kSeparatorLine,
    };
}

std::string TdmBatch::RunFailure(const std::exception& e) {
    if (dynamic_cast<const EDBDeferredError*>(&e))
        return e.what();
    try {
        dbBatch.Sync();
    } catch (const EDBDeferredError& earlier) {
        return earlier.what();
    } catch (const std::exception&) {
        // Not a failure of the run's statements: e stands.
    }
    return e.what();
}

void TdmBatch::AddLog(const std::string& line) {
    // Item names, descriptions and error texts reach the log through here;
    // escaped, they cannot change the page or run as script in it.
    if (LogEnabled && LogLines)
        AddEscapedLog(EscapeHtml(line));
}

void TdmBatch::AddEscapedLog(std::string line) {
    if (!LogEnabled || !LogLines)
        return;
    LogLines->push_back(std::move(line));
    logBytes_ += LogLines->back().size();
    // Spooled while the lines are still in the cache, into a buffer that
    // stays small: a run's log can be a gigabyte.  Not while statements sent
    // ahead may still fail: their lines may have to be taken back.
    if (logBytes_ > kLogSpoolBytes && dbBatch.PendingCount() == 0)
        SpoolLogLines();
}

AtomicFileWriter& TdmBatch::LogWriter() {
    if (!logWriter_) {
        const std::optional<std::string> file = LogFileName();
        if (!file)
            throw EInOutError("the queue id and run id make no file name", 0);
        std::string why;
        const std::string folder = ExtractFilePath(*file);
        if (!folder.empty() && !DirectoryExists(folder) && !ForceDirectories(folder, why))
            throw EInOutError("cannot create the log folder " + folder + ": " + why, 0);
        // Written beside the old file and renamed over it: a killed run or a
        // full disk leaves the old log or none, never a truncated one.
        logWriter_ = std::make_unique<AtomicFileWriter>(*file);
    }
    return *logWriter_;
}

void TdmBatch::SpoolLogLines() {
    if (!logSpoolError_.empty())
        return; // the log is lost already; the end of the run says why
    std::string& bytes = logSpoolBuffer_;
    bytes.clear();
    for (const std::string& line : *LogLines) {
        AppendHtmlCharset(bytes, line, logCharset_);
        bytes += kCrLf;
    }
    try {
        LogWriter().Write(bytes);
    } catch (const std::exception& e) {
        logSpoolError_ = e.what();
        logWriter_.reset();
    }
    logSpooledLines_ += LogLines->size();
    LogLines->clear();
    logBytes_ = 0;
}

std::optional<std::string> TdmBatch::LogFileName() const {
    if (!LogIdProblem(QueueID).empty() || !LogIdProblem(RunID).empty() ||
        QueueID.size() + RunID.size() > kMaxLogIdBytes)
        return std::nullopt;
    // Rehearsals and resumes keep their logs apart: ids hold no path
    // separator, so no real run's log can be named like one of them.
    const char* folder = dryRun_ ? "dry-run/" : resume_ ? "resume/" : "";
    return LogPath + folder + QueueID + RunID + ".htm";
}

bool TdmBatch::SaveLog() {
    LogWriteError.clear();
    if (!LogEnabled || !LogLines)
        return true;
    LogLines->push_back("</PRE>");
    LogLines->push_back("<CENTER>");
    LogLines->push_back("<A HREF=\"" + GetWebPage() +
                        "\"><IMG SRC=\"logos64.gif\" ALT=\"Torvane\" border=0></A>");
    LogLines->push_back("</CENTER>");
    LogLines->push_back("</BODY>");
    LogLines->push_back("</HTML>");
    bool written = true;
    SpoolLogLines(); // the lines not written yet, the footer with them
    try {
        if (!logSpoolError_.empty())
            throw EInOutError(logSpoolError_, 0);
        if (const std::optional<std::string> file = LogFileName())
            KeepEarlierAttemptLog(*file);
        LogWriter().Commit();
    } catch (const std::exception& e) {
        written = false;
        LogWriteError = e.what();
    }
    LogLines.reset();
    logWriter_.reset();
    logSpoolBuffer_ = std::string();
    logSpoolError_.clear();
    logBytes_ = 0;
    return written;
}

void TdmBatch::KeepEarlierAttemptLog(const std::string& file) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!history_ || !commitUnknown_.empty() || !fs::is_regular_file(file, error))
        return;
    try {
        const std::optional<TRunRecord> self = history_->Find(historyKey_);
        if (!self)
            return;
        for (const TRunRecord& run : history_->List(self->Ids, 0)) {
            if (run.Key == historyKey_ || run.LogFile != file)
                continue;
            // The newest earlier run that names the file wrote what it holds.
            const fs::path path(file);
            const std::string kept =
                (path.parent_path() /
                 (path.stem().string() + ".attempt" + std::string(run.DryRun ? "-dry-" : "") +
                  std::to_string(run.Attempt) + path.extension().string()))
                    .string();
            if (fs::exists(kept, error))
                return;
            fs::rename(file, kept, error);
            if (error)
                return;
            try {
                history_->SetLogFile(run.Key, kept);
            } catch (const std::exception&) {
                // Unrecorded, the file goes back where its row looks for it.
                fs::rename(kept, file, error);
            }
            return;
        }
    } catch (const std::exception&) {
        // The history cannot say whose the file is: it is replaced, as ever.
    }
}

std::string TdmBatch::GetWebPage() {
    const std::string page = Trim(GetBatchSetting("WEBPAGE"));
    return page.empty() ? "about:blank" : page;
}

std::string TdmBatch::GetBatchSetting(const std::string& key) {
    try {
        TVantorIniS profile;
        if (!profile.ProfileFileName.empty())
            return IniFile(profile.ProfileFileName).ReadString("BATCH Setting", key, "");
    } catch (const std::exception&) {
    }
    return {};
}

// Why an id cannot be part of a log file name, or empty text when it can.
std::string LogIdProblem(const std::string& id) {
    for (char c : id) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\')
            return "\"" + (id.size() <= 60 ? id : id.substr(0, 60) + "...") +
                   "\" names the log file and must not hold a path separator";
        if (u < ' ' || u == 0x7F)
            return "it names the log file and must not hold control characters";
    }
    return {};
}

} // namespace vantor
