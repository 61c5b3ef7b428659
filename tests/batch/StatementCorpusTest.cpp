// Every statement text the system runs, against a small fixture of a
// connection database and a company database, checking the rows each one
// returns or changes.
#include "DbFixture.h"
#include "data/QvADO.h"
#include "platform/Errors.h"

#include <gtest/gtest.h>

#include <regex>

namespace vantor {
namespace {

// Sends SQL statement texts through TQvADOQuery and compares the rows that come back, as text,
// with exact expected values. Each test builds its own Corpus, which hands the two row scripts to
// its base and then opens a connection. Corpus::Run splits a text into lines, binds values by
// position, and either executes it or reads the named columns. Tests of statements that change
// data call Run again to read the result. The rows here are tuned to those expectations, including
// the combinations left out, so changing or adding one can break a test far below.
const char* const kCompanyRows = R"(
INSERT INTO ADMMF VALUES ('U1', 'Alice', 'G1');
INSERT INTO CMSMA VALUES ('C1', '2', 'Y');
INSERT INTO CMSMF VALUES ('RMB', 'Renminbi', 2), ('USD', 'US dollar', 4);
INSERT INTO CMSMQ VALUES ('PR1', 'Receipt', 'Y'), ('PR2', 'Receipt 2', 'N');
INSERT INTO ADMMQ VALUES ('ZIDI09', '****', 'Any', 'W', 'a6', 'a7', 'a8'),
                         ('ZIDI09', 'PR1', 'Receipt', 'E', 'b6', 'b7', 'b8');
INSERT INTO ADMMR VALUES ('ZIDI09', 'PR1', 'r3', 'r4', 'r5', 'r7');
INSERT INTO EFSMC VALUES ('ZIDI09', '****', 'm6', 'm7', 'm8', 'm9');
INSERT INTO PURMA VALUES ('S01', 'Supplier', 'Sup One', 'Contact', '');
INSERT INTO INVMB VALUES ('I1', 'Bolt', 'M6', 'PCS', 30, 60, '0', 'N', 'Y'),
                         ('I2', 'Nut', 'M6', 'PCS', 0, 0, '1', 'Y', 'N');
INSERT INTO PURMD VALUES ('S01', 'I1', '0', '****');
INSERT INTO PURTC VALUES ('PO', '0001', '20240101', 'S01', 'USD', 7.1, 'T1', '1', 0.17, 'N'),
                         ('PO', '0002', '20240102', 'S01', 'RMB', 1, 'T1', '1', 0.17, 'N');
INSERT INTO PURTD VALUES ('PO', '0001', '0001', 'I1', 10, 2.5, '20240110', 'L', 'W1', 'X', 'BOX', 12, 'P', 0),
                         ('PO', '0001', '0002', 'I2', 5, 1, '20240110', 'L', 'W1', 'X', 'PCS', 0, 'P', 0),
                         ('PO', '0002', '0001', 'I1', 3, 4, '20240111', 'L', 'W1', 'X', 'PCS', 0, 'P', 0);
INSERT INTO JHXA (JHXA001, JHXA002, JHXA003, JHXA004, JHXA005, JHXA007, JHXA008, JHXA009, JHXA015)
VALUES ('PR1', 'F1', 'S01', '20240201', 'A01', 'PO', '0001', '0001', 10),
       ('PR1', 'F1', 'S01', '20240201', 'A01', 'PO', '0001', '0002', 5),
       ('PR1', 'F1', 'S01', '20240201', 'A02', 'PO', '0002', '0001', 3),
       ('PR1', 'F1', 'S01', '20240201', 'A02', 'PO', '0002', '0009', 1),
       ('PR1', 'F1', 'S01', '20240201', 'A02', 'PX', '0404', '0001', 1),
       ('PR1', 'F1', 'S01', '20240201', 'B01', 'PO', '0001', '0001', 2);
INSERT INTO PURTG (TG001, TG002, FLAG) VALUES ('PR1', 'R1', 1), ('PR1', 'R2', 7);
INSERT INTO PURTH (TH001, TH002, TH003, TH007, TH015, TH019, TH045, TH046, TH047, TH048, TH049, TH050, TH052)
VALUES ('PR1', 'R1', '0001', 1.5, 1.5, 10, 8, 2, 56.8, 14.2, 1, 2, 0.5),
       ('PR1', 'R1', '0002', 2.7, 2.2, 20, 16, 4, 113.6, 28.4, 1, 2, 0.5),
       ('PR1', 'R1', '0003', 0, 0, 30.5, 25, 5.5, 177.5, 39.05, 1, 2, 0.5),
       ('PR1', 'R2', '0001', 100, 100, 999, 1, 1, 1, 1, 1, 1, 1);
)";

// These tables are named without a database prefix in the statements, unlike the company tables.
// The spaces around the path are deliberate: FrameworkLookups expects them back untrimmed.
const char* const kOwnRows = R"(
INSERT INTO QVRMC VALUES ('Custom.TxnServer', 'ZIDI10', 'ZIDI09');
INSERT INTO FILELIST VALUES ('viri01s.so', ' /srv/publish ', '20240101120000');
INSERT INTO MSGCHT VALUES ('E', '000015', 'Registry key missing');
)";

// Literal tail of a VALUES list, in the order COMPANY, CREATOR, USR_GROUP, CREATE_DATE, FLAG; the
// column list in StampedInserts must keep that order. The date is year to millisecond without
// separators, so 20240315093012345 is 2024-03-15 09:30:12.345. It contains no colon and therefore
// adds no parameter to bind.
const std::string kStamp = "'C1','U1','G1','20240315093012345',1";

using Rows = std::vector<std::vector<std::string>>;

// The base is constructed before the connection member, so the row scripts have been handed over
// and ConnectionText() can be called by the time the constructor body connects. Destruction runs
// the other way round: the connection goes first, then the fixture.
struct Corpus : test::DbFixture {
    TQvADOConnection connection;
    Corpus() : DbFixture(kCompanyRows, kOwnRows) {
        connection.SetConnectionString(ConnectionText());
        connection.SetConnected(true);
    }

    // Runs text (lines separated by "\n") with values bound in order and
    // returns the named columns of every row (or nothing for a statement).
    Rows Run(const std::string& text, const std::vector<Variant>& values,
             const std::vector<std::string>& columns = {}) {
        // Every call uses a fresh query on the shared connection, so no parameters or cursor carry
        // over, while changes made by one call are seen by the next.
        TQvADOQuery q(&connection, "qryCorpus");
        std::size_t start = 0;
        // The bound is <= so that empty text still adds one empty line, and text ending in a line
        // break adds a final empty one. Only "\n" separates lines; a "\r" inside a statement stays
        // in the line handed to SQL().
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            q.SQL().Add(
                text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        // The values must match the parameters one for one, in the order the query lists them;
        // names play no part in the binding. The text is printed on a mismatch because many
        // statements share this helper.
        EXPECT_EQ(q.GetParamsCount(), static_cast<int>(values.size())) << text;
        for (int i = 0; i < q.GetParamsCount(); ++i) {
            const Variant& v = values[static_cast<std::size_t>(i)];
            TParam& p = q.Parameters().GetItem(i);
            // The setter follows the type held by the Variant, so numbers are bound as numbers;
            // whatever is neither Integer nor Double goes in as text.
            if (v.Type() == VarType::Integer)
                p.SetAsInteger(v.ToInt());
            else if (v.Type() == VarType::Double)
                p.SetAsFloat(v.ToDouble());
            else
                p.SetAsString(v.ToText());
        }
        Rows rows;
        // An empty column list marks a statement that returns no rows. A SELECT must therefore
        // name at least one column, even where only the number of rows matters.
        if (columns.empty()) {
            q.ExecSQL();
            return rows;
        }
        q.Open();
        // Rows are kept in the order the cursor delivers them, so a caller expecting several rows
        // in sequence needs an ORDER BY in its statement.
        for (q.First(); !q.Eof(); q.Next()) {
            rows.emplace_back();
            for (const std::string& c : columns)
                rows.back().push_back(q.FieldByName(c).AsString());
        }
        // Checks that the reported record count agrees with the number of rows the cursor really
        // visited.
        EXPECT_EQ(q.RecordCount(), static_cast<int>(rows.size()));
        return rows;
    }
};

// Mixes unqualified tables, filled by kOwnRows, with ADMMF, which is reached through the
// COMP01.dbo. prefix over the same connection.
TEST(StatementCorpus, FrameworkLookups) {
    Corpus db;
    // Message catalogue, as ConnectDatabase prepares it with an empty prefix.
    EXPECT_EQ(db.Run(" Select TYPE as IDTYPE, ID as IDCODE, MSG as MSG from MSGCHT\n WHERE "
                     "TYPE=:IDType and ID=:IDCode",
                     {"E", "000015"}, {"IDTYPE", "IDCODE", "MSG"}),
              (Rows{{"E", "000015", "Registry key missing"}}));
    // Server version: the engine names itself, with neither " 6.50" nor " 7.00".
    Rows version = db.Run(" select SQLVERSION=@@version ", {}, {"SQLVERSION"});
    // Stops the test here if the row count is wrong, since the next check indexes version[0][0]
    // directly.
    ASSERT_EQ(version.size(), 1u);
    // rfind with position 0 can match only at the very start, which makes this a prefix test that
    // leaves the rest of the version text open.
    EXPECT_EQ(version[0][0].rfind(test::OnPostgres() ? "PostgreSQL " : "SQLite 3.", 0), 0u)
        << version[0][0];
    // User group, with the user between apostrophes.
    EXPECT_EQ(db.Run("SELECT MF004 FROM COMP01.dbo.ADMMF WHERE MF001='U1'", {}, {"MF004"}),
              (Rows{{"G1"}}));
    // Server clock: the embedded database has the process's one clock; a
    // server has its own, to the millisecond.
    FixedClock clock(EncodeDate(2024, 3, 15) + EncodeTime(9, 30, 12, 345));
    // The fixed clock must exist before this statement runs, because the embedded database's
    // answer is compared with it to the millisecond.
    const Rows today = db.Run("Select TODAY=getdate()", {}, {"TODAY"});
    if (test::OnPostgres())
        EXPECT_TRUE(std::regex_match(today.at(0).at(0),
                                     std::regex(R"(20\d\d-\d\d-\d\d \d\d:\d\d:\d\d\.\d{1,3})")))
            << today.at(0).at(0);
    else
        EXPECT_EQ(today, (Rows{{"2024-03-15 09:30:12.345"}}));
    // Customised transaction server.
    EXPECT_EQ(db.Run("SELECT * FROM QVRMC WHERE MC005='ZIDI09'", {}, {"MC003", "MC004"}),
              (Rows{{"Custom.TxnServer", "ZIDI10"}}));
    // File list of the auto-update.
    EXPECT_EQ(db.Run(" select * from FILELIST where FILENAME=:FILENAME ", {"viri01s.so"},
                     {"PATH", "MODIFY"}),
              (Rows{{" /srv/publish ", "20240101120000"}}));
}

TEST(StatementCorpus, DocumentTypeSettings) {
    Corpus db;
    // A document type may have its own row and a '****' row that stands for all types. Descending
    // order puts the specific row first, because '*' sorts below letters in ASCII, and top 1 then
    // keeps just that row.
    const std::string admmq = " SELECT top  1   MQ008,MQ004   FROM  COMP01.dbo.ADMMQ  WHERE  "
                              "MQ001=:MQ001 AND  (MQ002=:MQ002  OR  MQ002='****') order  by    "
                              "MQ002 DESC  ";
    // Both rows match PR1, and its own row (b8, E) wins over '****' (a8, W).
    EXPECT_EQ(db.Run(admmq, {"ZIDI09", "PR1"}, {"MQ008", "MQ004"}), (Rows{{"b8", "E"}}));
    // PR9 has no row of its own, so the '****' row is the only match and supplies the settings.
    EXPECT_EQ(db.Run(admmq, {"ZIDI09", "PR9"}, {"MQ008", "MQ004"}), (Rows{{"a8", "W"}}));
    const std::string efsmc = " SELECT top  1   MC008 ,MC009   FROM  COMP01.dbo.EFSMC  WHERE  "
                              "MC001=:MQ001 AND  (MC002=:MQ002  OR  MC002='****') order  by    "
                              "MC002 DESC  ";
    // EFSMC holds only a '****' row for ZIDI09, so even PR1 falls back to it.
    EXPECT_EQ(db.Run(efsmc, {"ZIDI09", "PR1"}, {"MC008", "MC009"}), (Rows{{"m8", "m9"}}));
    EXPECT_EQ(db.Run("  SELECT  MA060  FROM  COMP01.dbo.CMSMA   ", {}, {"MA060"}), (Rows{{"Y"}}));
    // This form has neither top nor order by, so PR2 is used: it has no ADMMQ row and exactly one
    // row, '****', can match. PR1 would return two rows in no defined order.
    EXPECT_EQ(db.Run(" SELECT MQ001,MQ002,MQ003 \n FROM COMP01..ADMMQ AS ADMMQ \n WHERE "
                     "MQ001=:MQ001 AND (MQ002=:MQ002 OR MQ002='****') ",
                     {"ZIDI09", "PR2"}, {"MQ003"}),
              (Rows{{"Any"}}));
    // An unknown first key finds nothing, since the '****' alternative applies only to the second
    // key.
    EXPECT_EQ(db.Run(" SELECT MC001,MC002,MC006 \n FROM COMP01..EFSMC AS EFSMC \n WHERE "
                     "MC001=:MQ001 AND (MC002=:MQ002 OR MC002='****') ",
                     {"NOPE", "PR2"}, {"MC006"}),
              Rows{});
}

TEST(StatementCorpus, JobLookupsAndSelection) {
    Corpus db;
    const std::string admmq =
        " SELECT MQ003,MQ004,MR003,MR004,MR005,MR007,MQ006,MQ007,MQ008  \r FROM "
        "COMP01.dbo.ADMMQ AS ADMMQ \r LEFT JOIN COMP01.dbo.ADMMR AS ADMMR ON (MQ001=MR001 AND   "
        "MQ002=MR002) \r WHERE  MQ001=:MQ001 AND ( MQ002=:MQ002 OR MQ002='****' ) ";
    // Only the count is checked, as the statement has no ORDER BY. The '****' row has no partner
    // in ADMMR, and the LEFT JOIN keeps it, giving two rows; an inner join would give one.
    EXPECT_EQ(db.Run(admmq, {"ZIDI09", "PR1"}, {"MQ003", "MR003"}).size(), 2u);
    EXPECT_EQ(db.Run(admmq, {"OTHER", "PR1"}, {"MQ003"}).size(), 0u);
    EXPECT_EQ(db.Run(" SELECT MQ015 FROM COMP01.dbo.CMSMQ WHERE MQ001=:MQ001 ", {"PR1"}, {"MQ015"}),
              (Rows{{"Y"}}));
    EXPECT_EQ(db.Run(" SELECT MF004  \r FROM COMP01.dbo.CMSMF AS CMSMF \r WHERE  MF001=:MF001 ",
                     {"USD"}, {"MF004"}),
              (Rows{{"4"}}));

    const std::string selection =
        " SELECT PURTC.*,PURTD.*,JHXA.*, \r        MA003,MA005,MA030,MF004,      \r        "
        "MB001,MB002,MB003,MB004,MB023,MB024,MB043,MB091,MB127,MD003  \r FROM COMP01.dbo.PURTC "
        "AS PURTC \r INNER JOIN COMP01.dbo.JHXA  AS JHXA  ON JHXA007=TC001 AND JHXA008=TC002 \r "
        "LEFT JOIN COMP01.dbo.PURTD AS PURTD ON TC001=TD001 AND TC002=TD002 AND TD003=JHXA009 \r "
        "LEFT JOIN COMP01.dbo.PURMD AS PURMD ON MD001=TC004 AND MD002=TD004 AND MD006='****' \r "
        "LEFT JOIN COMP01.dbo.INVMB AS INVMB ON MB001=TD004 \r LEFT JOIN COMP01.dbo.PURMA AS "
        "PURMA ON MA001=TC004 \r LEFT JOIN COMP01.dbo.CMSMF AS CMSMF ON MF001=TC005 \r WHERE "
        "JHXA005 IN ( "
        "'A01','A02'"
        " ) "
        "\r"
        " ORDER BY JHXA005,JHXA007,JHXA008,JHXA009 ";
    // The order without a PURTC header is not read; the line without a PURTD
    // row is read with empty order-line columns; B01 is not selected.
    EXPECT_EQ(db.Run(selection, {},
                     {"JHXA005", "JHXA008", "JHXA009", "TD004", "TD010", "MB002", "MD003", "MF004",
                      "MA003"}),
              (Rows{{"A01", "0001", "0001", "I1", "2.5", "Bolt", "0", "4", "Sup One"},
                    {"A01", "0001", "0002", "I2", "1", "Nut", "", "4", "Sup One"},
                    {"A02", "0002", "0001", "I1", "4", "Bolt", "0", "2", "Sup One"},
                    {"A02", "0002", "0009", "", "", "", "", "2", "Sup One"}}));
}

// Builds full-width inserts of 58 and 80 numbered columns plus the stamp, to check that many
// parameters keep their positions across a statement of several lines.
TEST(StatementCorpus, StampedInserts) {
    Corpus db;
    struct Table {
        const char* name;
        const char* prefix;
        int columns;
        const char* number; // a number column and the value it gets
        const char* value;
    };
    for (const Table& t :
         {Table{"PURTG", "TG", 58, "TG008", "12"}, Table{"PURTH", "TH", 80, "TH007", "10.5"}}) {
        std::string columns, params;
        std::vector<Variant> values;
        for (int i = 1; i <= t.columns; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%s%03d", t.prefix, i);
            // A line break follows every tenth name, and the comma leads the next one, so Run
            // splits the statement between complete names. The parameter list is built in the same
            // way and stays in step with the columns.
            columns += std::string(i > 1 ? "," : "") + name + (i % 10 == 0 ? "\n" : "");
            params += std::string(i > 1 ? "," : "") + ":" + name + (i % 10 == 0 ? "\n" : "");
            // The first three columns get their own name as text, which gives the key used for
            // reading back. The others get 1.5 times their position, so TG008 holds 8 * 1.5 = 12
            // and TH007 holds 7 * 1.5 = 10.5; a value bound one place off would show.
            values.push_back(i <= 3 ? Variant(std::string(name)) : Variant(i * 1.5));
        }
        // After record stamping: the stamp columns close the column list and
        // the four quoted values and 1 close the VALUES list.
        const std::string sql = std::string("INSERT INTO COMP01.dbo.") + t.name + " (" + columns +
                                ",COMPANY,CREATOR,USR_GROUP,CREATE_DATE,FLAG) VALUES(" + params +
                                "," + kStamp + ")";
        db.Run(sql, values);
        const std::string key = std::string(t.prefix) + "001";
        EXPECT_EQ(db.Run(std::string("SELECT * FROM COMP01.dbo.") + t.name + " WHERE " + key +
                             "='" + key + "'",
                         {}, {key, t.number, "COMPANY", "USR_GROUP", "FLAG"}),
                  (Rows{{key, t.value, "C1", "G1", "1"}}));
        // The same values are sent again, so the key columns repeat and the engine must refuse the
        // row with an exception.
        EXPECT_THROW(db.Run(sql, values), EDBEngineError) << "duplicate key accepted";
    }
}

TEST(StatementCorpus, StampedTotalsUpdateChangesOneReceipt) {
    Corpus db;
    // The subquery sums PURTH per receipt, and the outer join and WHERE apply one group to one
    // PURTG row. Joining CMSMA on 1=1 puts MA024 beside every line; this relies on CMSMA having a
    // single row, as a second would double each sum. FLAG counts up from 1 to 999 and then returns
    // to 1, since 999 % 999 + 1 is 1.
    const std::string update =
        "UPDATE A SET COMPANY='C1', MODIFIER='U1', MODI_DATE='20240315093012345',  "
        "FLAG=(convert(int,A.FLAG))%999+1,TG017=SUMTH019,TG019=SUMTH046,TG026=SUMTH015,"
        "TG028=SUMTH045,TG031=SUMTH047,   \r        TG032=SUMTH048,TG040=SUMTH050,TG041=SUMTH052,"
        "TG053=SUMTH007,TG054=SUMTH049          \r FROM COMP01.dbo.PURTG A                       "
        "                                                        \r INNER JOIN (SELECT "
        "TH001,TH002,SUMTH019=SUM(TH019),SUMTH046=SUM(TH046),                    \r              "
        "     SUMTH007=SUM(CASE WHEN MA024='2' THEN FLOOR(TH007) ELSE TH007 END),    \r          "
        "         SUMTH015=SUM(CASE WHEN MA024='2' THEN FLOOR(TH015) ELSE TH015 END),SUMTH045=SUM("
        "TH045), \r                           SUMTH047=SUM(TH047),SUMTH048=SUM(TH048),SUMTH050="
        "SUM(TH050),SUMTH052=SUM(TH052),SUMTH049=SUM(TH049)   \r            FROM "
        "COMP01.dbo.PURTH                                                                       "
        "\r            INNER JOIN COMP01.dbo.CMSMA ON 1=1                                        "
        "                  \r            GROUP BY TH001,TH002)  AS B ON A.TG001=B.TH001 AND "
        "A.TG002=B.TH002               \r WHERE TG001=:TG001 AND TG002=:TG002      \r";
    // The order of these names is the order of the values in the expected rows below.
    const std::vector<std::string> totals = {"TG017", "TG019", "TG026", "TG028",
                                             "TG031", "TG032", "TG040", "TG041",
                                             "TG053", "TG054", "FLAG",  "MODIFIER"};
    const std::string read = "SELECT * FROM COMP01.dbo.PURTG WHERE TG002=:TG002";
    db.Run(update, {"PR1", "R1"});
    // With MA024 '2', each line is rounded down before summing: TH007 gives 1 + 2 + 0 = 3, whereas
    // rounding the sum 4.2 would give 4. Amounts are not rounded, so TH019 gives 10 + 20 + 30.5 =
    // 60.5. FLAG goes from 1 to 2.
    EXPECT_EQ(db.Run(read, {"R1"}, totals), (Rows{{"60.5", "11.5", "3", "49", "347.9", "81.65", "6",
                                                   "1.5", "3", "3", "2", "U1"}}));
    // R2 has a line with large values of its own, so its zero totals, FLAG 7 and empty MODIFIER
    // show that the update neither touched it nor mixed the receipts.
    EXPECT_EQ(db.Run(read, {"R2"}, totals),
              (Rows{{"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "7", ""}}));
    // Without rounding down, quantities sum as they are.
    db.Run("UPDATE COMP01.dbo.CMSMA SET MA024='1'", {});
    // A second run replaces the totals instead of adding to them: TH015 gives 1.5 + 2.2 + 0 = 3.7
    // and TH007 gives 1.5 + 2.7 + 0 = 4.2. FLAG alone builds on its earlier value, from 2 to 3.
    db.Run(update, {"PR1", "R1"});
    EXPECT_EQ(db.Run(read, {"R1"}, {"TG026", "TG053", "FLAG"}), (Rows{{"3.7", "4.2", "3"}}));
}

} // namespace
} // namespace vantor
