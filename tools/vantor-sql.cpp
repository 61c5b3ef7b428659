// vantor-sql: small database utility for the embedded databases and the
// PostgreSQL server.
//
//   vantor-sql create FILE SCRIPT...        create or extend FILE with scripts
//   vantor-sql create-schema DSN SCHEMA SCRIPT...
//                                           the same as a schema of a server
//   vantor-sql pg-ddl SCRIPT                print a schema script in
//                                           PostgreSQL's terms
//   vantor-sql upgrade SERVER DATABASE     convert a company database of the
//                                           server whose numbers are doubles
//                                           to the schema's decimals
//   vantor-sql init [--company ID] [--demo] make the databases the server
//                                           profile names (the installed
//                                           schema scripts; the demo's data)
//   vantor-sql query SOURCE CATALOG "SQL"   print the rows of a statement run
//                                           on FOLDER/CATALOG.db (three-part
//                                           names attach company databases)
//                                           or on the DSN's CATALOG schema, or
//                                           the rows another statement changed
// The options are read with CLI11; doc/vantor-sql.1 describes the same.
#include "CommandLine.h"
#include "SchemaUpgrade.h"
#include "data/QvADO.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/db/DbBackend.h"
#include "support/VantorINI.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Json = nlohmann::ordered_json;

std::string Dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Joins the files in the order given, so a later script can rely on tables an earlier one made.
// The line break put after each file keeps a last line without one, such as a closing "--"
// comment, from swallowing the first line of the next script. The pg-ddl branch of main counts on
// exactly that one extra character.
std::string ReadScripts(const std::vector<std::string>& files) {
    std::string script;
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read " + file);
        // An empty file gives an empty text here and adds just the line break, so it is not an
        // error.
        std::ostringstream text;
        text << in.rdbuf();
        script += text.str() + "\n";
    }
    return script;
}

// Statements that give rows; anything else is run for its effect.
bool ReturnsRows(const std::string& statement) {
    // Collects the first word in capitals: leading white space is skipped, and the first character
    // that is not a letter ends the scan. "  select* from T" gives "SELECT" and so true; "update T
    // set A=1" gives "UPDATE" and so false. The casts to unsigned char are needed because isalpha,
    // isspace and toupper are undefined for negative values, which bytes of UTF-8 text can be.
    std::string first;
    for (char c : statement) {
        if (std::isalpha(static_cast<unsigned char>(c)))
            first += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        else if (!first.empty() || !std::isspace(static_cast<unsigned char>(c)))
            break;
    }
    return first == "SELECT" || first == "WITH" || first == "VALUES" || first == "PRAGMA" ||
           first == "SHOW" || first == "EXPLAIN";
}

// The folder of the scripts an installation ships (share/vantor/NAME
// beside the program's bin/), else the source tree's for a build tree.
std::string ShippedFolder(const std::string& installed, const std::string& source) {
    // ExecutableFolder has to end with a separator, since "../" is joined straight to it.
    // lexically_normal then shortens the text alone: "/usr/bin/../share/vantor/schema" becomes
    // "/usr/share/vantor/schema".
    const std::string folder = vantor::ExecutableFolder() + "../share/vantor/" + installed;
    if (std::filesystem::is_directory(folder))
        return std::filesystem::path(folder).lexically_normal().string();
#ifdef VANTOR_SOURCE_DIR
    // This folder is not tested here; if it is missing, ReadScripts fails on the first script and
    // names it.
    return std::string(VANTOR_SOURCE_DIR) + "/" + source;
#else
    throw std::runtime_error("the scripts folder " + folder + " is missing");
#endif
}

// Who a file made by root in folder should belong to: the folder's owner
// when that is another user (the service user's data folder), so that the
// databases are usable by whoever the folder is for; nobody to give it to
// when this is no root or the folder is root's.
std::optional<std::pair<uid_t, gid_t>> OwnerFor(const std::string& folder) {
    struct stat info {};
    if (::geteuid() != 0 || ::stat(folder.c_str(), &info) != 0 || info.st_uid == 0)
        return std::nullopt;
    return std::make_pair(info.st_uid, info.st_gid);
}

// The name of a user, or its number.
std::string UserNamed(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return entry && entry->pw_name ? entry->pw_name : std::to_string(uid);
}

// Makes the embedded databases the server profile names: its own and the
// companies'; a database that is there is kept as it is.  Run as root in a
// folder that belongs to another user, the databases it makes are given to
// that user.
int Init(const std::string& registry, std::vector<std::string> companies, bool demo, bool json) {
    using namespace vantor;
    if (!registry.empty())
        ::setenv("VANTOR_REGISTRY", registry.c_str(), 1);
    TVantorIniS profile;
    if (!profile.Problem.empty())
        throw std::runtime_error(profile.Problem);
    const std::string source = profile.GetMainServerName();
    const std::string own = Trim(profile.DBSettings.At(0, 4).ToText());
    if (source.empty() || source[0] != '/')
        throw UsageError("the server profile " + profile.ProfileFileName + " names the server \"" +
                         source +
                         "\", not a folder of embedded databases: make its schemas with vantor-sql "
                         "create-schema");
    if (!IsPlainName(own))
        throw std::runtime_error("the server profile " + profile.ProfileFileName +
                                 " names no plain MainDBName (\"" + own + "\")");
    const std::string schema = ShippedFolder("schema", "schema");
    const std::string data = ShippedFolder("demo", "demo");
    if (demo && std::find(companies.begin(), companies.end(), "DEMO01") == companies.end())
        companies.insert(companies.begin(), "DEMO01");
    for (const std::string& company : companies)
        if (!IsPlainName(company))
            throw UsageError("--company \"" + company + "\" is not a plain name");
    std::filesystem::create_directories(source);
    const auto owner = OwnerFor(source);
    Json made = Json::array();
    auto make = [&](const std::string& name, std::vector<std::string> scripts) {
        const std::string file = source + "/" + name + ".db";
        Json entry = {{"file", file}};
        if (std::filesystem::exists(file)) {
            entry["made"] = false;
            made.push_back(entry);
            if (!json)
                std::cout << "Kept " << file << " (it is there)\n";
            return;
        }
        db::RunSqliteScript(file, ReadScripts(scripts));
        entry["made"] = true;
        std::string whose;
        if (owner) {
            // Refused rather than left unusable: a database root owns in
            // the service user's folder is one its workers cannot write.
            if (::chown(file.c_str(), owner->first, owner->second) != 0) {
                const std::string why = std::strerror(errno);
                std::filesystem::remove(file);
                throw std::runtime_error("cannot give " + file + " to " + UserNamed(owner->first) +
                                         ", the owner of " + source + " (" + why +
                                         "); nothing was made");
            }
            whose = UserNamed(owner->first);
            entry["owner"] = whose;
        }
        made.push_back(entry);
        if (!json)
            std::cout << "Made " << file
                      << (whose.empty() ? "" : " (owned by " + whose + ", as its folder is)")
                      << "\n";
    };
    std::vector<std::string> ownScripts = {schema + "/connection.sql"};
    if (demo)
        ownScripts.push_back(data + "/connection-demo.sql");
    make(own, ownScripts);
    for (const std::string& company : companies) {
        std::vector<std::string> scripts = {schema + "/company.sql"};
        if (demo && company == "DEMO01")
            scripts.push_back(data + "/company-demo.sql");
        make(company, scripts);
    }
    if (json)
        std::cout << Dump({{"databases", made}}) << "\n";
    return 0;
}

// Converts a company database of a server to the schema's decimal columns.
int Upgrade(const std::string& source, const std::string& database, std::string script, bool json) {
    using namespace vantor;
    if (!IsPlainName(database))
        throw UsageError("DATABASE \"" + database + "\" is not a plain name");
    if (source.empty() || source[0] == '/' || std::filesystem::is_directory(source))
        throw UsageError(
            "upgrade converts a company database on a PostgreSQL server; " + source +
            " is a folder of embedded databases, whose columns keep the types they were made "
            "with (make a new database with vantor-sql create to have decimal columns)");
    if (script.empty())
        script = ShippedFolder("schema", "schema") + "/company.sql";
    const std::vector<TDecimalColumn> columns = DecimalColumnsOf(ReadScripts({script}));
    TQvADOConnection connection;
    connection.SetConnectionString("Initial Catalog=" + database + ";Data Source=\"" + source +
                                   "\"");
    const TSchemaUpgrade done = UpgradeToDecimals(connection, database, columns);
    if (json) {
        std::cout << Dump({{"database", database},
                           {"upgraded", done.Going.empty() && !done.Changed.empty()},
                           {"columns", done.Going.empty() ? done.Columns : 0},
                           {"changed",
                            done.Going.empty() ? done.Changed : std::vector<std::string>{}},
                           {"decimalAlready", done.Kept},
                           {"runsGoing", done.Going}})
                  << "\n";
        return done.Going.empty() ? exit_status::kDone : exit_status::kRefused;
    }
    if (!done.Going.empty()) {
        std::cerr << "vantor-sql: " << database
                  << " not upgraded, nothing changed: runs are going:";
        for (const std::string& run : done.Going)
            std::cerr << "\n  " << run;
        std::cerr << "\nLet them end (a worker drains on SIGTERM) and upgrade again.\n";
        return exit_status::kRefused;
    }
    if (done.Changed.empty()) {
        std::cout << database << ": nothing to upgrade; its " << done.Kept
                  << " decimal columns are decimals already\n";
        return 0;
    }
    std::cout << "Upgraded " << database << " in one transaction: " << done.Columns
              << " columns of " << done.Changed.size()
              << " tables are decimals now, each value rounded to its column's scale"
              << (done.Kept ? " (" + std::to_string(done.Kept) + " were decimals already)" : "")
              << "\n";
    for (const std::string& line : done.Changed)
        std::cout << "  " << line << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    using namespace vantor;
    CLI::App app("Small database utility for the embedded databases and the PostgreSQL server.",
                 "vantor-sql");
    app.set_version_flag("--version", std::string("vantor-sql ") + VANTOR_VERSION);
    app.require_subcommand(1, 1);
    const char* const statuses =
        "Exit status: 0 done; 2 usage error, or a folder named that is not there; 3 the database "
        "refused or cannot be reached or written (message on standard error); 4 upgrade found "
        "runs going and changed nothing.";
    app.footer(statuses);
    bool json = false;

    std::string file, dsn, schema, source, catalog, statement;
    std::vector<std::string> scripts;
    std::string script;
    CLI::App* create = app.add_subcommand(
        "create",
        "Run the SQL scripts on the embedded database FILE (made when missing, with its folder).");
    create->add_option("FILE", file, "embedded database file")->required();
    create->add_option("SCRIPT", scripts, "SQL scripts, run in order")
        ->required()
        ->check(ReadableFile("file"));
    CLI::App* createSchema = app.add_subcommand(
        "create-schema",
        "Run the SQL scripts, schema statements turned into PostgreSQL's terms, in the schema "
        "SCHEMA (made when missing) of the PostgreSQL database SERVER names.");
    createSchema
        ->add_option("SERVER", dsn,
                     "PostgreSQL connection text (\"host=... dbname=...\" or a postgresql:// "
                     "URI), or an ODBC data source name")
        ->required();
    createSchema->add_option("SCHEMA", schema, "schema name (letters, digits and _)")->required();
    createSchema->add_option("SCRIPT", scripts, "SQL scripts, run in order")
        ->required()
        ->check(ReadableFile("file"));
    CLI::App* pgDdl = app.add_subcommand("pg-ddl", "Print a schema script in PostgreSQL's terms.");
    pgDdl->add_option("SCRIPT", script, "SQL script")->required()->check(ReadableFile("file"));
    pgDdl->footer(statuses);
    std::string upgradeSource, upgradeDatabase, upgradeScript;
    CLI::App* upgrade = app.add_subcommand(
        "upgrade",
        "Convert a company database on a PostgreSQL server made with double-precision "
        "quantities, prices, rates and amounts (an older schema) to the schema's decimal "
        "columns, in place and in one transaction, each value rounded to its column's scale; "
        "says what it changed.  Refused while runs of the database are going.");
    upgrade
        ->add_option("SERVER", upgradeSource,
                     "PostgreSQL connection text or ODBC data source name, as for create-schema")
        ->required();
    upgrade->add_option("DATABASE", upgradeDatabase, "the company database (its schema)")
        ->required();
    upgrade
        ->add_option("--script", upgradeScript,
                     "the schema script whose decimal columns to take (default: the installed "
                     "company.sql)")
        ->type_name("FILE")
        ->check(ReadableFile("file"));
    std::string initRegistry;
    std::vector<std::string> initCompanies;
    bool initDemo = false;
    CLI::App* init = app.add_subcommand(
        "init", "Make the embedded databases of an installation, in the folder its server profile "
                "names (MainServerName, reached through the registry file): the connection's own "
                "database (MainDBName) and one per company, from the installed schema scripts.  A "
                "database that is there is kept as it is.");
    init->add_option("--registry", initRegistry,
                     "registry file (sets VANTOR_REGISTRY; default /etc/vantor/registry.reg)")
        ->check(ReadableFile("registry file"));
    init->add_option("--company", initCompanies,
                     "a company database to make (named like the company id; repeatable)");
    init->add_flag("--demo", initDemo,
                   "add the demo's data: the company DEMO01 with its suppliers, items, orders "
                   "and selection, and its row in the connection database");
    CLI::App* query = app.add_subcommand(
        "query",
        "Run one statement, with the same T-SQL forms the batch jobs use, on SOURCE: a folder "
        "(CATALOG.db there; NAME.dbo.T reaches the company database NAME.db), a PostgreSQL "
        "connection text or an ODBC data source (CATALOG is the schema searched first; "
        "NAME.dbo.T reaches the schema NAME).  A "
        "statement that returns rows prints a header line and one line per row, columns "
        "separated by \" | \"; any other statement is run and the rows it changed are counted.");
    query
        ->add_option("SOURCE", source,
                     "data folder, PostgreSQL connection text or ODBC data source name")
        ->required();
    query->add_option("CATALOG", catalog, "the connection's own database")->required();
    query->add_option("STATEMENT", statement, "the statement")->required();
    for (CLI::App* command : {create, createSchema, pgDdl, init, query, upgrade}) {
        command->add_flag("--json", json, "print one JSON object instead of text");
        command->footer(statuses);
    }

    if (const std::optional<int> status = ParseCommandLine(app, argc, argv))
        return *status;
    // Usage errors found once the command runs: said as the parser says its own.
    auto usage = [&](const std::string& problem) {
        if (json)
            std::cout << FailureJson("usage", problem) << "\n";
        std::cerr << "vantor-sql: " << problem << "\n";
        return exit_status::kUsage;
    };
    try {
        if (create->parsed()) {
            // The database's folder is made too, as the file is.
            const std::filesystem::path folder = std::filesystem::path(file).parent_path();
            if (!folder.empty())
                std::filesystem::create_directories(folder);
            db::RunSqliteScript(file, ReadScripts(scripts));
            if (json)
                std::cout << Dump({{"file", file}, {"scripts", scripts}}) << "\n";
        } else if (createSchema->parsed()) {
            if (!IsPlainName(schema))
                return usage("SCHEMA \"" + schema + "\" is not a plain name");
            db::RunServerScript(db::ConnectionSettings::Parse("Data Source=\"" + dsn + "\""),
                                "CREATE SCHEMA IF NOT EXISTS " + schema + ";\nSET search_path TO " +
                                    schema + ";\n" + db::PostgresDdl(ReadScripts(scripts)));
            // The server is not repeated: its text may carry a password.
            if (json)
                std::cout << Dump({{"schema", schema}, {"scripts", scripts}}) << "\n";
        } else if (pgDdl->parsed()) {
            std::string text = ReadScripts({script});
            text.pop_back(); // the line break ReadScripts puts after each script
            const std::string ddl = "-- Generated from " +
                                    std::filesystem::path(script).filename().string() +
                                    " by \"vantor-sql pg-ddl\"; edit that file, not this one.\n" +
                                    db::PostgresDdl(text);
            if (json)
                std::cout << Dump({{"ddl", ddl}}) << "\n";
            else
                std::cout << ddl;
        } else if (upgrade->parsed()) {
            return Upgrade(upgradeSource, upgradeDatabase, upgradeScript, json);
        } else if (init->parsed()) {
            return Init(initRegistry, initCompanies, initDemo, json);
        } else if (query->parsed()) {
            // A folder may be given relative to here ("data"); the engine
            // takes a Data Source beginning with "/" as a folder.
            std::error_code ec;
            if (!source.empty() && source[0] != '/' && std::filesystem::is_directory(source, ec))
                source = std::filesystem::absolute(source, ec).lexically_normal().string();
            // A path (a "/" in it, no "=") is a folder that is not there,
            // not an ODBC data source name to try.
            if (source.find('/') != std::string::npos && source.find('=') == std::string::npos &&
                !db::IsPostgresDataSource(source) && !std::filesystem::is_directory(source, ec))
                return usage("no folder " + source +
                             " (a data folder is given by its path, a PostgreSQL server by a "
                             "connection text, an ODBC data source by its name)");
            TQvADOConnection connection;
            connection.SetConnectionString("Initial Catalog=" + catalog + ";Data Source=" + source);
            TQvADOQuery q(&connection, "qryQuery");
            q.SQL().SetText(statement);
            if (!ReturnsRows(statement)) {
                q.ExecSQL();
                if (json)
                    std::cout << Dump({{"rowsAffected", q.RowsAffected()}}) << "\n";
                else
                    std::cout << q.RowsAffected() << " row(s) affected\n";
                return 0;
            }
            q.Open();
            if (json) {
                Json columns = Json::array(), rows = Json::array();
                for (int i = 0; i < q.FieldCount(); ++i)
                    columns.push_back(q.Fields(i).FieldName());
                for (; !q.Eof(); q.Next()) {
                    Json row = Json::array();
                    for (int i = 0; i < q.FieldCount(); ++i)
                        row.push_back(q.Fields(i).IsNull() ? Json(nullptr)
                                                           : Json(q.Fields(i).AsString()));
                    rows.push_back(std::move(row));
                }
                std::cout << Dump({{"columns", columns}, {"rows", rows}}) << "\n";
                return 0;
            }
            for (int i = 0; i < q.FieldCount(); ++i)
                std::cout << (i ? " | " : "") << q.Fields(i).FieldName();
            std::cout << "\n";
            for (; !q.Eof(); q.Next()) {
                for (int i = 0; i < q.FieldCount(); ++i)
                    std::cout << (i ? " | " : "") << q.Fields(i).AsString();
                std::cout << "\n";
            }
        }
    } catch (const UsageError& e) {
        return usage(e.what());
    } catch (const std::exception& e) {
        if (json)
            std::cout << FailureJson("failed", e.what()) << "\n";
        std::cerr << "vantor-sql: " << e.what() << "\n";
        return exit_status::kFailed;
    }
    return 0;
}
