#include "SchemaUpgrade.h"

#include "data/Transaction.h"

#include "batch/RunHistory.h"
#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/db/DbBackend.h"
#include "platform/db/SqlTokenizer.h"
#include "platform/db/SqliteDecimals.h"

#include <algorithm>
#include <map>
#include <set>

namespace vantor {

namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

std::size_t NextSig(const std::vector<db::Token>& t, std::size_t i) {
    for (std::size_t j = i + 1; j < t.size(); ++j)
        if (!t[j].IsBlank())
            return j;
    return npos;
}

// How long the upgrade waits for a table another transaction holds.
constexpr const char* kLockWait = "5s";

} // namespace

std::vector<TDecimalColumn> DecimalColumnsOf(const std::string& script) {
    std::vector<TDecimalColumn> columns;
    for (const std::string& statement : db::SplitScript(script)) {
        const std::vector<db::Token> t = db::Tokenize(statement);
        std::size_t j = NextSig(t, npos);
        if (j == npos || !t[j].IsWord("create"))
            continue;
        j = NextSig(t, j);
        if (j == npos || !t[j].IsWord("table"))
            continue;
        j = NextSig(t, j);
        if (j != npos && t[j].IsWord("if")) // IF NOT EXISTS
            j = NextSig(t, NextSig(t, NextSig(t, j)));
        if (j == npos)
            continue;
        const std::string table = t[j].Name();
        j = NextSig(t, j);
        if (j == npos || !t[j].IsPunct('('))
            continue;
        // Column definitions: a name, then its type, up to the next comma
        // outside parentheses.
        int depth = 0;
        bool atStart = true;
        for (std::size_t k = j + 1; k < t.size(); ++k) {
            if (t[k].IsBlank())
                continue;
            if (atStart &&
                (t[k].kind == db::TokenKind::Word || t[k].kind == db::TokenKind::Ident)) {
                atStart = false;
                const std::size_t type = NextSig(t, k);
                const std::size_t open = type == npos ? npos : NextSig(t, type);
                if (open == npos || !t[open].IsPunct('(') ||
                    !(t[type].IsWord("real") || t[type].IsWord("numeric") ||
                      t[type].IsWord("decimal")))
                    continue;
                // The server's name of the type: REAL(p, s) is NUMERIC(p, s).
                std::string text = "NUMERIC";
                std::size_t end = type;
                for (std::size_t m = type + 1; m < t.size(); ++m) {
                    text += t[m].text;
                    end = m;
                    if (t[m].IsPunct(')'))
                        break;
                }
                const int scale = db::DeclaredScale(text);
                if (scale >= 0)
                    columns.push_back({table, t[k].Name(), text, scale});
                k = end;
                continue;
            }
            atStart = false;
            if (t[k].IsPunct('('))
                ++depth;
            else if (t[k].IsPunct(')') && depth-- == 0)
                break;
            else if (depth == 0 && t[k].IsPunct(','))
                atStart = true;
        }
    }
    return columns;
}

TSchemaUpgrade UpgradeToDecimals(TQvADOConnection& connection, const std::string& database,
                                 const std::vector<TDecimalColumn>& columns) {
    if (!IsPlainName(database))
        throw Exception("The company database \"" + ReplaceInvalidUtf8(database) +
                        "\" is not a plain name");
    TSchemaUpgrade upgrade;
    const std::string schema = LowerCase(database);
    auto table = [&](const std::string& name) { return database + "." + name; };
    auto run = [&](const std::string& statement, const std::vector<Variant>& values = {}) {
        TQvADOQuery q(&connection, "qryUpgrade");
        q.SQL().SetText(statement);
        q.BindValues(values);
        q.ExecSQL();
    };

    TTransaction transaction(connection);
    {
        // The columns as the server has them now.
        std::map<std::pair<std::string, std::string>, std::string> types;
        std::set<std::string> tables;
        {
            TQvADOQuery q(&connection, "qryUpgrade");
            q.SQL().SetText("SELECT table_name, column_name, data_type FROM "
                            "information_schema.columns WHERE table_schema = :S");
            q.BindValues({schema});
            q.Open();
            for (; !q.Eof(); q.Next()) {
                const std::string name = UpperCase(q.Fields(0).AsString());
                tables.insert(name);
                types[{name, UpperCase(q.Fields(1).AsString())}] = q.Fields(2).AsString();
            }
        }
        if (tables.empty())
            throw Exception("The server has no company database (schema) " + database);
        // Table by table, in the script's order: the columns to convert.
        std::vector<std::pair<std::string, std::vector<const TDecimalColumn*>>> work;
        for (const TDecimalColumn& c : columns) {
            const auto found = types.find({UpperCase(c.Table), UpperCase(c.Column)});
            if (found == types.end())
                continue;
            if (found->second != "double precision" && found->second != "real") {
                ++upgrade.Kept;
                continue;
            }
            if (work.empty() || work.back().first != UpperCase(c.Table))
                work.push_back({UpperCase(c.Table), {}});
            work.back().second.push_back(&c);
        }
        if (work.empty()) {
            transaction.Rollback();
            return upgrade;
        }

        // The tables first, with a short wait: an open transaction of a run
        // holds them.  New runs then wait for this one at their first step.
        run(std::string("SET LOCAL lock_timeout = '") + kLockWait + "'");
        std::string converted;
        for (const auto& [name, list] : work)
            converted += (converted.empty() ? "" : ", ") + table(name);
        std::string guarded;
        for (const char* name : {"BATCH_RUNS", "BATCH_QUEUE"})
            if (tables.count(name))
                guarded += (guarded.empty() ? "" : ", ") + table(name);
        try {
            run("LOCK TABLE " + converted + " IN ACCESS EXCLUSIVE MODE");
            if (!guarded.empty())
                run("LOCK TABLE " + guarded + " IN EXCLUSIVE MODE");
        } catch (const EDBTimeout&) {
            transaction.Rollback();
            upgrade.Going.push_back(std::string("another session's transaction holds tables of ") +
                                    database +
                                    " (a run at work, or someone's open transaction) "
                                    "and did not end within " +
                                    kLockWait);
            return upgrade;
        }

        // Runs the history holds as at work, and running queue entries.
        if (tables.count("BATCH_RUNS")) {
            TQvADOQuery q(&connection, "qryUpgrade");
            q.SQL().SetText(
                "SELECT BATCH_ID,QUEUE_ID,RUN_ID,ATTEMPT,STATE,STARTED,HOST_NAME,PROCESS_ID FROM " +
                table("BATCH_RUNS") +
                " WHERE (ENDED IS NULL OR ENDED = '') AND STATE IN ('started', 'committed', "
                "'approving')");
            q.Open();
            for (; !q.Eof(); q.Next()) {
                TRunRecord r;
                r.Ids.BatchID = q.Fields(0).AsString();
                r.Ids.QueueID = q.Fields(1).AsString();
                r.Ids.RunID = q.Fields(2).AsString();
                r.Attempt = q.Fields(3).AsInteger();
                r.State = q.Fields(4).AsString();
                r.Started = q.Fields(5).AsString();
                r.HostName = q.Fields(6).AsString();
                r.ProcessID = q.Fields(7).AsInteger();
                // A committed run whose process is gone waits for resume:
                // it is not at work.
                if (!RunProcessAlive(r))
                    continue;
                upgrade.Going.push_back(
                    "run " + r.Ids.BatchID + " " + r.Ids.QueueID + "/" +
                    (r.Ids.RunID.empty() ? "-" : r.Ids.RunID) + " attempt " +
                    std::to_string(r.Attempt) + " (" + r.State + ", started " + r.Started + " on " +
                    r.HostName + ", process " + std::to_string(r.ProcessID) +
                    (r.HostName == ThisHostName() ? "" : ", which this machine cannot see") + ")");
            }
        }
        if (tables.count("BATCH_QUEUE")) {
            TQvADOQuery q(&connection, "qryUpgrade");
            q.SQL().SetText("SELECT ENTRY_ID,BATCH_ID,QUEUE_ID,RUN_ID,WORKER FROM " +
                            table("BATCH_QUEUE") + " WHERE STATE = 'running'");
            q.Open();
            for (; !q.Eof(); q.Next())
                upgrade.Going.push_back("queue entry " + q.Fields(0).AsString() + " (" +
                                        q.Fields(1).AsString() + " " + q.Fields(2).AsString() +
                                        "/" + q.Fields(3).AsString() + ", running on worker " +
                                        q.Fields(4).AsString() + ")");
        }
        if (!upgrade.Going.empty()) {
            transaction.Rollback();
            return upgrade;
        }

        for (const auto& [name, list] : work) {
            std::string alter = "ALTER TABLE " + table(name);
            // The columns by what they were and what they are now.
            std::vector<std::pair<std::string, std::string>> groups;
            for (std::size_t i = 0; i < list.size(); ++i) {
                const TDecimalColumn& c = *list[i];
                alter += std::string(i ? "," : "") + " ALTER COLUMN " + c.Column + " TYPE " +
                         c.Type + " USING round(CAST(" + c.Column + " AS NUMERIC), " +
                         std::to_string(c.Scale) + ")";
                const std::string change =
                    " (" + types[{name, UpperCase(c.Column)}] + ") to " + c.Type;
                auto group = std::find_if(groups.begin(), groups.end(),
                                          [&](const auto& g) { return g.second == change; });
                if (group == groups.end())
                    groups.push_back({c.Column, change});
                else
                    group->first += ", " + c.Column;
            }
            run(alter);
            std::string line = name + ":";
            for (std::size_t i = 0; i < groups.size(); ++i)
                line += (i ? "; " : " ") + groups[i].first + groups[i].second;
            upgrade.Changed.push_back(line);
            upgrade.Columns += static_cast<int>(list.size());
        }
        transaction.Commit();
    }
    return upgrade;
}

} // namespace vantor
