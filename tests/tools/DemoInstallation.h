// The demo installation of the repository in a temporary folder, with the
// host, module and plug-ins of this build: embedded databases, or the two
// schemas of a fresh database on the PostgreSQL test server.
#pragma once

#include "DbFixture.h"
#include "data/QvADO.h"
#include "support/Password.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor::test {

inline const char* const kOptions =
    R"(["", "<callvelmorerpwork><option><v value=\"A01\"/><v value=\"A02\"/></option></callvelmorerpwork>", "Y", ""])";

// Job parameters selecting the given option values.
inline std::string OptionsFor(const std::vector<std::string>& values) {
    std::string xml;
    for (const std::string& v : values)
        xml += "<v value=\\\"" + v + "\\\"/>";
    return R"(["", "<callvelmorerpwork><option>)" + xml +
           R"(</option></callvelmorerpwork>", "Y", ""])";
}

// Selection rows for the option value key: orders KEY-0.. of `lines` lines
// each, on the demo's supplier S001 and item I100.
inline std::string Selection(const std::string& key, int orders, int lines) {
    std::string sql;
    for (int o = 0; o < orders; ++o) {
        const std::string order = key + "-" + std::to_string(o);
        sql += "INSERT INTO PURTC VALUES ('PO09', '" + order +
               "', '20261201', 'S001', 'RMB', 1, 'Net 30', '1', 0.13, 'N');\n";
        for (int l = 1; l <= lines; ++l) {
            const std::string line = std::to_string(1000 + l).substr(1);
            sql += "INSERT INTO PURTD VALUES ('PO09', '" + order + "', '" + line +
                   "', 'I100', 100, " + std::to_string(l) +
                   ".25, '20261210', 'L1', 'W01', 'D1', 'PCS', 0, 'P1', 0);\n"
                   "INSERT INTO JHXA VALUES ('PR01', 'F01', 'S001', '20261212', '" +
                   key + "', '', 'PO09', '" + order + "', '" + line + "', 'I100', 'W01', '', " +
                   "'L01', '', " + std::to_string(l * 3) + ");\n";
        }
    }
    return sql;
}

struct DemoInstallation {
    TempDir dir;
    std::string data = dir / "data";
    std::string server = dir / "server";
    std::string client = dir / "client";
    std::string logs = dir / "logs";
    std::string registry = dir / "registry.reg";
    std::optional<PgDatabase> pg;
    // The profile's Data Source: the data folder, or the DSN.
    std::string dataSource = data;
    std::string user = "sa";

    explicit DemoInstallation(const std::string& extraCompanyRows = "", int commandTimeout = 30,
                              bool onServer = OnPostgres()) {
        namespace fs = std::filesystem;
        fs::create_directories(data);
        fs::create_directories(logs);
        fs::create_directories(client);
        auto source = [](const std::string& path) {
            return ReadFile(std::string(VANTOR_SOURCE_DIR) + "/" + path);
        };
        const std::string own =
            source("schema/connection.sql") + source("demo/connection-demo.sql");
        const std::string company =
            source("schema/company.sql") + source("demo/company-demo.sql") + extraCompanyRows;
        if (onServer) {
            pg.emplace(dir);
            pg->RunScript("VANTOR", db::PostgresDdl(own));
            pg->RunScript("DEMO01", db::PostgresDdl(company));
            dataSource = pg->DataSource();
            user = "postgres";
        } else {
            db::RunSqliteScript(data + "/VANTOR.db", own);
            db::RunSqliteScript(data + "/DEMO01.db", company);
        }
        WriteProfile("[DBE Setting]\nMainUserName=" + user + "\nXXXXXX=" + EncodeSQLSa("demo") +
                     "\nMainDBName=VANTOR\nMainServerName=" + dataSource +
                     "\nMainCommandTimeOut=" + std::to_string(commandTimeout) +
                     "\n[BATCH Setting]\nBATCHPath=" + logs + "\n");
        std::string plugins;
        for (const char* service :
             {"CounterS.Class1", "ValidatorS.Class1", "TransManager.TxnManager"}) {
            const std::string name = std::string(service).substr(0, std::string(service).find('.'));
            plugins += std::string("[HKEY_CLASSES_ROOT\\") + service + "]\r\n\"Library\"=\"" +
                       VANTOR_PLUGIN_DIR + "/lib" + name + ".so\"\r\n\"Factory\"=\"Create" + name +
                       "\"\r\n\r\n";
        }
        WriteFile(registry, "Windows Registry Editor Version 5.00\r\n\r\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\QVR\\Vantor]\r\n\"ServerPath\"=\"" +
                                server + "\"\r\n\"ClientPath\"=\"" + client +
                                "\"\r\n\"ProfileType\"=\"0\"\r\n\r\n" + plugins);
    }

    // The Data Source of the test's own connections: on the server through
    // libpq whichever road the programs take, since unixODBC keeps what it
    // read of odbc.ini for a while and a test process meets a new DSN with
    // every installation.
    std::string LocalSource() const { return pg ? pg->LibpqText() : dataSource; }

    void WriteProfile(const std::string& text) const { WriteFile(server + "/VantorS.ini", text); }

    // Makes (or adds to) a company database of the installation.
    void RunCompanyScript(const std::string& database, const std::string& script) const {
        if (pg)
            pg->RunScript(database, db::PostgresDdl(script));
        else
            db::RunSqliteScript(data + "/" + database + ".db", script);
    }

    std::vector<std::string> Args(const std::map<std::string, std::string>& changes = {},
                                  const std::string& batchId = "VIRI01") const {
        std::map<std::string, std::string> options = {{"--queue", "Q1"},
                                                      {"--company", "DEMO01"},
                                                      {"--user", "admin"},
                                                      {"--database", "DEMO01"},
                                                      {"--run", "R1"},
                                                      {"--registry", registry},
                                                      {"--modules", VANTOR_MODULE_DIR},
                                                      {"--job-params", kOptions}};
        for (const auto& [option, value] : changes)
            options[option] = value;
        std::vector<std::string> args = {VANTOR_BATCH_EXE, "run", batchId};
        for (const auto& [option, value] : options) {
            args.push_back(option);
            args.push_back(value);
        }
        return args;
    }

    // A connection to the installation, for statements that come often.
    std::unique_ptr<TQvADOConnection> Connect() const {
        auto connection = std::make_unique<TQvADOConnection>();
        connection->SetConnectionString("Initial Catalog=VANTOR;User ID=" + user +
                                        ";Data Source=" + LocalSource());
        return connection;
    }

    // Runs a statement on the installation.
    void Execute(const std::string& statement) const {
        const std::unique_ptr<TQvADOConnection> connection = Connect();
        TQvADOQuery query(connection.get());
        query.SQL().SetText(statement);
        query.ExecSQL();
    }

    // The rows of a statement on the installation, columns joined by "|".
    std::vector<std::string> Rows(const std::string& statement) const {
        return Rows(*Connect(), statement);
    }
    static std::vector<std::string> Rows(TQvADOConnection& connection,
                                         const std::string& statement) {
        TQvADOQuery query(&connection);
        query.SQL().SetText(statement);
        query.Open();
        std::vector<std::string> rows;
        for (; !query.Eof(); query.Next()) {
            std::string row;
            for (int i = 0; i < query.FieldCount(); ++i)
                row += (i ? "|" : "") + query.Fields(i).AsString();
            rows.push_back(row);
        }
        return rows;
    }

    long long Count(const std::string& table) const {
        return std::stoll(Rows("SELECT COUNT(*) AS N FROM DEMO01.." + table).at(0));
    }

    // Every .htm file under the installation, hidden temporary ones apart.
    std::vector<std::string> LogFiles() const {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
            if (entry.path().extension() == ".htm")
                files.push_back(entry.path().string());
        return files;
    }
};

} // namespace vantor::test
