#include "TransManager.h"

#include "data/Transaction.h"

#include "platform/DateTime.h"
#include "platform/Text.h"

namespace vantor::services {

void TransManagerService::DoIt(const Variant& argument) {
    const VarArray& outer = argument.AsArray();
    const int o = outer.LowBound();
    const std::string company = outer[o + 1].ToText();
    const std::string user = outer[o + 3].ToText();
    const VarArray& inner = outer[o + 5].AsArray();
    const int i = inner.LowBound();
    const std::string type = inner[i + 3].ToText();
    const std::string number = inner[i + 4].ToText();
    const std::string database = db_.CompanyDatabase(company);
    const std::string receipt = type + "-" + number;

    const std::string stamp = FormatDateTime("yyyymmddhhnnsszzz", Now());
    TQvADOConnection& connection = db_.Connection();
    // The header is approved only if nobody approved it before (two
    // approvals of one receipt at once: the second finds it done); the
    // lines travel with the commit.  Why nothing was approved is looked up
    // only then: a receipt's hand-over costs two waits on a server.
    TTransaction transaction(connection);
    {
        if (db_.Execute("UPDATE " + database +
                            ".dbo.PURTG SET TG013='Y', MODIFIER=:U, MODI_DATE=:D, "
                            "FLAG=ISNULL(FLAG,0)%999+1 WHERE TG001=:T AND TG002=:N AND "
                            "(TG013 IS NULL OR TG013<>'Y')",
                        {user, stamp, type, number}) != 1) {
            transaction.Rollback();
            const auto rows = db_.Query("SELECT TG013 FROM " + database +
                                            ".dbo.PURTG WHERE TG001=:T AND TG002=:N",
                                        {type, number});
            if (rows.empty())
                throw EOleError("Receipt " + receipt + " does not exist");
            throw EOleError("Receipt " + receipt + " is already approved");
        }
        db_.ExecuteDeferred("UPDATE " + database +
                                ".dbo.PURTH SET TH030='Y', MODIFIER=:U, MODI_DATE=:D, "
                                "FLAG=ISNULL(FLAG,0)%999+1 WHERE TH001=:T AND TH002=:N",
                            {user, stamp, type, number});
        transaction.Commit();
    }
}

Variant TransManagerService::Invoke(const std::string& method, const std::vector<Variant*>& args) {
    if (method == "DoIt") {
        if (args.empty() || !args[0])
            throw EOleError("DoIt: argument missing");
        DoIt(*args[0]);
        return Variant();
    }
    if (method == "CloseCom") {
        // Each DoIt commits or rolls back its own transaction, so the unit
        // of work has ended; the connection stays for the next receipt
        // (opening one reads the registry and the profile again).
        TQvADOConnection& connection = db_.Connection();
        if (connection.InTransaction())
            connection.Rollback();
        return Variant();
    }
    throw EOleError("TransManager.TxnManager has no method \"" + method + "\"");
}

} // namespace vantor::services
