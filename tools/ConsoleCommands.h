// vantor-batch console: the web console served until stopped, and
// console passwd, which sets an account's password in its password file.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace vantor {

struct TConsoleCommandLine {
    CLI::App* Console = nullptr;
    CLI::App* Passwd = nullptr;
    std::string Listen;
    std::string Accounts = "/etc/vantor/console-accounts";
    std::string Registry;
    std::string Modules;
    std::string TrustedHeader;
    int IdleMinutes = 30;
    bool Utc = false;
    bool Json = false;
    std::string Name;
    std::string Role = "viewer";
};

void AddConsoleCommands(CLI::App& app, TConsoleCommandLine& line);
// The exit status of the console command given; -1 when none was.
int RunConsoleCommand(TConsoleCommandLine& line);

} // namespace vantor
