#include "VIRI01SD.h"

#include "platform/Automation.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "support/Utils.h"
#include "support/XmlHelpers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <set>

namespace vantor {

namespace {

const char kQueueSeparator = '\x03';
// How long a receipt header waits for a number that another open
// transaction holds before the number counts as refused.
constexpr int kHeldNumberWaitMs = 100;
// Lines of a receipt held back while its header's outcome is not read yet,
// at most: a receipt of more waits for it there.
constexpr std::size_t kMaxHeldLines = 200;

// A failure that stops the whole run and that the operator must read in the
// result text, not only in the log.
class EJobStopped : public Exception {
public:
    using Exception::Exception;
    std::string ClassName() const override { return "EJobStopped"; }
};

std::string Columns(const char* prefix, int count, const char* before) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%s%s%03d", before, prefix, i);
        text += name;
        if (i < count)
            text += i % 10 == 0 ? ",\r" : ",";
    }
    return text;
}

std::string InsertStatement(const char* table, const char* prefix, int count) {
    return std::string(" INSERT INTO $$") + table + " (" + Columns(prefix, count, "") +
           ")\r VALUES (" + Columns(prefix, count, ":") + ")";
}

} // namespace

const char* const TdmVIRI01::kADMMQStatement =
    " SELECT MQ003,MQ004,MR003,MR004,MR005,MR007,MQ006,MQ007,MQ008  \r FROM $$ADMMQ AS ADMMQ \r "
    "LEFT JOIN $$ADMMR AS ADMMR ON (MQ001=MR001 AND   MQ002=MR002) \r WHERE  MQ001=:MQ001 AND ( "
    "MQ002=:MQ002 OR MQ002='****' ) ";
const char* const TdmVIRI01::kCMSMQStatement = " SELECT MQ015 FROM $$CMSMQ WHERE MQ001=:MQ001 ";
const char* const TdmVIRI01::kCMSMFStatement =
    " SELECT MF004  \r FROM $$CMSMF AS CMSMF \r WHERE  MF001=:MF001 ";
const char* const TdmVIRI01::kTotalsStatement =
    " UPDATE A SET TG017=SUMTH019,TG019=SUMTH046,TG026=SUMTH015,TG028=SUMTH045,TG031=SUMTH047,   "
    "\r        TG032=SUMTH048,TG040=SUMTH050,TG041=SUMTH052,TG053=SUMTH007,TG054=SUMTH049          "
    "\r FROM $$PURTG A                                                                           "
    "    \r INNER JOIN (SELECT TH001,TH002,SUMTH019=SUM(TH019),SUMTH046=SUM(TH046),               "
    "     \r                   SUMTH007=SUM(CASE WHEN MA024='2' THEN FLOOR(TH007) ELSE TH007 "
    "END),    \r                   SUMTH015=SUM(CASE WHEN MA024='2' THEN FLOOR(TH015) ELSE TH015 "
    "END),SUMTH045=SUM(TH045), \r                           "
    "SUMTH047=SUM(TH047),SUMTH048=SUM(TH048),SUMTH050=SUM(TH050),SUMTH052=SUM(TH052),SUMTH049="
    "SUM(TH049)   \r            FROM $$PURTH                                                     "
    "                  \r            INNER JOIN $$CMSMA ON 1=1                                   "
    "                       \r            GROUP BY TH001,TH002)  AS B ON A.TG001=B.TH001 AND "
    "A.TG002=B.TH002               \r WHERE TG001=:TG001 AND TG002=:TG002      \r";

TdmVIRI01::TdmVIRI01() {
    for (TQvADOQuery* q :
         {&qrySelectADMMQ, &qryInsertPURTG, &qryInsertPURTH, &qryCMSMF, &qryUpdatePURTG, &qryCMSMQ})
        RegisterQuery(*q);
}

std::string TdmVIRI01::SelectionStatement(const std::string& optionList) {
    return " SELECT PURTC.*,PURTD.*,JHXA.*, \r        MA003,MA005,MA030,MF004,      \r        "
           "MB001,MB002,MB003,MB004,MB023,MB024,MB043,MB091,MB127,MD003  \r FROM $$PURTC AS "
           "PURTC \r INNER JOIN $$JHXA  AS JHXA  ON JHXA007=TC001 AND JHXA008=TC002 \r LEFT "
           "JOIN $$PURTD AS PURTD ON TC001=TD001 AND TC002=TD002 AND TD003=JHXA009 \r LEFT JOIN "
           "$$PURMD AS PURMD ON MD001=TC004 AND MD002=TD004 AND MD006='****' \r LEFT JOIN "
           "$$INVMB AS INVMB ON MB001=TD004 \r LEFT JOIN $$PURMA AS PURMA ON MA001=TC004 \r LEFT "
           "JOIN $$CMSMF AS CMSMF ON MF001=TC005 \r WHERE JHXA005 IN ( " +
           optionList + " ) " + "\r" + " ORDER BY JHXA005,JHXA007,JHXA008,JHXA009 ";
}

std::string TdmVIRI01::HeaderInsertStatement() {
    return InsertStatement("PURTG", "TG", 58);
}

std::string TdmVIRI01::LineInsertStatement() {
    return InsertStatement("PURTH", "TH", 80);
}

// ---- setup ------------------------------------------------------------------------------

void TdmVIRI01::InitBatch() {
    TdmBatch::InitBatch();
    SetBatchID("VIRI01");
    ProgramID = "ZIDI09";
    Services = svCounter | svSettings | svValidator | svTransManager;
}

bool TdmVIRI01::CheckBatchParams() {
    checked_ = false;
    bool ok = TdmBatch::CheckBatchParams();
    if (ok) {
        try {
            OptionsXml = GetParamValue(JobParams, 1, -1, -1).ToText();
            OptionList.clear();
            OptionValues.clear();
            for (std::string& value : ReadOptionList(OptionsXml)) {
                OptionList += (OptionList.empty() ? ":SEL" : ",:SEL") +
                              std::to_string(OptionValues.size() + 1);
                OptionValues.emplace_back(std::move(value));
            }
            ok = !OptionList.empty();
            if (!ok)
                AddError("VIRI01: the option list of the job parameters (their second element) " +
                         OptionListProblem(OptionsXml) + " !!");
            if (ok) {
                LocalCurrency = GetSysSetting("SYS003");
                PriceQtyMode = GetSysSetting("SYS024");
                ApprovalDateMode = GetSysSetting("SYS025");
                AutoApproval = GetSysSetting("SYS060");
                AmountDecimals = "2";
                ApprovalQueue.emplace();
            }
        } catch (const std::exception& e) {
            NoteFailure(e);
            ok = false;
        }
    }
    // A failed check leaves nothing of an earlier run for the framework to
    // open: without a statement the record loop only records its message.
    if (!ok)
        qryMain.SQL().Clear();
    checked_ = ok;
    return ok;
}

std::string TdmVIRI01::OptionListProblem(const std::string& optionsXml) {
    if (Trim(optionsXml).empty())
        return "is empty";
    const std::shared_ptr<XmlDocument> document = XmlDocument::Parse(optionsXml);
    if (document->ErrorCode() != 0)
        return "is not XML (" +
               (document->ErrorLine() > 0 ? "line " + std::to_string(document->ErrorLine()) + ": "
                                          : std::string()) +
               document->ErrorReason() + ")";
    return "selects no order lines: it needs <callvelmorerpwork><option> with <v value=\"...\"/> "
           "elements, each with a value";
}

std::vector<std::string> TdmVIRI01::ReadOptionList(const std::string& optionsXml) const {
    try {
        const std::optional<XmlNodeList> nodes =
            SelectChildNodes(optionsXml, "//callvelmorerpwork/option");
        if (!nodes)
            return {};
        std::vector<std::string> values;
        for (int i = 0; i < nodes->Count(); ++i) {
            std::optional<std::string> value = nodes->Item(i).Attribute("value");
            if (!value)
                return {};
            values.push_back(std::move(*value));
        }
        return values;
    } catch (const std::exception&) {
        return {};
    }
}

void TdmVIRI01::BindOptions(TQvADOQuery& query) {
    query.BindValues(OptionValues);
}

void TdmVIRI01::SetupBatch() {
    TdmBatch::SetupBatch();
    RecordLoopMode = false;
    PrepareSQL(qryMain, SelectionStatement(OptionList));
    PrepareSQL(qryInsertPURTG, HeaderInsertStatement());
    PrepareSQL(qryInsertPURTH, LineInsertStatement());
    PrepareSQL(qryUpdatePURTG, kTotalsStatement);
    PrepareSQL(qrySelectADMMQ, kADMMQStatement);
    PrepareSQL(qryCMSMQ, kCMSMQStatement);
    PrepareSQL(qryCMSMF, kCMSMFStatement);
    // A failed line or totals update ends the run: they need not be waited
    // for one by one.
    qryInsertPURTH.Deferred = true;
    // A number another run's open transaction holds is refused at once, as
    // a number taken is: waiting for that run would cost the lock timeout
    // for every held number, and the next number is as good.
    qryInsertPURTG.LockWaitMilliseconds = kHeldNumberWaitMs;
    // The header's outcome is read once the receipt's lines are worked out:
    // until then they are held back, so a refused number changes nothing
    // that was sent.
    qryInsertPURTG.AnswerLater = true;
    qryUpdatePURTG.Deferred = true;
    auto size = [](Variant& values, int count) {
        if (!values.IsArray())
            values = Variant::Array(0, count - 1);
    };
    size(HeaderValues, 58);
    size(LineValues, 80);
    size(TotalsParams, 2);
    size(ADMMQParams, 2);
    size(CMSMQParams, 2);
    size(CMSMFParams, 1);
}

void TdmVIRI01::BeforeBatch() {
    TdmBatch::BeforeBatch();
    if (!checked_)
        return;
    CMSMFParams[0] = LocalCurrency;
    ExecSQLWithParams(qryCMSMF, CMSMFParams);
    if (!qryCMSMF.Eof())
        AmountDecimals = qryCMSMF.FieldByName("MF004").AsString();
    qryCMSMF.Close();
}

const TdmVIRI01::TraceTemplate& TdmVIRI01::TraceTemplateOf(TQvADOQuery& query,
                                                           const std::string& prefix) {
    const std::string& sql = query.SQL().Text();
    TraceTemplate& t = traceTemplates_[&query];
    if (!t.plain.empty() && t.sql == sql && t.prefix == prefix)
        return t;
    // "$$" becomes the prefix, and each parameter, in order, is found where
    // its name follows a ":" (a name that is not the next parameter's stays
    // text).
    t = TraceTemplate{sql, prefix, {}, {}};
    auto isName = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    };
    const int count = query.GetParamsCount();
    std::string text;
    std::size_t from = 0;
    int next = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '$' && i + 1 < sql.size() && sql[i + 1] == '$') {
            text.append(sql, from, i - from);
            text += prefix;
            from = i + 2;
            ++i;
            continue;
        }
        if (c != ':' || next >= count || i + 1 >= sql.size() || !isName(sql[i + 1]))
            continue;
        std::size_t end = i + 1;
        while (end < sql.size() && isName(sql[end]))
            ++end;
        const std::string_view name = std::string_view(sql).substr(i + 1, end - i - 1);
        if (!SameText(name, query.Parameters().GetItem(next).Name()))
            continue;
        text.append(sql, from, i - from);
        t.plain.push_back(EscapeHtml(text));
        text.clear();
        t.params.push_back(next++);
        from = end;
        i = end - 1;
    }
    text.append(sql, from);
    t.plain.push_back(EscapeHtml(text));
    return t;
}

void TdmVIRI01::TraceStatement(TQvADOQuery& query, const Variant& values) {
    // Built only for a log that keeps it, from the statement's template: this
    // runs for every line.  Each value shows as the parameter last bound
    // would write it: between apostrophes when that was text.
    if (!LogEnabled || !LogLines)
        return;
    const TraceTemplate& t =
        TraceTemplateOf(query, Trim(ConnectionName).empty() ? "" : ConnectionName + ".dbo.");
    const VarArray& array = values.AsArray();
    const int low = array.LowBound();
    // Written through a pointer into a buffer kept for the run, whose size
    // is its capacity, and logged as an exact copy of what was written: the
    // log holds megabytes of these lines before it writes them out.
    std::string& buffer = traceBuffer_;
    std::size_t used = 0;
    auto room = [&buffer, &used](std::size_t more) {
        if (buffer.size() - used < more)
            buffer.resize(std::max(2 * buffer.size(), used + more));
        return buffer.data() + used;
    };
    auto copy = [](char* at, std::string_view text) {
        // Mostly a comma between two values: shorter than a call.
        if (text.size() <= 8) {
            for (const char c : text)
                *at++ = c;
            return at;
        }
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    };
    for (std::size_t k = 0; k < t.params.size(); ++k) {
        const int index = t.params[k];
        const Variant& value = array[low + index];
        const bool quoted = query.Parameters().GetItem(index).DataType() == TFieldType::ftString;
        const bool number = value.Type() == VarType::Double || value.Type() == VarType::Integer ||
                            value.Type() == VarType::SmallInt || value.Type() == VarType::Byte;
        const std::string* shown = number ? nullptr : value.TextPointer();
        std::string converted;
        if (!number && !shown) {
            converted = value.ToText();
            shown = &converted;
        }
        // Two apostrophes, and at worst an entity or a doubled apostrophe
        // for each byte of a text.
        char* at = room(t.plain[k].size() + 2 +
                        (number ? kFloatTextRoom : kEscapedHtmlGrowth * shown->size()));
        at = copy(at, t.plain[k]);
        if (quoted)
            *at++ = '\'';
        // A number's text holds neither markup nor apostrophes.
        if (value.Type() == VarType::Double) {
            at = WriteFloatText(at, value.ToDouble());
        } else if (number) {
            at = std::to_chars(at, at + kFloatTextRoom, value.ToInt()).ptr;
        } else {
            std::string_view rest = *shown;
            for (std::size_t quote;
                 quoted && (quote = rest.find('\'')) != std::string_view::npos;) {
                at = WriteEscapedHtml(at, rest.substr(0, quote + 1));
                *at++ = '\'';
                rest.remove_prefix(quote + 1);
            }
            at = WriteEscapedHtml(at, rest);
        }
        if (quoted)
            *at++ = '\'';
        used = static_cast<std::size_t>(at - buffer.data());
    }
    copy(room(t.plain.back().size()), t.plain.back());
    used += t.plain.back().size();
    AddEscapedLog(std::string(buffer.data(), used));
}

// ---- receipts ---------------------------------------------------------------------------

std::string TdmVIRI01::IncrementDocNo(const std::string& number) {
    if (Trim(number).empty())
        return {};
    std::size_t start = number.size();
    while (start > 0 && number[start - 1] >= '0' && number[start - 1] <= '9')
        --start;
    const std::string prefix = number.substr(0, start);
    const std::string digits = number.substr(start);
    std::uint64_t value = 1;
    std::int64_t parsed = 0;
    if (!digits.empty() && TextToInt(digits, parsed))
        value = static_cast<std::uint64_t>(parsed);
    std::string next = std::to_string(value + 1);
    if (next.size() < digits.size())
        next.insert(0, digits.size() - next.size(), '0');
    return prefix + next;
}

std::string TdmVIRI01::GetADMMQFlag(const std::string& program, const std::string& docType) {
    // Once per document type and run: the run does not change ADMMQ.
    const std::string key = program + '\x1F' + docType;
    if (const auto it = admmqFlags_.find(key); it != admmqFlags_.end())
        return it->second;
    return admmqFlags_[key] = ReadADMMQFlag(program, docType);
}

std::string TdmVIRI01::ReadADMMQFlag(const std::string& program, const std::string& docType) {
    try {
        ADMMQParams[0] = program;
        ADMMQParams[1] = docType;
        ExecSQLWithParams(qrySelectADMMQ, ADMMQParams);
        const std::string flag = qrySelectADMMQ.Eof() ? "N" : "0";
        qrySelectADMMQ.Close();
        return flag;
    } catch (const std::exception&) {
        return "N";
    }
}

void TdmVIRI01::ExecuteBatch() {
    TdmBatch::ExecuteBatch();
    if (!checked_)
        return;
    Tries = 1;
    lastNumberingError_.clear();
    CommitCount = 0;
    RollbackCount = 0;
    rolledBack_ = false;
    companyRowChecked_ = false;
    headerPending_ = false;
    headerBuilt_ = false;
    heldLines_.clear();
    admmqFlags_.clear();
    mq015Values_.clear();
    dbBatch.StartTransaction();
    try {
        // Until the first receipt the run reads: on a large selection whose
        // order lines have had many receipts that takes a while, which the
        // host shows as such rather than as work that does not move.
        StartSelectionRead();
        // The guard looks before anything is written: a run that would
        // over-receive writes nothing.  It first takes the order lines of
        // its selection for the rest of the transaction, so that runs sharing
        // order lines take turns and each counts what the ones before it
        // received.
        const std::optional<double> tolerance = OverReceiptTolerance();
        auto guard = [&](bool written) {
            LockOrderLines();
            const std::vector<std::string> over = OverReceivedLines(*tolerance, written);
            if (over.empty())
                return;
            std::string text;
            for (const std::string& line : over) {
                AddLog("Over-receipt: " + line);
                text += (text.empty() ? "" : "; ") + line;
            }
            throw EJobStopped("VIRI01: " + std::to_string(over.size()) +
                              " selected line(s) exceed the ordered quantity by more than " +
                              FloatToText(*tolerance) + "%: " + text +
                              "; the run is rolled back !!");
        };
        if (tolerance)
            guard(false);
        // With the guard off (or lenient) the same lines can be received
        // again under a new run id: the run goes on, but the host is told.
        // Only a warning: a look that fails leaves the run to go on (a failed
        // statement undoes nothing of the transaction), unless the session
        // is gone.
        if (WantsWarnings()) {
            try {
                if (const std::string warning = ReceivedBeforeWarning(); !warning.empty())
                    Warn(warning);
            } catch (const EDBConnectionLost&) {
                throw;
            } catch (const std::exception&) {
            }
        }
        ResolveTablePrefix("qryMain");
        RunDate = FormatDateTime("yyyymmdd", Now());
        PrevOrderType.clear();
        PrevOrderNo.clear();
        if (WantsWorkProgress()) {
            // The line only shows the work: a count it cannot make leaves
            // the run without it, never stops the run.
            try {
                StartSelectionProgress();
            } catch (const std::exception&) {
                qryOther.Close();
            }
        }
        long long receiptsDone = 0, linesDone = 0;
        BindOptions(qryMain);
        qryMain.Open();
        bool any = false;
        // The selection values that named an order line, when the host
        // asks (the rows come in their order, so each is seen once).
        const bool tellUnmatched = WantsWarnings();
        std::vector<std::string> matched;
        try {
            for (qryMain.First(); !qryMain.Eof(); qryMain.Next()) {
                if (!any)
                    StepWorkProgress(0, 0);
                if (tellUnmatched)
                    if (std::string value = qryMain.FieldByName("JHXA005").AsString();
                        matched.empty() || value != matched.back())
                        matched.push_back(std::move(value));
                const std::string orderType = qryMain.FieldByName("JHXA007").AsString();
                const std::string orderNo = qryMain.FieldByName("JHXA008").AsString();
                // The first row always opens a receipt, even when its order key
                // equals the empty key the run starts with.
                const bool newReceipt =
                    !any || orderType != PrevOrderType || orderNo != PrevOrderNo;
                if (newReceipt && any)
                    FinishReceipt();
                if (newReceipt) {
                    LineCounter = 0;
                    receiptOrder_ = orderType + "-" + orderNo;
                    CreateReceiptHeader();
                    ++receiptsDone;
                }
                InsertLine();
                StepWorkProgress(receiptsDone, ++linesDone);
                PrevOrderType = orderType;
                PrevOrderNo = orderNo;
                any = true;
            }
            if (any)
                FinishReceipt();
            else
                StepWorkProgress(0, 0);
        } catch (const std::exception&) {
            // What went wrong comes after the outcome of the header sent
            // last, as it would had the header been waited for.
            if (headerPending_ || !heldLines_.empty())
                ConfirmReceiptHeader();
            throw;
        }
        qryMain.Close();
        // A mistyped value is not silently nothing: the host is told which
        // values named no order line.
        if (tellUnmatched)
            if (const std::vector<std::string> unmatched = UnmatchedValues(matched);
                !unmatched.empty())
                TellUnmatchedValues(unmatched);
        // The selection was read by a statement of its own: a line that
        // joined it (or changed) after the look above was written unchecked.
        // So what was written is checked again before it counts, with every
        // order line of the selection locked, as it stands now.
        if (tolerance && any)
            guard(true);
        dbBatch.Commit();
    } catch (const std::exception& e) {
        NoteFailure(e);
        const std::string failure = RunFailure(e);
        qryMain.Close();
        IgnoreErrors([&] { dbBatch.Rollback(); });
        RollbackCount = CommitCount;
        rolledBack_ = true;
        AddLog(failure);
        // The operator must be able to tell a failed run from an empty
        // selection, also when the failure came before the first receipt.
        const std::string message = Trim(failure);
        AddError(message.empty() ? "VIRI01: the run failed and was rolled back !!" : message);
    }
}

void TdmVIRI01::CreateReceiptHeader(bool again) {
    // The first attempt builds the header from the receipt's first line;
    // a later one (also after a refusal read later, when the selection has
    // moved on) sends the same header under the next number.
    bool first = !again;
    if (first)
        headerBuilt_ = false;
    while (Tries <= 99) {
        try {
            QueryMaxSeq(first ? qryMain.FieldByName("JHXA001").AsString()
                              : HeaderValues[0].ToText());
            if (first)
                InsertHeader();
            else
                InsertHeaderAgain();
            // Sent: its outcome is read by ConfirmReceiptHeader.
            headerPending_ = true;
            return;
        } catch (const EDBDeferredError&) {
            // A line sent earlier failed: that ends the run, whatever number.
            throw;
        } catch (const EDBConnectionLost&) {
            // No number was refused: the session is gone, and the run with it.
            throw;
        } catch (const std::exception& e) {
            // Nor when the numbering service lost its own session.
            if (IsLostConnection(e))
                throw;
            NumberRefused(e);
            // A failure before this receipt's header was whole (the
            // numbering service's question, a value of the header) builds
            // it afresh from the receipt's first line: the values held may
            // still be the previous receipt's.
            first = !headerBuilt_;
        }
    }
    // No line may go under another receipt's number: the run stops here.
    // The last refusal usually tells why (a read-only database, a full disk).
    throw EJobStopped(
        "VIRI01: no document number accepted for order " + receiptOrder_ + " after 99 attempts" +
        (lastNumberingError_.empty() ? "" : " (last error: " + lastNumberingError_ + ")") +
        "; the run is rolled back !!");
}

void TdmVIRI01::NumberRefused(const std::exception& e) {
    lastNumberingError_ = e.what();
    DocNo = IncrementDocNo(DocNo);
    ++Tries;
}

void TdmVIRI01::ConfirmReceiptHeader() {
    try {
        while (headerPending_) {
            headerPending_ = false;
            try {
                qryInsertPURTG.AwaitOutcome();
                ++CommitCount;
            } catch (const EDBDeferredError&) {
                throw;
            } catch (const EDBConnectionLost&) {
                throw;
            } catch (const std::exception& e) {
                if (IsLostConnection(e))
                    throw;
                NumberRefused(e);
                CreateReceiptHeader(true);
            }
        }
    } catch (const std::exception&) {
        // The receipt goes no further: its lines were never written.
        heldLines_.clear();
        throw;
    }
    std::vector<HeldLine> held;
    held.swap(heldLines_);
    for (HeldLine& line : held) {
        if (line.note) {
            AddLog(line.text);
            continue;
        }
        LineValues = std::move(line.values);
        LineValues[1] = HeaderValues[1];
        TraceStatement(qryInsertPURTH, LineValues);
        ExecSQLWithParams(qryInsertPURTH, LineValues);
    }
}

void TdmVIRI01::LineLog(const std::string& text) {
    if (headerPending_)
        heldLines_.push_back({true, text, Variant()});
    else
        AddLog(text);
}

void TdmVIRI01::QueryMaxSeq(const std::string& type) {
    Variant table = WideText("PURTG");
    Variant keys = WideText("TG001,TG002");
    Variant docType = Variant::ArrayOf({WideText(type)});
    Variant runDate = WideText(RunDate);
    Variant batch = WideText(BatchID);
    Variant database = WideText(ConnectionName);
    Variant number = WideText(DocNo);
    OleCall(Validator, "QueryMaxSeq",
            {&table, &keys, &docType, &runDate, &batch, &database, &number});
    RunDate = runDate.ToText();
    DocNo = number.ToText();
}

void TdmVIRI01::InsertHeader() {
    auto text = [&](const char* field) { return Variant(qryMain.FieldByName(field).AsString()); };
    auto number = [&](const char* field) { return Variant(qryMain.FieldByName(field).AsFloat()); };
    Variant& h = HeaderValues;
    const Variant zero = Variant(0);
    const Variant empty = Variant(std::string());
    h[0] = text("JHXA001");
    h[1] = DocNo;
    h[2] = text("JHXA004");
    h[3] = text("JHXA003");
    h[4] = text("JHXA002");
    h[5] = empty;
    h[6] = text("TC005");
    h[7] = number("TC006");
    const std::string ma030 = qryMain.FieldByName("MA030").AsString();
    h[8] = !ma030.empty() ? ma030 : GetSysSetting("SYS026") == "1" ? "2" : "S";
    h[9] = text("TC018");
    h[10] = empty;
    h[11] = zero;
    h[12] = "N";
    h[13] = h[2];
    h[14] = "N";
    h[15] = text("TC009");
    for (int i = 16; i <= 19; ++i)
        h[i] = zero;
    h[20] = text("MA003");
    h[21] = text("MA005");
    h[22] = empty;
    h[23] = empty;
    h[24] = zero;
    h[25] = zero;
    h[26] = empty;
    h[27] = zero;
    h[28] = empty;
    h[29] = number("TC026");
    h[30] = zero;
    h[31] = zero;
    h[32] = text("TC027");
    for (int i = 33; i <= 36; ++i)
        h[i] = empty;
    for (int i = 37; i <= 40; ++i)
        h[i] = zero;
    h[41] = GetADMMQFlag("ZIDI09", h[0].ToText());
    h[42] = empty;
    h[43] = empty;
    h[44] = zero;
    h[45] = zero;
    for (int i = 46; i <= 48; ++i)
        h[i] = empty;
    h[49] = "N";
    h[50] = empty;
    h[51] = empty;
    for (int i = 52; i <= 54; ++i)
        h[i] = zero;
    h[55] = empty;
    h[56] = empty;
    h[57] = "0";
    headerBuilt_ = true;
    TraceStatement(qryInsertPURTG, HeaderValues);
    ExecSQLWithParams(qryInsertPURTG, HeaderValues);
}

void TdmVIRI01::InsertHeaderAgain() {
    HeaderValues[1] = DocNo;
    TraceStatement(qryInsertPURTG, HeaderValues);
    ExecSQLWithParams(qryInsertPURTG, HeaderValues);
}

double TdmVIRI01::UnitConvert(const Variant& item, double quantity, const Variant& unit,
                              const Variant& target) {
    Variant args = Variant::ArrayOf({item, quantity, unit, target});
    const Variant answer = CallCounter("UnitConvert", args);
    return answer.AsArray()[answer.AsArray().LowBound()].ToDouble();
}

void TdmVIRI01::InsertLine() {
    auto text = [&](const char* field) { return qryMain.FieldByName(field).AsString(); };
    auto number = [&](const char* field) { return qryMain.FieldByName(field).AsFloat(); };
    Variant& l = LineValues;
    auto set = [&](int column, const Variant& value) { l[column - 1] = value; };
    const Variant zero = Variant(0);
    const Variant empty = Variant(std::string());
    const Variant& h = HeaderValues;

    // 1. Check mode.
    const std::string md003 = text("MD003");
    const std::string checkMode =
        !md003.empty() ? (md003 == "0" ? "0" : "1") : (text("MB043") == "0" ? "0" : "1");
    l[0] = h[0];
    l[1] = h[1];
    ++LineCounter;
    char line[16];
    std::snprintf(line, sizeof line, "%04d", LineCounter);
    set(3, std::string(line));
    // Copied columns.
    const double th007 = number("JHXA015");
    set(4, text("JHXA010"));
    set(5, text("MB002"));
    set(6, text("MB003"));
    set(7, th007);
    set(8, text("MB004"));
    set(9, text("JHXA011"));
    set(10, text("JHXA013"));
    set(11, text("JHXA007"));
    set(12, text("JHXA008"));
    set(13, text("JHXA009"));
    set(14, text("JHXA004"));
    set(20, zero);
    for (int c = 21; c <= 23; ++c)
        set(c, empty);
    set(24, zero);
    set(25, empty);
    set(26, "N");
    set(28, checkMode);
    for (int c = 29; c <= 32; ++c)
        set(c, "N");
    set(33, text("TD014"));
    set(35, text("TD020"));
    for (int c = 38; c <= 41; ++c)
        set(c, empty);
    set(42, text("TD022"));
    set(43, "N");
    set(44, "N");
    set(52, zero);
    set(54, zero);
    set(55, zero);
    set(56, empty);
    for (int c = 60; c <= 62; ++c)
        set(c, zero);
    set(63, empty);
    set(64, text("TD038"));
    set(65, text("MB004"));
    set(66, empty);
    set(67, empty);
    set(68, zero);
    set(69, zero);
    set(70, "N");
    set(71, 1);
    set(72, text("JHXA012"));
    for (int c = 73; c <= 76; ++c)
        set(c, empty);
    for (int c = 77; c <= 79; ++c)
        set(c, zero);
    set(80, "N");

    const Variant item = l[3];
    const Variant unit = l[7];
    // 2. Quantities by check mode.
    double th015 = 0, th016 = 0, stock = 0;
    if (checkMode == "0") {
        th015 = th007;
        stock = UnitConvert(item, th015, unit, l[64]);
        if ((PriceQtyMode == "1" || PriceQtyMode == "3") && GetSysSetting("SYS070") == "Y")
            th016 = CompareNumbers(th007, 0) == 0 ? 0 : number("TD039") / th007 * number("TD008");
        else
            th016 = th007;
    }
    set(15, th015);
    set(16, th016);
    set(34, stock);
    // 3. and 4. Unit price: the order line's, or the supplier price list's.
    set(17, zero);
    double th018;
    if (!text("JHXA007").empty() && !text("JHXA008").empty() && !text("JHXA009").empty()) {
        th018 = number("TD010");
    } else {
        Variant args = Variant::ArrayOf({h[3], item, l[63], h[6], h[9], h[2], th016, h[29]});
        const Variant answer = CallCounter("PurUnitPrice", args);
        th018 = answer.AsArray()[answer.AsArray().LowBound()].ToDouble();
    }
    set(18, th018);
    // 5. Amount.
    const double th019 = th007 * number("TD010");
    set(19, th019);
    // 6. Order-date flag.
    set(27, text("TD012") < h[2].ToText() ? "Y" : "N");
    // 7. Item dates.
    if (text("MB127") == "Y") {
        set(36, ShiftDate(Variant(RunDate), "D", qryMain.FieldByName("MB023").AsInteger()));
        set(37, ShiftDate(Variant(RunDate), "D", qryMain.FieldByName("MB024").AsInteger()));
        set(57, h[13]);
    } else {
        set(36, empty);
        set(37, empty);
        set(57, empty);
    }
    // 8. Net amounts and taxes.
    const Variant amounts =
        CalcLineAmounts(Variant::ArrayOf({h[6], LocalCurrency, h[29], h[9], h[7], text("MF004"),
                                          AmountDecimals, th019, th016, th018}));
    for (int k = 0; k < 4; ++k)
        set(45 + k, amounts[k]);
    // 9. Second-unit quantities; a failed conversion leaves zeros.
    double q1 = 0, q2 = 0, q3 = 0;
    try {
        if (text("MB091") == "Y") {
            const Variant secondUnit = text("TD032");
            try {
                q1 = UnitConvert(item, th007, unit, secondUnit);
                q2 = UnitConvert(item, th015, unit, secondUnit);
                q3 = q1 - q2;
            } catch (const std::exception&) {
                q2 = 0;
                q3 = 0;
                LineLog("TH049,TH050,TH051:Call Counter UnitConvert Error !!");
            }
        }
    } catch (const std::exception&) {
        q1 = q2 = q3 = 0;
    }
    set(49, q1);
    set(50, q2);
    set(51, q3);
    // 10.
    set(53, text("TD032"));
    const double th058 = number("TD036");
    set(58, th058);
    // 11. Quantity from QtyDToS.
    double th059 = 0;
    if (CompareNumbers(th058, 0) == 1) {
        Variant args = Variant::ArrayOf({item, th007, 0, unit, unit});
        th059 = CallCounter("QtyDToS", args).ToDouble() / th058;
    }
    set(59, th059);

    if (headerPending_) {
        heldLines_.push_back({false, {}, LineValues});
        // A receipt of very many lines waits for its header once, rather
        // than holding them all.
        if (heldLines_.size() >= kMaxHeldLines)
            ConfirmReceiptHeader();
        return;
    }
    TraceStatement(qryInsertPURTH, LineValues);
    ExecSQLWithParams(qryInsertPURTH, LineValues);
}

void TdmVIRI01::CheckCompanySettingsRow() {
    if (companyRowChecked_)
        return;
    // The totals join the company settings without a condition: anything but
    // exactly one row would multiply or drop every total.
    qryOther.Close();
    qryOther.SQL().SetText("SELECT COUNT(*) AS N FROM $$CMSMA");
    ResolveTablePrefix("qryOther");
    qryOther.Open();
    const int rows = qryOther.FieldByName("N").AsInteger();
    qryOther.Close();
    if (rows != 1)
        throw EJobStopped("VIRI01: company settings table CMSMA holds " + std::to_string(rows) +
                          " rows instead of exactly one; receipt totals cannot be computed, the "
                          "run is rolled back !!");
    companyRowChecked_ = true;
}

void TdmVIRI01::FinishReceipt() {
    ConfirmReceiptHeader();
    CheckCompanySettingsRow();
    TotalsParams[0] = HeaderValues[0];
    TotalsParams[1] = HeaderValues[1];
    TraceStatement(qryUpdatePURTG, TotalsParams);
    ExecSQLWithParams(qryUpdatePURTG, TotalsParams);
    // The type's approval flag, read once per type and run.
    const std::string type = HeaderValues[0].ToText();
    if (const auto it = mq015Values_.find(type); it != mq015Values_.end()) {
        MQ015Value = it->second;
    } else {
        CMSMQParams[0] = HeaderValues[0];
        ExecSQLWithParams(qryCMSMQ, CMSMQParams);
        MQ015Value = qryCMSMQ.Eof() ? "" : qryCMSMQ.FieldByName("MQ015").AsString();
        qryCMSMQ.Close();
        mq015Values_[type] = MQ015Value;
    }
    TRunDocument document;
    document.Type = HeaderValues[0].ToText();
    document.Number = DocNo;
    if (MQ015Value == "Y") {
        const std::string date =
            ApprovalDateMode == "1" ? FormatDateTime("yyyymmdd", Now()) : HeaderValues[2].ToText();
        ApprovalQueue->push_back(HeaderValues[0].ToText() + kQueueSeparator + DocNo +
                                 kQueueSeparator + date);
        document.ToApproval = AutoApproval == "Y";
        document.ApprovalDate = date;
    }
    NoteDocument(document);
}

void TdmVIRI01::AfterBatch() {
    TdmBatch::AfterBatch();
    if (!checked_ || !ApprovalQueue)
        return;
    std::vector<std::string> queue = std::move(*ApprovalQueue);
    ApprovalQueue.reset();
    if (AutoApproval == "Y" && !queue.empty()) {
        if (rolledBack_)
            // Rolled-back receipts no longer exist: none goes to approval.
            AddLog("Call TransManager" + ProgramID + " skipped: the run was rolled back !!");
        else if (DryRun())
            AddLog("Dry run: " + std::to_string(queue.size()) +
                   " receipt(s) not handed to approval");
        else
            ApproveReceipts(queue);
    }
    // How close the run came to running out of numbers.
    const int refused = Tries - 1;
    AddLog("Receipt numbers refused: " + std::to_string(refused) +
           "; numbering attempts left: " + std::to_string(std::max(0, 99 - refused)) + " of 99");
}

void TdmVIRI01::ApproveReceipts(const std::vector<std::string>& queue) {
    StatusForm->StartProgress("T", QueueID, 0, static_cast<std::int32_t>(queue.size()));
    AddLog("Call TransManager" + ProgramID + "!!");
    const std::string separator(1, kQueueSeparator);
    for (const std::string& entry : queue) {
        StatusForm->StepProgress();
        if (entry.empty())
            continue;
        try {
            const std::string date = GetField(entry, separator, 3);
            Variant argument =
                Variant::ArrayOf({WideText("TXN" + ProgramID), WideText(CompanyID), WideText("S"),
                                  WideText(UserID), WideText(""),
                                  Variant::ArrayOf({WideText(""), WideText("Y"), WideText("DO"),
                                                    WideText(GetField(entry, separator, 1)),
                                                    WideText(GetField(entry, separator, 2)),
                                                    Variant(1), WideText(date), WideText(date)})});
            OleCall(TransManager, "DoIt", {&argument});
            NoteApproval(GetField(entry, separator, 1), GetField(entry, separator, 2),
                         /*accepted=*/true);
        } catch (const std::exception& e) {
            AddLog("Call TransManager(" + ProgramID + ") Error !!");
            // The receipt stays unapproved: the result text says which and
            // why, and the history that a resume can finish it.
            NoteApprovalRefused();
            NoteApproval(GetField(entry, separator, 1), GetField(entry, separator, 2),
                         /*accepted=*/false);
            AddError("Call TransManager(" + ProgramID + ") Error !! " +
                     GetField(entry, separator, 1) + "-" + GetField(entry, separator, 2) + ": " +
                     e.what());
        }
        OleCall(TransManager, "CloseCom");
    }
}

// ---- additions for the host: resume, the history's summary, the over-receipt guard ----

std::string TdmVIRI01::DocumentSummaryStatement() const {
    auto header = [](const char* column) {
        return std::string("(SELECT ") + column +
               " FROM $$PURTG WHERE TG001=DOC_TYPE AND TG002=DOC_NO)";
    };
    return "UPDATE $$BATCH_RUN_DOCS SET SUPPLIER=" + header("TG004") +
           ", CURRENCY=" + header("TG007") + ", AMOUNT=" + header("TG017") +
           ", TAX=" + header("TG019") +
           ", LINES=(SELECT COUNT(*) FROM $$PURTH WHERE TH001=DOC_TYPE AND TH002=DOC_NO) "
           "WHERE RUN_KEY=:RUN_KEY AND LINES IS NULL";
}

std::vector<TRunDocument> TdmVIRI01::PendingApprovals(const std::vector<TRunDocument>& documents) {
    // Only receipts still unapproved: the run may have approved some before
    // it stopped, and approving one twice is refused.
    std::vector<TRunDocument> pending;
    qryOther.Close();
    qryOther.SQL().SetText("SELECT TG013 FROM $$PURTG WHERE TG001=:TG001 AND TG002=:TG002");
    ResolveTablePrefix("qryOther");
    for (const TRunDocument& d : documents) {
        qryOther.BindValues({d.Type, d.Number});
        qryOther.Open();
        const bool exists = !qryOther.Eof();
        const bool approved = exists && qryOther.Fields(0).AsString() == "Y";
        qryOther.Close();
        if (!exists)
            AddError("Resume: receipt " + d.Type + "-" + d.Number + " does not exist !!");
        else if (approved)
            AddLog("Resume: receipt " + d.Type + "-" + d.Number + " is approved already");
        else
            pending.push_back(d);
    }
    return pending;
}

void TdmVIRI01::ResumeApproval(const std::vector<TRunDocument>& documents) {
    std::vector<std::string> queue;
    for (const TRunDocument& d : documents)
        queue.push_back(d.Type + kQueueSeparator + d.Number + kQueueSeparator + d.ApprovalDate);
    if (!queue.empty())
        ApproveReceipts(queue);
}

std::optional<double> TdmVIRI01::OverReceiptTolerance() {
    const std::string text = Trim(GetBatchSetting("OverReceiptTolerance"));
    if (text.empty())
        return std::nullopt;
    double value = 0;
    if (!TextToFloat(text, value) || value < 0 || !std::isfinite(value))
        throw EJobStopped("VIRI01: the setting OverReceiptTolerance=\"" + text +
                          "\" of the server profile is not a percentage (a number, 0 or more); "
                          "the run is rolled back !!");
    return value;
}

void TdmVIRI01::StartSelectionProgress() {
    // The selection's lines, and its receipts: a line opens one when its
    // order differs from the line before it, as in the loop below.
    const std::string rows = "FROM $$PURTC AS PURTC INNER JOIN $$JHXA AS JHXA ON JHXA007=TC001 "
                             "AND JHXA008=TC002 WHERE JHXA005 IN ( " +
                             OptionList + " )";
    const std::string before = " OVER (ORDER BY JHXA005,JHXA007,JHXA008,JHXA009)";
    long long counts[2] = {0, 0};
    const std::string statements[2] = {
        "SELECT COUNT(*) AS N " + rows,
        "SELECT COUNT(*) AS N FROM (SELECT JHXA007,JHXA008,LAG(JHXA007)" + before +
            " AS P7,LAG(JHXA008)" + before + " AS P8 " + rows +
            ") AS R WHERE P7 IS NULL OR P7<>JHXA007 OR P8<>JHXA008"};
    for (int i = 0; i < 2; ++i) {
        qryOther.Close();
        qryOther.SQL().SetText(statements[i]);
        ResolveTablePrefix("qryOther");
        BindOptions(qryOther);
        qryOther.Open();
        counts[i] = qryOther.Eof() ? 0 : qryOther.Fields(0).AsInteger();
        qryOther.Close();
    }
    StartWorkProgress(counts[1], counts[0]);
}

void TdmVIRI01::LockOrderLines() {
    // Always in the order of their keys: two runs wait for each other, never
    // each for the other.  A server locks a row as the row is read, so every
    // row is read.
    qryOther.Close();
    qryOther.SQL().SetText(
        "SELECT TD001,TD002,TD003 FROM $$PURTD AS PURTD WITH (UPDLOCK, ROWLOCK) WHERE EXISTS "
        "(SELECT 1 FROM $$JHXA AS JHXA WHERE JHXA007=TD001 AND JHXA008=TD002 AND "
        "JHXA009=TD003 AND JHXA005 IN ( " +
        OptionList + " )) ORDER BY TD001,TD002,TD003");
    ResolveTablePrefix("qryOther");
    struct Closer {
        TQvADOQuery& q;
        ~Closer() { q.Close(); }
    } closer{qryOther};
    BindOptions(qryOther);
    try {
        long long rows = 0;
        for (qryOther.Open(); !qryOther.Eof(); qryOther.Next())
            StepSelectionRead(++rows);
        StepSelectionRead(rows, /*now=*/true);
    } catch (const EDBTimeout& e) {
        throw EJobStopped("VIRI01: another run holds order lines of this selection and did not "
                          "finish within the command timeout (" +
                          std::string(e.what()) +
                          "); nothing was written, run again when it has finished !!");
    }
}

std::vector<std::string> TdmVIRI01::OverReceivedLines(double tolerance, bool written) {
    // The selection's own rows, with the order line's quantity and what
    // the receipts of that order line hold: earlier ones, and when written
    // the run's own too.
    qryOther.Close();
    qryOther.SQL().SetText(
        "SELECT JHXA005,JHXA007,JHXA008,JHXA009,JHXA015,TD008,"
        "(SELECT SUM(TH007) FROM $$PURTH WHERE TH011=JHXA007 AND TH012=JHXA008 AND "
        "TH013=JHXA009) AS RECEIVED FROM $$PURTC AS PURTC INNER JOIN $$JHXA AS JHXA ON "
        "JHXA007=TC001 AND JHXA008=TC002 INNER JOIN $$PURTD AS PURTD ON TC001=TD001 AND "
        "TC002=TD002 AND TD003=JHXA009 WHERE JHXA005 IN ( " +
        OptionList + " ) ORDER BY JHXA005,JHXA007,JHXA008,JHXA009");
    ResolveTablePrefix("qryOther");
    std::vector<std::string> lines;
    std::map<std::string, double> selected;
    std::set<std::string> checked;
    struct Closer {
        TQvADOQuery& q;
        ~Closer() { q.Close(); }
    } closer{qryOther};
    BindOptions(qryOther);
    long long rows = 0;
    for (qryOther.Open(); !qryOther.Eof(); qryOther.Next()) {
        StepSelectionRead(++rows);
        auto text = [&](const char* field) { return qryOther.FieldByName(field).AsString(); };
        const std::string orderLine =
            text("JHXA007") + "-" + text("JHXA008") + "-" + text("JHXA009");
        double& thisRun = selected[orderLine];
        thisRun += qryOther.FieldByName("JHXA015").AsFloat();
        const double ordered = qryOther.FieldByName("TD008").AsFloat();
        const double received = qryOther.FieldByName("RECEIVED").AsFloat();
        const double allowed = ordered * (1 + tolerance / 100);
        if (written) {
            if (checked.insert(orderLine).second && CompareNumbers(received, allowed) > 0)
                lines.push_back("order line " + orderLine + " (selection " + text("JHXA005") +
                                "): ordered " + FloatToText(ordered) + ", received with this run " +
                                FloatToText(received) + ", allowed " + FloatToText(allowed));
            continue;
        }
        if (CompareNumbers(received + thisRun, allowed) > 0)
            lines.push_back("order line " + orderLine + " (selection " + text("JHXA005") +
                            "): ordered " + FloatToText(ordered) + ", received before " +
                            FloatToText(received) + ", selected " + FloatToText(thisRun) +
                            ", allowed " + FloatToText(allowed));
    }
    StepSelectionRead(rows, /*now=*/true);
    return lines;
}

std::vector<std::string> TdmVIRI01::UnmatchedValues(const std::vector<std::string>& matched) const {
    // As the database compared them: a server may ignore case and pad.
    auto key = [](const std::string& value) { return UpperCase(TrimRight(value)); };
    std::set<std::string> seen;
    for (const std::string& value : matched)
        seen.insert(key(value));
    std::vector<std::string> unmatched;
    std::set<std::string> told;
    for (const Variant& option : OptionValues)
        if (std::string value = option.ToText();
            !seen.count(key(value)) && told.insert(value).second)
            unmatched.push_back(std::move(value));
    return unmatched;
}

std::string TdmVIRI01::ReceivedBeforeWarning() {
    // Driven by the selection, so that it costs an index look per line
    // whatever the number of receipts in the database.
    qryOther.Close();
    qryOther.SQL().SetText(
        "SELECT DISTINCT TH011,TH012,TH013,TH001,TH002 FROM $$JHXA AS JHXA INNER JOIN $$PURTD AS "
        "PURTD ON TD001=JHXA007 AND TD002=JHXA008 AND TD003=JHXA009 INNER JOIN $$PURTH AS PURTH ON "
        "TH011=JHXA007 AND TH012=JHXA008 AND TH013=JHXA009 WHERE JHXA005 IN ( " +
        OptionList +
        " ) AND TD008 > 0 AND TD008 <= (SELECT SUM(EARLIER.TH007) FROM $$PURTH AS EARLIER WHERE "
        "EARLIER.TH011=JHXA007 AND EARLIER.TH012=JHXA008 AND EARLIER.TH013=JHXA009) "
        "ORDER BY TH011,TH012,TH013,TH001,TH002");
    ResolveTablePrefix("qryOther");
    struct Closer {
        TQvADOQuery& q;
        ~Closer() { q.Close(); }
    } closer{qryOther};
    std::vector<std::string> lines, receipts;
    std::set<std::string> seenLines, seenReceipts;
    BindOptions(qryOther);
    for (qryOther.Open(); !qryOther.Eof(); qryOther.Next()) {
        auto text = [&](const char* field) { return qryOther.FieldByName(field).AsString(); };
        const std::string line = text("TH011") + "-" + text("TH012") + "-" + text("TH013");
        const std::string receipt = text("TH001") + "-" + text("TH002");
        if (seenLines.insert(line).second)
            lines.push_back(line);
        if (seenReceipts.insert(receipt).second)
            receipts.push_back(receipt);
    }
    if (lines.empty())
        return {};
    // A long list is cut: the first ones say what happened.
    auto list = [](const std::vector<std::string>& items) {
        constexpr std::size_t kShown = 10;
        std::string text;
        for (std::size_t i = 0; i < items.size() && i < kShown; ++i)
            text += (i ? ", " : "") + items[i];
        if (items.size() > kShown)
            text += " and " + std::to_string(items.size() - kShown) + " more";
        return text;
    };
    return std::to_string(lines.size()) +
           " selected order line(s) were already received in full before this run: " + list(lines) +
           " (by receipt(s) " + list(receipts) + ")";
}

} // namespace vantor
