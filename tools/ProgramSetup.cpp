#include "ProgramSetup.h"

#include "CommandLine.h"
#include "platform/db/DbBackend.h"
#include "support/VantorINI.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace vantor {

void UseRegistry(const std::string& registry) {
    if (!registry.empty())
        ::setenv("VANTOR_REGISTRY", registry.c_str(), 1);
    // Said, never shown: the password stays where it is.
    const TVantorIniS profile;
    if (profile.Problem.empty() && db::DataSourceHasPassword(profile.GetMainServerName()))
        std::cerr << "vantor-batch: warning: the Data Source of the server profile "
                     "(MainServerName) carries a password, which every reader of the profile "
                     "sees; keep it in the profile's scrambled password (XXXXXX), a PostgreSQL "
                     "password file (PGPASSFILE) or a service file instead\n";
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace vantor
