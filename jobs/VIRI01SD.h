// The purchase-receipt job "VIRI01" (program "ZIDI09").
//
// Turns the purchase-order lines a user selected (table JHXA, keyed by the
// option values of the job parameters) into purchase receipts: one header
// (PURTG) per run of consecutive rows of the same order, numbered by the
// Validator service, one line (PURTH) per row with quantities, prices,
// amounts and taxes, header totals from the lines, all in one transaction;
// afterwards the receipts of document types marked for it are handed to the
// approval service.
#pragma once

#include "batch/BaseBatchSD.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantor {

class TdmVIRI01 : public TdmBatch {
public:
    TdmVIRI01();

    TQvADOQuery qrySelectADMMQ{&dbBatch, "qrySelectADMMQ"};
    TQvADOQuery qryInsertPURTG{&dbBatch, "qryInsertPURTG"};
    TQvADOQuery qryInsertPURTH{&dbBatch, "qryInsertPURTH"};
    TQvADOQuery qryCMSMF{&dbBatch, "qryCMSMF"};
    TQvADOQuery qryUpdatePURTG{&dbBatch, "qryUpdatePURTG"};
    TQvADOQuery qryCMSMQ{&dbBatch, "qryCMSMQ"};

    // Overridden operations, in slot order.
    void BeforeBatch() override;
    void AfterBatch() override;
    void SetupBatch() override;
    void ExecuteBatch() override;
    bool CheckBatchParams() override;
    void InitBatch() override;

    // The tolerance of the over-receipt guard in percent ("[BATCH Setting]
    // OverReceiptTolerance" of the server profile); nothing when not set.
    // Raises when the setting is not a percentage.
    std::optional<double> OverReceiptTolerance();
    // The selected lines that would take their order line over its ordered
    // quantity by more than the tolerance, counting what earlier receipts
    // hold; one text per line.  Once written, the run's own receipts are
    // among those counted, and each order line is told once.
    std::vector<std::string> OverReceivedLines(double tolerance, bool written);
    // The option values that none of matched, the selection values the
    // rows carried, stands for; empty when each did.
    std::vector<std::string> UnmatchedValues(const std::vector<std::string>& matched) const;
    // When the selection holds order lines that earlier receipts already
    // received in full: a text naming them and those receipts; else empty.
    std::string ReceivedBeforeWarning();
    // Takes the order lines of the selection until the transaction ends;
    // stops the run when another run holds them past the command timeout.
    void LockOrderLines();

    // The option values in their order; none when the text gives none.
    std::vector<std::string> ReadOptionList(const std::string& optionsXml) const;
    // Why an options text gives no option values, for the result text.
    static std::string OptionListProblem(const std::string& optionsXml);
    // Writes the statement with its values filled in to the batch log.
    void TraceStatement(TQvADOQuery& query, const Variant& values);
    // The number after n: PR0099 -> PR0100, A999 -> A1000, X -> X2.
    static std::string IncrementDocNo(const std::string& number);
    // "0" when ADMMQ holds a row for the program and document type, else "N".
    std::string GetADMMQFlag(const std::string& program, const std::string& docType);

    // The selection statement around the option list.
    static std::string SelectionStatement(const std::string& optionList);
    static std::string HeaderInsertStatement();
    static std::string LineInsertStatement();
    static const char* const kTotalsStatement;
    static const char* const kADMMQStatement;
    static const char* const kCMSMQStatement;
    static const char* const kCMSMFStatement;

    // Job state (kept between runs unless a step sets it).
    std::string OptionsXml;
    // The selection's parameters (":SEL1,:SEL2,...") and their values,
    // bound wherever the list is used: a value is never part of a statement.
    std::string OptionList;
    std::vector<Variant> OptionValues;
    // Binds OptionValues to query, whose text holds OptionList (after its
    // table prefixes are resolved, which renews its parameters).
    void BindOptions(TQvADOQuery& query);
    std::string LocalCurrency;
    std::string PriceQtyMode;
    std::string ApprovalDateMode;
    std::string AutoApproval;
    std::string AmountDecimals = "2";
    std::string RunDate;
    std::string DocNo;
    std::string PrevOrderType;
    std::string PrevOrderNo;
    std::int32_t LineCounter = 0;
    std::string MQ015Value;
    Variant HeaderValues;
    Variant LineValues;
    Variant TotalsParams;
    Variant ADMMQParams;
    Variant CMSMFParams;
    Variant CMSMQParams;
    std::optional<std::vector<std::string>> ApprovalQueue;
    // Failed numbering attempts of the run so far, plus one.
    int Tries = 1;

protected:
    std::string DocumentSummaryStatement() const override;
    // Counts the selection's receipts and lines and shows the progress line.
    void StartSelectionProgress();
    std::vector<TRunDocument> PendingApprovals(const std::vector<TRunDocument>& documents) override;
    void ResumeApproval(const std::vector<TRunDocument>& documents) override;

private:
    // Hands the queued receipts ("type|number|date") to approval, one at a
    // time; a refusal leaves that receipt unapproved and is recorded.
    void ApproveReceipts(const std::vector<std::string>& queue);
    // again: the same header under the next number.
    void CreateReceiptHeader(bool again = false);
    // Reads the outcome of the receipt's header insert (sent without
    // waiting, so that the server works on it while the lines are worked
    // out), numbering again while its number is refused, then writes the
    // receipt's lines held back meanwhile.
    void ConfirmReceiptHeader();
    // A number refused: the next one is tried.
    void NumberRefused(const std::exception& e);
    void QueryMaxSeq(const std::string& type);
    void InsertHeader();
    // The header again, under the next number.
    void InsertHeaderAgain();
    void InsertLine();
    // Logs a line's note, or holds it back with the lines.
    void LineLog(const std::string& text);
    void FinishReceipt();
    void CheckCompanySettingsRow();
    double UnitConvert(const Variant& item, double quantity, const Variant& unit,
                       const Variant& target);

    // This run passed CheckBatchParams: a later run that fails it touches
    // nothing of an earlier run.
    bool checked_ = false;
    bool rolledBack_ = false;
    bool companyRowChecked_ = false;
    // Why the last numbering attempt of the run was refused.
    std::string lastNumberingError_;
    // The receipt's header was sent and its outcome not read yet; what its
    // lines wrote and logged meanwhile (a line's values, or a note), in
    // order, and the order it is made for.
    bool headerPending_ = false;
    // HeaderValues hold the current receipt's header whole: only then may a
    // refused number be tried again with the same header.
    bool headerBuilt_ = false;
    struct HeldLine {
        bool note = false;
        std::string text;
        Variant values;
    };
    std::vector<HeldLine> heldLines_;
    std::string receiptOrder_;
    // Per document type, for the run: the ADMMQ flag and CMSMQ's MQ015.
    std::map<std::string, std::string> admmqFlags_;
    std::map<std::string, std::string> mq015Values_;
    std::string ReadADMMQFlag(const std::string& program, const std::string& docType);

    // A traced statement cut once into its plain stretches (escaped for the
    // log, the table prefix put in) and the parameters between them: the
    // trace of each line then only fills in the values.
    struct TraceTemplate {
        std::string sql, prefix;        // what it was made from
        std::vector<std::string> plain; // one more than parameters
        std::vector<int> params;        // the parameter written after plain[k]
    };
    std::map<const TQvADOQuery*, TraceTemplate> traceTemplates_;
    std::string traceBuffer_;
    const TraceTemplate& TraceTemplateOf(TQvADOQuery& query, const std::string& prefix);
};

} // namespace vantor
