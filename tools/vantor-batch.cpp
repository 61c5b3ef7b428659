// vantor-batch: the command-line host that runs batch jobs.
//
// The job runner ("run") arrives with the batch framework; this build offers
// the profile tooling that already exists.
#include "support/Password.h"

#include <clocale>
#include <cstring>
#include <iostream>
#include <string>

namespace {

const char* const kUsage =
    "Usage: vantor-batch COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  scramble-password   Read a password from standard input (one line) and print\n"
    "                      its scrambled form for the server profile file.\n"
    "  run                 Run a batch job (not available yet in this build: the\n"
    "                      batch framework is still being written).\n"
    "\n"
    "Options:\n"
    "  -h, --help          Show this help.\n";

int ScramblePassword(int argc, char** argv) {
    if (argc > 2 && (std::strcmp(argv[2], "--help") == 0 || std::strcmp(argv[2], "-h") == 0)) {
        std::cout << "Usage: vantor-batch scramble-password < password.txt\n\n"
                     "Reads one line from standard input (without its line ending) and prints\n"
                     "the scrambled form to store under \"XXXXXX\" or \"TempPassword\" in\n"
                     "VantorS.ini.  An empty line gives the form of an empty password.\n";
        return 0;
    }
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::cout << vantor::EncodeSQLSa(line) << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::cout << kUsage;
        return argc < 2 ? 2 : 0;
    }
    const std::string command = argv[1];
    if (command == "scramble-password")
        return ScramblePassword(argc, argv);
    if (command == "run") {
        std::cerr << "vantor-batch: the run command is not available yet in this build\n";
        return 2;
    }
    std::cerr << "vantor-batch: unknown command \"" << command << "\"\n" << kUsage;
    return 2;
}
