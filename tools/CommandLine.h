// What the command-line programs share about their command lines: the help
// of the command asked for, with a usage line that names the program, and
// usage errors told the way common tools tell them (the error, then where
// to read more).
#pragma once

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <ostream>
#include <string>

namespace vantor {

// The command given on the command line: the innermost subcommand parsed,
// else the program itself.
inline const CLI::App& CommandGiven(const CLI::App& app) {
    const CLI::App* shown = &app;
    while (!shown->get_subcommands().empty())
        shown = shown->get_subcommands().front();
    return *shown;
}

// "vantor-batch run" for the subcommand run of the program vantor-batch.
inline std::string CommandPath(const CLI::App& command) {
    std::string path;
    for (const CLI::App* a = &command; a; a = a->get_parent())
        path = a->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

// The help of the command given, its usage line naming the program.
inline std::string HelpOf(const CLI::App& app) {
    const CLI::App& shown = CommandGiven(app);
    std::string help = shown.help();
    if (shown.get_parent()) {
        const std::string usage = "Usage: " + shown.get_name();
        if (const std::size_t at = help.find(usage); at != std::string::npos)
            help.replace(at, usage.size(), "Usage: " + CommandPath(shown));
    }
    return help;
}

// What went wrong with the command line: a program that needs a command
// and got an option or a word it does not know names that, not the missing
// command.
inline std::string UsageProblem(const CLI::App& app, const CLI::ParseError& error, int argc,
                                char** argv) {
    // An option that neither the program nor the command given knows is
    // the first thing to mend, whatever else is missing.
    const CLI::App& command = CommandGiven(app);
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--")
            break;
        if (arg.size() < 2 || arg[0] != '-' || (arg[1] >= '0' && arg[1] <= '9'))
            continue;
        arg = arg.substr(0, arg.find('='));
        bool known = false;
        for (const CLI::App* a = &command; a && !known; a = a->get_parent())
            known = a->get_option_no_throw(arg) != nullptr;
        if (!known)
            return "unknown option " + arg;
    }
    const std::string message = error.what();
    if (message == "A subcommand is required" && argc > 1 && app.get_subcommands().empty())
        return std::string("unknown command ") + argv[1];
    return message;
}

// Prints a usage error: the problem, and one line saying where to read more.
inline void PrintUsageError(std::ostream& out, const CLI::App& app, const std::string& problem) {
    out << app.get_name() << ": " << problem << "\nRun '" << CommandPath(CommandGiven(app))
        << " --help' for more information.\n";
}

// Parses the command line.  Answers the exit status when the program has
// nothing more to do: 0 after printing the help or the version, 2 after a
// usage error; nothing when it goes on.
inline std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << HelpOf(app);
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::cout << app.version() << "\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        PrintUsageError(std::cerr, app, UsageProblem(app, e, argc, argv));
        return 2;
    }
    return std::nullopt;
}

} // namespace vantor
