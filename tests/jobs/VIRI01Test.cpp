/*
 * Checks the batch job TdmVIRI01 at two levels. The helpers for document numbers, option lists,
 * tracing and SQL text are called directly with fixed input, while the last test sends three
 * requests through RunBatch on one job object. In such a run the second element of the request's
 * array carries the option XML, and the outcome is read from ResultText. The trace test depends on
 * order: the query's parameters, its text and the job's ConnectionName change between calls, and a
 * logged line reflects the state at its own call.
 */
#include "BatchFixture.h"
#include "jobs/VIRI01SD.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

namespace vantor {
namespace {

// Trailing digits go up by one and keep their width, growing only on a carry out of the top digit:
// PR0099 gives PR0100, A999 gives A1000. Without trailing digits a 2 is appended, and blanks give
// an empty result. 20240131009 does not fit in 32 bits yet increments exactly, while the long row
// of nines ends as 2, padded with zeros to its old width.
TEST(VIRI01, IncrementDocNo) {
    const struct {
        const char* number;
        const char* next;
    } cases[] = {{"PR0099", "PR0100"},
                 {"A999", "A1000"},
                 {"X", "X2"},
                 {"7", "8"},
                 {"", ""},
                 {"  ", ""},
                 {"R0", "R1"},
                 {"20240131009", "20240131010"},
                 {"Z99999999999999999999", "Z00000000000000000002"}};
    for (const auto& c : cases)
        EXPECT_EQ(TdmVIRI01::IncrementDocNo(c.number), c.next) << c.number;
}

TEST(VIRI01, ReadOptionList) {
    TdmVIRI01 job;
    using List = std::vector<std::string>;
    // Values come back in document order whatever their attributes are called, with
    // callvelmorerpwork at the root or below it. The apostrophe in B'7 is returned undoubled, and
    // broken XML gives an empty list instead of an exception.
    const struct {
        const char* xml;
        List list;
    } cases[] = {
        {"<callvelmorerpwork><option><v value=\"A01\"/><v "
         "value=\"B'7\"/></option></callvelmorerpwork>",
         {"A01", "B'7"}},
        {"<r><callvelmorerpwork><option><a value=\"x\"/><b value=\"y\"/><c value=\"z\"/></option>"
         "</callvelmorerpwork></r>",
         {"x", "y", "z"}},
        {"<callvelmorerpwork><option/></callvelmorerpwork>", {}},
        {"<callvelmorerpwork><option><v/></option></callvelmorerpwork>", {}}, // no value
        {"not xml", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(job.ReadOptionList(c.xml), c.list) << c.xml;
}

TEST(VIRI01, TraceFillsValuesByParameterType) {
    TdmVIRI01 job;
    job.ConnectionName = "COMP01";
    TQvADOQuery q(&job.dbBatch, "qryT");
    q.SQL().SetText("INSERT INTO $$T (A,B,C) VALUES (:A,:B,:C)");
    job.LogEnabled = true;
    job.LogLines = std::vector<std::string>{};
    const Variant values = Variant::ArrayOf({"it's", 2.5, Variant()});
    job.TraceStatement(q, values); // never bound: every value unquoted
    // Binding gives the parameters a type, and from here on the type decides the quoting. The
    // bound values themselves do not reach the trace: the next line shows it''s, not old.
    q.Parameters().GetItem(0).SetAsString("old");
    q.Parameters().GetItem(1).SetAsFloat(1);
    q.Parameters().GetItem(2).SetAsString("");
    job.TraceStatement(q, values);
    // Values are escaped for the page, and one that looks like a parameter
    // stays as it is.
    job.TraceStatement(q, Variant::ArrayOf({"<b>&'x'", 1.25, ":B"}));
    // Numbers read as their text, between apostrophes for a text parameter.
    job.TraceStatement(q, Variant::ArrayOf({std::int32_t{-7}, 0.1, 1e21}));
    // Another text, and another company, are traced from their own form.
    q.SQL().SetText("UPDATE $$T SET A=:A WHERE \"B\"<>:B");
    // The new text has parameters that were never bound, so the a is logged without apostrophes
    // again. $$T becomes COMP01.dbo.T while ConnectionName is set and plain T once it is empty.
    job.TraceStatement(q, Variant::ArrayOf({"a", 2}));
    job.ConnectionName = "";
    job.TraceStatement(q, Variant::ArrayOf({"a", 2}));
    // A wrong count has to stop the test here, because the indexing below would run past the end.
    ASSERT_EQ(job.LogLines->size(), 6u);
    EXPECT_EQ((*job.LogLines)[0], "INSERT INTO COMP01.dbo.T (A,B,C) VALUES (it's,2.5,)\r\n");
    EXPECT_EQ((*job.LogLines)[1], "INSERT INTO COMP01.dbo.T (A,B,C) VALUES ('it''s',2.5,'')\r\n");
    EXPECT_EQ((*job.LogLines)[2],
              "INSERT INTO COMP01.dbo.T (A,B,C) VALUES ('&lt;b&gt;&amp;''x''',1.25,':B')\r\n");
    EXPECT_EQ((*job.LogLines)[3], "INSERT INTO COMP01.dbo.T (A,B,C) VALUES ('-7',0.1,'1e+21')\r\n");
    EXPECT_EQ((*job.LogLines)[4], "UPDATE COMP01.dbo.T SET A=a WHERE &quot;B&quot;&lt;&gt;2\r\n");
    EXPECT_EQ((*job.LogLines)[5], "UPDATE T SET A=a WHERE &quot;B&quot;&lt;&gt;2\r\n");
}

TEST(VIRI01, StatementsKeepTheirColumnOrder) {
    const std::string header = TdmVIRI01::HeaderInsertStatement();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The leading space and the carriage return before VALUES are part of the expected text.
    EXPECT_EQ(header.rfind(" INSERT INTO $$PURTG (TG001,TG002,", 0), 0u);
    EXPECT_NE(header.find("TG058)\r VALUES (:TG001,:TG002,"), std::string::npos);
    EXPECT_NE(header.find(":TG058)"), std::string::npos);
    const std::string line = TdmVIRI01::LineInsertStatement();
    EXPECT_NE(line.find("TH080)\r VALUES (:TH001,"), std::string::npos);
    // The argument lands between the parentheses unchanged, so the caller supplies the quotes.
    EXPECT_TRUE(EndsWith(TdmVIRI01::SelectionStatement("'A'"),
                         "WHERE JHXA005 IN ( 'A' ) \r ORDER BY JHXA005,JHXA007,JHXA008,JHXA009 "));
}

TEST(VIRI01, ALaterRunWithBadOptionsRunsNothingOfTheEarlierOne) {
    test::Installation install(R"(
        INSERT INTO ADMMF VALUES ('U1', 'Alice', 'G1');
        INSERT INTO CMSMA VALUES ('C1', '1', 'N');)");
    test::FakeServices services;
    // One job object serves all three runs, so anything the first leaves behind would show in the
    // later results.
    TdmVIRI01 job;
    const std::string options =
        "<callvelmorerpwork><option><v value=\"A01\"/></option></callvelmorerpwork>";
    job.RunBatch(
        test::Request("Q1", "C1", "U1", Variant::ArrayOf({"", options, "Y", ""}), "COMP01", "R1"));
    EXPECT_EQ(job.ResultText, "Commits: 0 Records, RollBacks: 0 Records; ");
    job.RunBatch(
        test::Request("Q1", "C1", "U1", Variant::ArrayOf({"", "<bad", "Y", ""}), "COMP01", "R2"));
    // The framework's message stays, after one that names the field and
    // what is wrong with it.
    EXPECT_EQ(job.ResultText,
              "VIRI01: the option list of the job parameters (their second element) is not XML "
              "(line 1: Couldn't find end of Start Tag bad line 1) !!; 未指定SQL命令; Commits: 0 "
              "Records, RollBacks: 0 Records; ");
    EXPECT_FALSE(job.ApprovalQueue);
    // With one element there is no second to read; that is reported as an empty option list, not
    // as an index error. The message of the previous run is gone from ResultText.
    job.RunBatch(test::Request("Q1", "C1", "U1", Variant::ArrayOf({"only one"}), "COMP01", "R3"));
    EXPECT_EQ(job.ResultText, "VIRI01: the option list of the job parameters (their second "
                              "element) is empty !!; 未指定SQL命令; Commits: 0 Records, "
                              "RollBacks: 0 Records; ");
}

} // namespace
} // namespace vantor
