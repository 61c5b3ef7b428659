// A Data Source that names a set of servers (a primary and its standbys,
// libpq's "host=a,b" or a URI of several hosts): a session is opened on the
// primary whatever the order of the servers and whatever the Data Source
// asks, a standby alone is a server not reached yet, and a session whose
// server takes no writes is lost, not failed.  Against the test server
// (the primary) and a standby of the tests' own (tests/pg/pg-standby.sh).
#include "DbFixture.h"
#include "data/QvADO.h"
#include "platform/Errors.h"
#include "platform/Text.h"

#include <gtest/gtest.h>
#include <memory>

namespace vantor {
namespace {

using test::DbFixture;

struct Server {
    std::string socket, port;
};

Server ServerOf(const std::string& dir) {
    const std::string info = test::ReadFile(dir + "/server.info");
    const std::size_t line = info.find('\n');
    return {info.substr(0, line),
            Trim(info.substr(line + 1, info.find('\n', line + 1) - line - 1))};
}

const Server& Primary() {
    static const Server server = ServerOf(test::PgServerDir());
    return server;
}

const Server& Standby() {
    static const Server server = ServerOf(VANTOR_PG_STANDBY_TEST_DIR);
    return server;
}

std::string ConnectionText(const std::string& source) {
    return "Initial Catalog=VANTOR;User ID=postgres;Data Source=\"" + source +
           "\";Connect Timeout=10";
}

// Whether the session's server is a standby, asked of the session itself.
bool OnStandby(db::Session& session) {
    auto q = session.Prepare("SELECT pg_is_in_recovery() AS R");
    q->Execute();
    EXPECT_TRUE(q->HasRow());
    return q->Column(0).ToBool();
}

// Only libpq reaches a set of servers; the runs that do are "pg.ServerSet.*".
class ServerSet : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::OnPostgres() || test::OnPostgresOdbc())
            GTEST_SKIP() << "a Data Source of several servers is libpq's";
    }
};

TEST_F(ServerSet, ASessionIsOpenedOnThePrimaryOfTheServersNamed) {
    const Server& p = Primary();
    const Server& s = Standby();
    const std::string hosts =
        "host=" + s.socket + "," + p.socket + " port=" + s.port + "," + p.port;
    const std::string uriHosts =
        "host=" + s.socket + "," + p.socket + "&port=" + s.port + "," + p.port;
    // The standby comes first, and the Data Source may even ask for any
    // server or for a standby: a session may write, so it is the primary.
    const std::string sources[] = {
        hosts + " dbname=postgres",
        hosts + " dbname=postgres target_session_attrs=any",
        hosts + " dbname=postgres target_session_attrs=prefer-standby",
        hosts + " dbname=postgres target_session_attrs=read-write",
        "postgresql:///postgres?" + uriHosts + "&target_session_attrs=standby",
        // A server of the list that is not there at all is passed over.
        "host=" + p.socket + "/none," + s.socket + "," + p.socket + " port=" + p.port + "," +
            s.port + "," + p.port + " dbname=postgres",
    };
    for (const std::string& source : sources) {
        std::unique_ptr<db::Session> session;
        ASSERT_NO_THROW(session = db::OpenSession(ConnectionText(source))) << source;
        EXPECT_FALSE(OnStandby(*session)) << source;
    }
}

TEST_F(ServerSet, AStandbyAloneIsAServerNotReachedYet) {
    const Server& s = Standby();
    const std::string secret = "Sekr1t-of-the-set";
    const std::string sources[] = {
        "host=" + s.socket + " port=" + s.port + " dbname=postgres password=" + secret,
        "host=" + s.socket + "," + s.socket + " port=" + s.port + "," + s.port +
            " dbname=postgres target_session_attrs=any password=" + secret,
        "postgresql://postgres:" + secret + "@/postgres?host=" + s.socket + "&port=" + s.port,
    };
    for (const std::string& source : sources) {
        try {
            db::OpenSession(ConnectionText(source));
            ADD_FAILURE() << "a session was opened on the standby alone: " << source;
        } catch (const EDBEngineError& e) {
            // The set's primary is elsewhere or about to be: tried again.
            EXPECT_EQ(FailureKindOf(e), FailureKind::Transient) << e.what();
            EXPECT_NE(std::string(e.what()).find("standby"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
        }
    }
}

// A session of a server that became read-only (here: a database made so,
// which a session opened after it sees, as after a demotion) is lost at its
// first write, immediate or deferred; nothing of its transaction is kept,
// and a commit that follows a refused write is no unknown outcome.
TEST_F(ServerSet, ASessionWhoseServerTakesNoWritesIsLost) {
    DbFixture fixture;
    const std::string source = fixture.pg->LibpqText();
    const auto admin = [&](const std::string& statement) {
        db::RunPostgresScript(
            db::ConnectionSettings::Parse("Data Source=\"" + source + "\";User ID=postgres"),
            statement);
    };
    admin("ALTER DATABASE " + fixture.pg->Name() + " SET default_transaction_read_only = on");
    const std::string insert = "INSERT INTO COMP01.dbo.CMSMF (MF001, MF002, MF004) VALUES "
                               "('EUR', 'Euro', 2)";
    for (const bool deferred : {false, true}) {
        const auto session = db::OpenSession(ConnectionText(source));
        session->StartTransaction();
        auto q = session->Prepare(insert);
        try {
            if (deferred) {
                q->ExecuteDeferred();
                session->Commit();
            } else {
                q->Execute();
            }
            ADD_FAILURE() << "a read-only server took the write";
        } catch (const EDBCommitUnknown& e) {
            ADD_FAILURE() << "a refused write read as an unknown commit: " << e.what();
        } catch (const EDBConnectionLost& e) {
            EXPECT_EQ(e.SqlState(), "25006") << e.what();
            EXPECT_EQ(FailureKindOf(e), FailureKind::Transient) << e.what();
            EXPECT_TRUE(IsLostConnection(e));
        }
        // The session is closed: whatever comes next on it is lost too.
        EXPECT_THROW(session->Prepare("SELECT 1 AS A")->Execute(), EDBConnectionLost);
        IgnoreErrors([&] { session->Rollback(); });
    }
    // Once the server takes writes again, a new session writes.
    admin("SET default_transaction_read_only = off;\nALTER DATABASE " + fixture.pg->Name() +
          " RESET default_transaction_read_only");
    const auto session = db::OpenSession(ConnectionText(source));
    session->Prepare(insert)->Execute();
    auto count = session->Prepare("SELECT COUNT(*) AS N FROM COMP01.dbo.CMSMF WHERE MF001='EUR'");
    count->Execute();
    EXPECT_EQ(count->Column(0).ToInt(), 1);
}

} // namespace
} // namespace vantor
