// vantor-sql: small database utility for the embedded databases.
//
//   vantor-sql create FILE SCRIPT...        create or extend FILE with scripts
//   vantor-sql query FOLDER CATALOG "SQL"   print the rows of a statement run
//                                           on FOLDER/CATALOG.db (three-part
//                                           names attach company databases)
#include "batch/QvADO.h"
#include "platform/db/DbBackend.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

const char* const kUsage =
    "Usage: vantor-sql create FILE SCRIPT...\n"
    "       vantor-sql query FOLDER CATALOG \"STATEMENT\"\n"
    "\n"
    "create  runs the SQL scripts on the embedded database FILE (made when missing)\n"
    "query   runs one statement on FOLDER/CATALOG.db, with the same T-SQL forms the\n"
    "        batch jobs use (NAME.dbo.T reaches the company database NAME.db), and\n"
    "        prints a header line and one line per row, columns separated by \" | \"\n";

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
            std::string script;
            for (int i = 3; i < argc; ++i) {
                std::ifstream in(argv[i], std::ios::binary);
                if (!in)
                    throw std::runtime_error(std::string("cannot read ") + argv[i]);
                std::ostringstream text;
                text << in.rdbuf();
                script += text.str() + "\n";
            }
            db::RunSqliteScript(argv[2], script);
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
