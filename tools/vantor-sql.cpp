// vantor-sql: small database utility for the embedded databases and the
// PostgreSQL server.
//
//   vantor-sql create FILE SCRIPT...        create or extend FILE with scripts
//   vantor-sql create-schema DSN SCHEMA SCRIPT...
//                                           the same as a schema of a server
//   vantor-sql pg-ddl SCRIPT                print a schema script in
//                                           PostgreSQL's terms
//   vantor-sql query SOURCE CATALOG "SQL"   print the rows of a statement run
//                                           on FOLDER/CATALOG.db (three-part
//                                           names attach company databases)
//                                           or on the DSN's CATALOG schema
#include "batch/QvADO.h"
#include "platform/Text.h"
#include "platform/db/DbBackend.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

const char* const kUsage =
    "Usage: vantor-sql create FILE SCRIPT...\n"
    "       vantor-sql create-schema DSN SCHEMA SCRIPT...\n"
    "       vantor-sql pg-ddl SCRIPT\n"
    "       vantor-sql query SOURCE CATALOG \"STATEMENT\"\n"
    "\n"
    "create         runs the SQL scripts on the embedded database FILE (made when\n"
    "               missing)\n"
    "create-schema  runs the SQL scripts, schema statements turned into PostgreSQL's\n"
    "               terms, in the schema SCHEMA (made when missing) of the ODBC data\n"
    "               source DSN\n"
    "pg-ddl         prints a schema script in PostgreSQL's terms\n"
    "query          runs one statement, with the same T-SQL forms the batch jobs use,\n"
    "               on SOURCE: a folder (CATALOG.db there; NAME.dbo.T reaches the\n"
    "               company database NAME.db) or an ODBC data source (CATALOG is the\n"
    "               schema searched first; NAME.dbo.T reaches the schema NAME), and\n"
    "               prints a header line and one line per row, columns separated by\n"
    "               \" | \"\n";

std::string ReadScripts(int argc, char** argv, int first) {
    std::string script;
    for (int i = first; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in)
            throw std::runtime_error(std::string("cannot read ") + argv[i]);
        std::ostringstream text;
        text << in.rdbuf();
        script += text.str() + "\n";
    }
    return script;
}

} // namespace

int main(int argc, char** argv) {
    using namespace vantor;
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help" || command == "-h") {
        std::cout << kUsage;
        return 0;
    }
    try {
        if (command == "create" && argc >= 3) {
            db::RunSqliteScript(argv[2], ReadScripts(argc, argv, 3));
            return 0;
        }
        if (command == "create-schema" && argc >= 4) {
            const std::string schema = argv[3];
            if (!IsPlainName(schema))
                throw std::runtime_error("SCHEMA \"" + schema + "\" is not a plain name");
            db::RunOdbcScript(db::ConnectionSettings::Parse(std::string("Data Source=") + argv[2]),
                              "CREATE SCHEMA IF NOT EXISTS " + schema + ";\nSET search_path TO " +
                                  schema + ";\n" + db::PostgresDdl(ReadScripts(argc, argv, 4)));
            return 0;
        }
        if (command == "pg-ddl" && argc == 3) {
            std::string script = ReadScripts(argc, argv, 2);
            script.pop_back(); // the line break ReadScripts puts between scripts
            std::cout << "-- Generated from " << std::filesystem::path(argv[2]).filename().string()
                      << " by \"vantor-sql pg-ddl\"; edit that file, not this one.\n"
                      << db::PostgresDdl(script);
            return 0;
        }
        if (command == "query" && argc == 5) {
            TQvADOConnection connection;
            connection.SetConnectionString(std::string("Initial Catalog=") + argv[3] +
                                           ";Data Source=" + argv[2]);
            TQvADOQuery query(&connection, "qryQuery");
            query.SQL().SetText(argv[4]);
            query.Open();
            for (int i = 0; i < query.FieldCount(); ++i)
                std::cout << (i ? " | " : "") << query.Fields(i).FieldName();
            std::cout << "\n";
            for (; !query.Eof(); query.Next()) {
                for (int i = 0; i < query.FieldCount(); ++i)
                    std::cout << (i ? " | " : "") << query.Fields(i).AsString();
                std::cout << "\n";
            }
            return 0;
        }
    } catch (const std::exception& e) {
        std::cerr << "vantor-sql: " << e.what() << "\n";
        return 1;
    }
    std::cerr << kUsage;
    return 2;
}
