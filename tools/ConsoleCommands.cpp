#include "ConsoleCommands.h"

#include "CommandLine.h"
#include "PasswordPrompt.h"
#include "ProgramSetup.h"
#include "console/Console.h"
#include "console/ConsoleServer.h"
#include "queue/ListenAddress.h"
#include "queue/ServiceManager.h"
#include "queue/StopSignals.h"
#include "queue/Worker.h"
#include "run/JobParams.h"

#include <cctype>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace vantor {
namespace {

int Serve(TConsoleCommandLine& c) {
    if (c.Listen.empty())
        throw UsageError("console needs --listen ADDRESS:PORT");
    UseRegistry(c.Registry);
    // Blocked before the server's threads start, so that they inherit the
    // mask and the stop comes to the descriptor below.
    TStopSignals signals;
    TConsoleOptions options;
    options.Accounts = c.Accounts;
    options.IdleSeconds = c.IdleMinutes * 60;
    options.Utc = c.Utc;
    for (const char ch : c.TrustedHeader)
        options.TrustedHeader += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        throw Exception("Cannot find this program's own file to start a preview's dry run");
    options.Program.assign(self, static_cast<std::size_t>(n));
    if (!c.Modules.empty())
        options.PassOn = {"--modules", c.Modules};
    TConsole console(options);
    TConsoleServer server(
        c.Listen, [&console](const THttpRequest& request) { return console.Handle(request); });
    if (c.Json)
        std::cout << "{\"listening\":" << JsonString(server.Url()) << "}" << std::endl;
    else
        std::cout << "Console listening on " << server.Url() << std::endl;
    const TServiceManager manager;
    manager.Ready("serving the console on " + server.Url());
    for (;;) {
        pollfd fd{signals.Fd(), POLLIN, 0};
        if (::poll(&fd, 1, -1) < 0)
            continue;
        for (const int signal : signals.Take())
            if (signal == SIGTERM || signal == SIGINT) {
                manager.Stopping("stopping");
                return 0;
            }
    }
}

int Passwd(TConsoleCommandLine& c) {
    const std::optional<TConsoleRole> role = ParseRole(c.Role);
    if (!role)
        throw UsageError("--role is viewer, clerk or operator");
    if (!IsAccountName(c.Name))
        throw UsageError("NAME has letters, digits, _, - and . only (at most 64)");
    const std::string password = AskPassword("no password was set");
    if (password.size() < 8)
        throw UsageError("a console password has at least 8 characters; none was set");
    TPasswordFile(c.Accounts).Set(c.Name, *role, password);
    if (c.Json)
        std::cout << "{\"account\":" << JsonString(c.Name)
                  << ",\"role\":" << JsonString(RoleName(*role))
                  << ",\"accounts\":" << JsonString(c.Accounts) << "}\n";
    else
        std::cout << "Password of " << c.Name << " (" << RoleName(*role) << ") set in "
                  << c.Accounts << "\n";
    return 0;
}

} // namespace

void AddConsoleCommands(CLI::App& app, TConsoleCommandLine& c) {
    c.Console = app.add_subcommand(
        "console",
        "Serve the web console until stopped (SIGTERM): the queue live, the run history with "
        "its filters, each run's receipts and log, behind a login.  TLS and single sign-on "
        "come from a reverse proxy in front of it.");
    c.Console
        ->add_option("--listen", c.Listen,
                     "listen at http://ADDRESS:PORT/ (\"127.0.0.1:8080\"; port 0: a free one, "
                     "named in the first line printed)")
        ->check(CLI::Validator(
            [](std::string& text) {
                try {
                    (void)ParseListenAddress(text);
                } catch (const std::exception& e) {
                    return std::string(e.what());
                }
                return std::string();
            },
            ""));
    c.Console->add_option("--accounts", c.Accounts,
                          "password file of the console's accounts (default "
                          "/etc/vantor/console-accounts)");
    c.Console
        ->add_option("--idle-minutes", c.IdleMinutes, "end a session unused this long (default 30)")
        ->check(WholeNumber(1, 7 * 24 * 60));
    c.Console
        ->add_option("--trusted-header", c.TrustedHeader,
                     "take the account named by this header of the reverse proxy in front "
                     "(\"X-Remote-User\"; its role from the password file) as logged in; only "
                     "for a console that nothing but the proxy reaches (default: none)")
        ->check(CLI::Validator(
            [](std::string& text) {
                for (const char ch : text)
                    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-')
                        return std::string("a header name has letters, digits and - only");
                return std::string();
            },
            ""));
    c.Console->add_flag("--utc", c.Utc, "show times in UTC rather than this machine's zone");
    c.Console->add_flag("--json", c.Json,
                        "print where it listens as one JSON object ({\"listening\": URL})");
    c.Console->footer("Exit status: 0 stopped when told; 2 usage error (the address taken or "
                      "not this machine's); 3 an error (printed: the database cannot be reached, "
                      "the HTTP module is missing).");
    c.Console->add_option("--modules", c.Modules,
                          "module folder of a preview's dry run (default: the installed one)");
    c.Console->add_option("--registry", c.Registry, "registry file (sets VANTOR_REGISTRY)")
        ->check(ReadableFile("registry file"));
    c.Passwd = c.Console->add_subcommand(
        "passwd", "Set the password of an account of the console (asked twice at a terminal, "
                  "nothing shown; piped: one line), adding the account when it is new.");
    c.Passwd->add_option("NAME", c.Name, "the account")->required();
    c.Passwd->add_option("--role", c.Role,
                         "viewer (sees), clerk (also starts runs) or operator (also settles "
                         "runs); default viewer");
    c.Passwd->add_option("--accounts", c.Accounts,
                         "password file (default /etc/vantor/console-accounts)");
    c.Passwd->add_flag("--json", c.Json, "print one JSON object instead of text");
    c.Passwd->footer("Exit status: 0 set; 2 usage error (a name or role that will not do, a "
                     "password shorter than 8 characters, the two typed differ); 3 an error "
                     "(printed: the file cannot be written).");
}

int RunConsoleCommand(TConsoleCommandLine& c) {
    if (c.Passwd && c.Passwd->parsed())
        return Passwd(c);
    if (c.Console && c.Console->parsed())
        return Serve(c);
    return -1;
}

} // namespace vantor
