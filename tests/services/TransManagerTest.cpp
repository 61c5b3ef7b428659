// The approval service on a company database: a receipt is approved once,
// header and lines together; an approved or unknown receipt is refused in
// its own words and nothing changes.
#include "services/TransManager.h"
#include "BatchFixture.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

// The argument the purchase-receipt job hands over for one receipt.
Variant Receipt(const std::string& number) {
    // The nested array carries the receipt key, PR1 plus the given number. U9 is the user expected
    // in MODIFIER after approval, distinct from the seeded U1 so that a changed row stands out.
    return Variant::ArrayOf({WideText("TXNVIRI01"), WideText("C1"), WideText("S"), WideText("U9"),
                             WideText(""),
                             Variant::ArrayOf({WideText(""), WideText("Y"), WideText("DO"),
                                               WideText("PR1"), WideText(number), Variant(1),
                                               WideText("20240131"), WideText("20240131")})});
}

// Seeds receipt 001 unapproved with two lines and 002 already approved with one. No 003 exists,
// which gives the unknown case.
struct TransManagerTest : ::testing::Test {
    test::Installation install{
        "INSERT INTO PURTG (TG001, TG002, TG013, MODIFIER, FLAG) VALUES "
        "('PR1', '001', 'N', 'U1', 1), ('PR1', '002', 'Y', 'U1', 1);"
        "INSERT INTO PURTH (TH001, TH002, TH003, TH030, MODIFIER, FLAG) VALUES "
        "('PR1', '001', '0001', 'N', 'U1', 1), ('PR1', '001', '0002', 'N', 'U1', 1), "
        "('PR1', '002', '0001', 'Y', 'U1', 1);",
        "INSERT INTO CMSCO VALUES ('C1', 'COMP01');"};
    services::TransManagerService service;

    // When the DoIt call throws, the exception leaves this helper before CloseCom runs, so a
    // refused receipt is followed directly by the next DoIt.
    void DoIt(const std::string& number) {
        Variant argument = Receipt(number);
        service.Invoke("DoIt", {&argument});
        service.Invoke("CloseCom", {});
    }
    // Reads through a connection of its own, not the service's. Fields are joined by a bar and
    // each row ends in a newline; no rows give an empty string.
    std::string Rows(const std::string& sql) {
        TQvADOConnection connection;
        connection.SetConnectionString(install.ConnectionText());
        TQvADOQuery q(&connection, "q");
        q.SQL().SetText(sql);
        q.Open();
        std::string rows;
        for (; !q.Eof(); q.Next()) {
            for (int i = 0; i < q.FieldCount(); ++i)
                rows += (i ? "|" : "") + q.Fields(i).AsString();
            rows += "\n";
        }
        return rows;
    }
    // Header rows come first, then lines. The ORDER BY clauses keep the text stable, so two
    // snapshots can be compared as plain strings.
    std::string State() {
        return Rows("SELECT TG002, TG013, MODIFIER, FLAG FROM COMP01.dbo.PURTG ORDER BY TG002") +
               Rows("SELECT TH002, TH003, TH030, MODIFIER, FLAG FROM COMP01.dbo.PURTH "
                    "ORDER BY TH002, TH003");
    }
};

TEST_F(TransManagerTest, ApprovesAReceiptOnceAndRefusesWhatItCannot) {
    DoIt("001");
    const std::string approved = State();
    // Receipt 001 goes from N, U1, 1 to Y, U9, 2 in its header and both lines, while 002 keeps its
    // seeded values.
    EXPECT_EQ(approved, "001|Y|U9|2\n002|Y|U1|1\n"
                        "001|0001|Y|U9|2\n001|0002|Y|U9|2\n002|0001|Y|U1|1\n");

    const struct {
        const char* number;
        const char* error;
    } refused[] = {
        {"001", "Receipt PR1-001 is already approved"}, // just approved above
        {"002", "Receipt PR1-002 is already approved"},
        {"003", "Receipt PR1-003 does not exist"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.number);
        try {
            DoIt(r.number);
            // Records a failure without leaving the loop, so the state check below still runs.
            ADD_FAILURE() << "approved";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), r.error);
        }
        // The baseline was taken after the first approval, so a repeat that touched MODIFIER or
        // FLAG again would show here.
        EXPECT_EQ(State(), approved);
    }
    // Refusals leave the service usable.
    EXPECT_NO_THROW(service.Invoke("CloseCom", {}));
}

} // namespace
} // namespace vantor
