// What the command-line programs share about their command lines: the help
// of the command asked for, with a usage line that names the program, and
// usage errors told the way common tools tell them (the error, then where
// to read more).
#pragma once

#include "run/ExitStatus.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantor {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the command was asked to act on is not there, or the command is
// refused: exit status 4.
struct RefusedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A command's failure as every command given --json prints it: kind
// "usage" (exit status 2), "failed" (3) or "refused" (4).
std::string FailureJson(const std::string& kind, const std::string& message);

// The command line asks for JSON.
bool AsksForJson(int argc, char** argv);

// A command to copy and run, as the programs' hints print it: its words as
// a shell reads them back.
std::string ShellCommand(const std::vector<std::string>& words);

// Every command takes --version, as the program does.
void VersionOnEveryCommand(CLI::App& app);

// The command names what this installation does not have (a company): one
// line with the cause and what there is, a usage error.
struct NotHereError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The help of the command given, its usage line naming the program.
std::string HelpOf(const CLI::App& app);

// A file named on the command line must be readable now, not when the run
// is half done; what names it ("file", "registry file").
CLI::Validator ReadableFile(const std::string& what);

// A whole number from low to high, told in the program's words ("--attempt
// must be 1 or more"), never as a range up to the largest double.
CLI::Validator WholeNumber(long long low, long long high);

// The placeholders of the options as the man pages name them (ID, NAME,
// FILE, N), for the whole program; positionals show their own name only.
void NamePlaceholders(CLI::App& app);

// Every command of the program shows its help through the same formatter.
void UseTerminalFormatter(CLI::App& app, std::shared_ptr<CLI::FormatterBase> formatter = nullptr);

// What is wrong with the command line before it is parsed: a command this
// version does not have, or an option given an empty value ("--company="),
// which the parser would take for no value and fill from the next word.
std::string CommandLineProblem(const CLI::App& app, int argc, char** argv);

// What went wrong with the command line: a program that needs a command
// and got an option or a word it does not know names that, not the missing
// command.
std::string UsageProblem(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv);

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

std::string ToUtf8CommandLine(int argc, char** argv, Utf8CommandLine& line);

// "PROGRAM help [COMMAND]" reads as "PROGRAM [COMMAND] --help", as git and
// the other tools with commands take it.
void HelpCommand(const CLI::App& app, Utf8CommandLine& line);

// Prints a usage error: the problem, and one line saying where to read more.
void PrintUsageError(std::ostream& out, const CLI::App& app, const std::string& problem);

// A bash completion script for the program, made from the same option
// tables as its parsing and its help, so that the two never disagree:
// commands, each command's options, and files or folders after the options
// that take one.  Commands without a group are hidden and not offered.
std::string BashCompletion(const CLI::App& app);

// The build asks each program for its completion script with this one
// argument (left out of the help: it is not for people).
bool AsksForBashCompletion(int argc, char** argv);

// Parses the command line.  Answers the exit status when the program has
// nothing more to do: 0 after printing the help or the version, 2 after a
// usage error; nothing when it goes on.
std::optional<int> ParseCommandLine(CLI::App& app, int rawCount, char** raw);

} // namespace vantor
