// What the command-line programs share about their command lines: the help
// of the command asked for, with a usage line that names the program, and
// usage errors told the way common tools tell them (the error, then where
// to read more).
#pragma once

#include "platform/Text.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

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

// "run, resume, history" for a program's commands.
inline std::string CommandList(const CLI::App& app) {
    std::string list;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        list += (list.empty() ? "" : ", ") + command->get_name();
    return list;
}

// A program that takes commands and is given a word in a command's place
// that names none: "unknown command WORD" with the list of commands, also
// when --help follows it, so that a script calling a command this version
// does not have never takes the help for a run.  Empty when the command is
// known (or none is given).
inline std::string UnknownCommand(const CLI::App& app, int argc, char** argv) {
    if (app.get_subcommands([](const CLI::App*) { return true; }).empty())
        return {};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            return {};
        if (arg.size() > 1 && arg[0] == '-') {
            // The program's own option may take the next word as its value.
            const CLI::Option* option = app.get_option_no_throw(arg.substr(0, arg.find('=')));
            if (option && arg.find('=') == std::string::npos && option->get_expected_min() > 0)
                ++i;
            continue;
        }
        for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
            if (command->check_name(arg))
                return {};
        return "unknown command " + arg + " (the commands are " + CommandList(app) + ")";
    }
    return {};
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
    if (message == "A subcommand is required" && argc > 1 && app.get_subcommands().empty()) {
        if (std::string unknown = UnknownCommand(app, argc, argv); !unknown.empty())
            return unknown;
        return std::string("no command given (the commands are ") + CommandList(app) + ")";
    }
    return message;
}

// The command line in UTF-8, which is what the programs pass on: arguments
// in the locale's charset (GBK, BIG5) are converted at the edge.  An
// argument that is not text of that charset is a problem naming the option
// it belongs to (returned; empty when all were converted).
struct Utf8CommandLine {
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    int Count() const { return static_cast<int>(texts.size()); }
    char** Values() { return pointers.data(); }
};

inline std::string ToUtf8CommandLine(int argc, char** argv, Utf8CommandLine& line) {
    const std::string charset = LocaleCharset();
    const bool utf8 = SameText(charset, "UTF-8") || SameText(charset, "ANSI_X3.4-1968");
    line.texts.clear();
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string text;
        bool ok = true;
        if (utf8) {
            ok = IsValidUtf8(arg);
            text = arg;
        } else {
            try {
                text = ConvertCharset(arg, charset.c_str(), "UTF-8");
            } catch (const std::exception&) {
                ok = false;
            }
        }
        if (!ok) {
            const bool value = i > 1 && argv[i - 1][0] == '-' && arg[0] != '-';
            const std::string what =
                value           ? std::string("the value of ") + argv[i - 1]
                : arg[0] == '-' ? "the option " + ReplaceInvalidUtf8(arg.substr(0, arg.find('=')))
                                : "argument " + std::to_string(i);
            return what + " is not text in the locale's charset " +
                   (utf8 ? std::string("UTF-8") : charset);
        }
        line.texts.push_back(std::move(text));
    }
    line.pointers.clear();
    for (std::string& text : line.texts)
        line.pointers.push_back(text.data());
    line.pointers.push_back(nullptr);
    return {};
}

// Prints a usage error: the problem, and one line saying where to read more.
inline void PrintUsageError(std::ostream& out, const CLI::App& app, const std::string& problem) {
    out << app.get_name() << ": " << problem << "\nRun '" << CommandPath(CommandGiven(app))
        << " --help' for more information.\n";
}

// Parses the command line.  Answers the exit status when the program has
// nothing more to do: 0 after printing the help or the version, 2 after a
// usage error; nothing when it goes on.
inline std::optional<int> ParseCommandLine(CLI::App& app, int rawCount, char** raw) {
    Utf8CommandLine line;
    if (const std::string problem = ToUtf8CommandLine(rawCount, raw, line); !problem.empty()) {
        PrintUsageError(std::cerr, app, problem);
        return 2;
    }
    const int argc = line.Count();
    char** argv = line.Values();
    if (const std::string unknown = UnknownCommand(app, argc, argv); !unknown.empty()) {
        PrintUsageError(std::cerr, app, unknown);
        return 2;
    }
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
