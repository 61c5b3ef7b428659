#include "platform/db/SqlTranslator.h"
#include "platform/Errors.h"
#include "platform/db/SqlTokenizer.h"

#include <gtest/gtest.h>

namespace vantor::db {
namespace {

TEST(SqlTokenizer, RespectsQuotesNamesAndComments) {
    // Colons sit in a string with a doubled quote, in both kinds of quoted names and in both kinds
    // of comments. Only the last one, :k, starts a parameter.
    const std::string text = "SELECT 'a '':b' AS [x:y], \"q:z\" -- :c\n/* :d */ FROM T WHERE k=:k";
    std::vector<Token> tokens = Tokenize(text, /*colonParams=*/true);
    // No character is lost in splitting, blanks and comments included.
    EXPECT_EQ(JoinTokens(tokens), text);
    std::vector<std::string> params;
    for (const Token& t : tokens)
        if (t.kind == TokenKind::Param)
            params.push_back(t.text);
    EXPECT_EQ(params, std::vector<std::string>{":k"});
    // Text left open to the end of the statement is an error, not one long token.
    EXPECT_THROW(Tokenize("SELECT 'open"), EConvertError);
    EXPECT_THROW(Tokenize("SELECT [open"), EConvertError);
    EXPECT_THROW(Tokenize("SELECT /* open"), EConvertError);
}

TEST(SqlTranslator, TranslatesTheSystemsForms) {
    // "name=expression" in a select list becomes "expression AS name", while the same sign in a
    // WHERE stays a comparison. TOP n becomes a LIMIT at the end of its own SELECT, inside the
    // parentheses for a subquery. The blanks around a removed word remain, which explains the
    // uneven spacing in the expected texts. In an UPDATE with a join, the updated table moves to
    // the front with its alias and its ON condition joins the WHERE, each part in parentheses so
    // that an OR inside it keeps its meaning.
    const struct {
        const char* tsql;
        const char* sqlite;
    } cases[] = {
        {" select SQLVERSION=@@version ", " select ('SQLite ' || sqlite_version()) AS SQLVERSION "},
        {"Select TODAY=getdate()", "Select getdate() AS TODAY"},
        {" SELECT top  1   MQ008,MQ004   FROM  C1.dbo.ADMMQ  WHERE MQ001=? order by MQ002 DESC  ",
         " SELECT    MQ008,MQ004   FROM  C1.ADMMQ  WHERE MQ001=? order by MQ002 DESC LIMIT 1  "},
        {"SELECT a, b=(SELECT TOP 1 c FROM d ORDER BY c) FROM e",
         "SELECT a, (SELECT  c FROM d ORDER BY c LIMIT 1) AS b FROM e"},
        {"SELECT x FROM C1..ADMMQ AS ADMMQ", "SELECT x FROM C1.ADMMQ AS ADMMQ"},
        {"SELECT (convert(int,A.FLAG))%999+1 FROM T A",
         "SELECT (CAST(A.FLAG AS INTEGER))%999+1 FROM T A"},
        {"SELECT convert(varchar(10), convert(int, x)) FROM T",
         "SELECT CAST( CAST( x AS INTEGER) AS TEXT) FROM T"},
        {"SELECT ISNULL(a,0), LEN(b) FROM T", "SELECT IFNULL(a,0), LENGTH(b) FROM T"},
        {"SELECT * FROM T WHERE a='x=1, TOP 5 C1..T @@version' -- TOP 1\n",
         "SELECT * FROM T WHERE a='x=1, TOP 5 C1..T @@version' -- TOP 1\n"},
        {"SELECT a FROM T WHERE b=1", "SELECT a FROM T WHERE b=1"},
        {"UPDATE A SET F=(convert(int,A.F))%999+1,G=S FROM C1.dbo.T A INNER JOIN (SELECT "
         "K,S=SUM(V) "
         "FROM C1.dbo.U GROUP BY K) AS B ON A.K=B.K WHERE K2=?",
         "UPDATE C1.T AS A SET F=(CAST(A.F AS INTEGER))%999+1,G=S FROM (SELECT K,SUM(V) AS S "
         "FROM C1.U GROUP BY K) AS B WHERE (A.K=B.K) AND (K2=?)"},
        {"UPDATE T SET x=1 FROM T INNER JOIN U ON T.k=U.k LEFT JOIN V ON V.a=U.a WHERE T.z=1",
         "UPDATE T SET x=1 FROM U LEFT JOIN V ON V.a=U.a WHERE (T.k=U.k) AND (T.z=1)"},
        {"UPDATE T SET x=1 FROM U WHERE T.k=U.k", "UPDATE T SET x=1 FROM U WHERE T.k=U.k"},
        {"UPDATE C1.dbo.T SET x=? WHERE k=?", "UPDATE C1.T SET x=? WHERE k=?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranslateForSqlite(c.tsql).text, c.sqlite) << c.tsql;
    // Database names are collected once each in order of appearance. "A" and "a" count as one, and
    // the first spelling is kept.
    EXPECT_EQ(TranslateForSqlite("SELECT * FROM A.dbo.T JOIN b..U JOIN a.dbo.V").databases,
              (std::vector<std::string>{"A", "b"}));
}

TEST(SqlTranslator, PostgresAndSqlServerDialects) {
    // A plus sign becomes || only in a chain with a string literal: "a + '/' + b" is joined as
    // text, "n + 1" stays arithmetic. Brackets are dropped from a simple name, but [a b] needs
    // double quotes because of its blank. UPDLOCK turns into a locking clause after the ORDER BY
    // that names the table's alias, and the closing semicolon goes.
    const struct {
        const char* tsql;
        const char* postgres;
    } cases[] = {
        {" select SQLVERSION=@@version ", " select version() AS SQLVERSION "},
        {"Select TODAY=getdate()", "Select LOCALTIMESTAMP(3) AS TODAY"},
        {" SELECT top  1   MQ008   FROM  C1.dbo.ADMMQ  WHERE MQ001=? ",
         " SELECT    MQ008   FROM  C1.ADMMQ  WHERE MQ001=? LIMIT 1 "},
        {"SELECT convert(float, x), convert(int, y) FROM C1..T",
         "SELECT CAST( x AS DOUBLE PRECISION), CAST( y AS INTEGER) FROM C1.T"},
        {"SELECT ISNULL(a,0), LEN(b) FROM [T]", "SELECT COALESCE(a,0), LENGTH(b) FROM T"},
        {"SELECT [a b] FROM T", "SELECT \"a b\" FROM T"},
        {"SELECT a + '/' + b, 'x'+c, n + 1 FROM T", "SELECT a || '/' || b, 'x'||c, n + 1 FROM T"},
        {"UPDATE A SET F=(convert(int,A.F))%999+1 FROM C1.dbo.T A INNER JOIN C1..U AS B ON "
         "A.K=B.K WHERE K2=?",
         "UPDATE C1.T AS A SET F=(CAST(A.F AS INTEGER))%999+1 FROM C1.U AS B WHERE (A.K=B.K) AND "
         "(K2=?)"},
        // Rows to be written later are locked while they are read.
        {"SELECT TD001 FROM C1..PURTD AS PURTD WITH (UPDLOCK, ROWLOCK) WHERE EXISTS (SELECT 1 "
         "FROM C1..JHXA WHERE JHXA007=TD001) ORDER BY TD001 ;",
         "SELECT TD001 FROM C1.PURTD AS PURTD  WHERE EXISTS (SELECT 1 FROM C1.JHXA WHERE "
         "JHXA007=TD001) ORDER BY TD001 FOR NO KEY UPDATE OF PURTD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranslateStatement(c.tsql, Dialect::Postgres).text, c.postgres) << c.tsql;
    // The embedded engine's write transaction holds the whole database.
    EXPECT_EQ(TranslateForSqlite("SELECT a FROM T WITH (UPDLOCK) ORDER BY a").text,
              "SELECT a FROM T  ORDER BY a");
    // SQL Server runs the system's statements as they are written.
    for (const auto& c : cases)
        EXPECT_EQ(TranslateStatement(c.tsql, Dialect::SqlServer).text, c.tsql);
    // The whole message is compared here because it also names the server; the SQLite cases below
    // look only for the construct.
    try {
        TranslateStatement("SELECT TOP 10 PERCENT * FROM T", Dialect::Postgres);
        ADD_FAILURE() << "no error";
    } catch (const EDBEngineError& e) {
        EXPECT_STREQ(e.what(),
                     "Statement form not supported by the PostgreSQL server: TOP n PERCENT");
    }
}

// Schema statements written for the embedded engine get the servers'
// column types: a decimal REAL(p, s), a double REAL.
TEST(SqlTranslator, ColumnTypesOfSchemaStatements) {
    const char* const ddl = "CREATE TABLE IF NOT EXISTS C1.dbo.T (A REAL(18, 4), B REAL NOT NULL, "
                            "C TEXT) -- REAL(9, 6) in a comment stays";
    EXPECT_EQ(TranslateStatement(ddl, Dialect::Postgres).text,
              "CREATE TABLE IF NOT EXISTS C1.T (A NUMERIC(18, 4), B DOUBLE PRECISION NOT NULL, C "
              "TEXT) -- REAL(9, 6) in a comment stays");
    EXPECT_EQ(TranslateStatement(ddl, Dialect::SqlServer).text,
              "CREATE TABLE IF NOT EXISTS C1.dbo.T (A DECIMAL(18, 4), B REAL NOT NULL, C TEXT) -- "
              "REAL(9, 6) in a comment stays");
    EXPECT_EQ(TranslateStatement("ALTER TABLE T ADD D REAL(9,6)", Dialect::Postgres).text,
              "ALTER TABLE T ADD D NUMERIC(9,6)");
    EXPECT_EQ(TranslateForSqlite(ddl).text,
              "CREATE TABLE IF NOT EXISTS C1.T (A REAL(18, 4), B REAL NOT NULL, C TEXT) -- REAL(9, "
              "6) in a comment stays");
    // Other statements keep a REAL where they have one.
    EXPECT_EQ(TranslateStatement("SELECT REAL FROM T", Dialect::Postgres).text,
              "SELECT REAL FROM T");
}

TEST(SqlTranslator, UnsupportedConstructsAreNamed) {
    // UPDLOCK is accepted in the FROM of an outermost SELECT but refused in an UPDATE or a derived
    // table. A LEFT JOIN on the updated table is refused because moving its condition into the
    // WHERE would lose the rows without a match.
    const struct {
        const char* tsql;
        const char* named;
    } cases[] = {
        {"SELECT TOP 10 PERCENT * FROM T", "TOP n PERCENT"},
        {"SELECT a INTO T2 FROM T", "SELECT ... INTO"},
        {"SELECT convert(datetime, x) FROM T", "convert(datetime, ...)"},
        {"SELECT @@identity", "@@identity"},
        {"SELECT * FROM T WITH (NOLOCK)", "WITH (NOLOCK)"},
        {"UPDATE T WITH (UPDLOCK) SET a=1", "WITH (UPDLOCK) outside the FROM of a SELECT"},
        {"SELECT * FROM (SELECT a FROM T WITH (UPDLOCK)) AS s", "outside the FROM of a SELECT"},
        {"UPDATE A SET x=1 FROM T A LEFT JOIN U B ON A.k=B.k", "LEFT JOIN on the updated table"},
        {"EXEC sp_who", "EXEC statements"},
        {"DECLARE @x int", "DECLARE statements"},
    };
    for (const auto& c : cases) {
        try {
            TranslateForSqlite(c.tsql);
            // Reached only when the translation went through, which would let an unsupported
            // statement pass unnoticed.
            ADD_FAILURE() << "no error for " << c.tsql;
        } catch (const EDBEngineError& e) {
            // A part of the message is enough, so the wording around the construct may change.
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace vantor::db
