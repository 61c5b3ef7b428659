#include "CommandLine.h"

#include "platform/Text.h"

#include <nlohmann/json.hpp>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>

namespace vantor {

std::string FailureJson(const std::string& kind, const std::string& message) {
    nlohmann::ordered_json o;
    o["error"]["kind"] = kind;
    o["error"]["message"] = message;
    return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool AsksForJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            return false;
        if (std::strcmp(argv[i], "--json") == 0)
            return true;
    }
    return false;
}

namespace {

// A word as a shell reads it back: as it is when it holds only letters,
// digits and the marks a shell leaves alone, else in single quotes.
std::string ShellWord(const std::string& word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               (c != 0 && std::strchr("_./@%+=:-", c) != nullptr);
    });
    if (plain)
        return word;
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

std::string ShellCommand(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + ShellWord(word);
    return text;
}

void VersionOnEveryCommand(CLI::App& app) {
    for (CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        command->set_version_flag("--version", app.version(), "print the version and exit");
        VersionOnEveryCommand(*command);
    }
}

namespace {

// The command given on the command line: the innermost subcommand parsed,
// else the program itself.
const CLI::App& CommandGiven(const CLI::App& app) {
    const CLI::App* shown = &app;
    while (!shown->get_subcommands().empty())
        shown = shown->get_subcommands().front();
    return *shown;
}

} // namespace

namespace {

// "vantor-batch run" for the subcommand run of the program vantor-batch.
std::string CommandPath(const CLI::App& command) {
    std::string path;
    for (const CLI::App* a = &command; a; a = a->get_parent())
        path = a->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

} // namespace

std::string HelpOf(const CLI::App& app) {
    const CLI::App& shown = CommandGiven(app);
    std::string help = shown.help();
    if (shown.get_parent()) {
        const std::string usage = "Usage: " + shown.get_name();
        if (const std::size_t at = help.find(usage); at != std::string::npos)
            help.replace(at, usage.size(), "Usage: " + CommandPath(shown));
    }
    return help;
}

CLI::Validator ReadableFile(const std::string& what) {
    return CLI::Validator(
        [what](std::string& path) -> std::string {
            std::ifstream in(path, std::ios::binary);
            if (!in || std::filesystem::is_directory(path))
                return what + " " + path + " cannot be read";
            return {};
        },
        "");
}

CLI::Validator WholeNumber(long long low, long long high) {
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            long long n = 0;
            const char* end = text.data() + text.size();
            const auto read = std::from_chars(text.data(), end, n);
            if (text.empty() || read.ec != std::errc() || read.ptr != end || n < low || n > high)
                return high == std::numeric_limits<long long>::max()
                           ? "must be " + std::to_string(low) + " or more"
                           : "must be a whole number from " + std::to_string(low) + " to " +
                                 std::to_string(high);
            return {};
        },
        "", "");
}

void NamePlaceholders(CLI::App& app) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"--attempt", "N"},
        {"--batch", "ID"},
        {"--company", "ID"},
        {"--database", "NAME"},
        {"--html", "FILE"},
        {"--images", "FOLDER"},
        {"--job-params", "JSON"},
        {"--job-params-file", "FILE"},
        {"--last", "N"},
        {"--modules", "DIR"},
        {"--queue", "ID"},
        {"--reason", "TEXT"},
        {"--registry", "FILE"},
        {"--run", "ID"},
        {"--user", "ID"},
        {"--key", "KEY"},
        {"--not-before", "TIME"},
        {"--priority", "N"},
        {"--slots", "N"},
        {"--company-limit", "K"},
        {"--drain-timeout", "SECONDS"},
        {"--poll", "SECONDS"},
        {"--lease", "SECONDS"},
        {"--max-deaths", "N"},
        {"--max-retries", "N"},
        {"--runs-per-process", "N"},
        {"--process-memory", "MB"},
        {"--recent", "N"},
        {"--older-than", "DAYS"},
        {"--watch", "SECONDS"},
        {"--metrics-listen", "ADDRESS:PORT"},
        {"--listen", "ADDRESS:PORT"},
        {"--accounts", "FILE"},
        {"--idle-minutes", "N"},
        {"--role", "ROLE"},
        {"--trusted-header", "NAME"}};
    for (CLI::Option* option : app.get_options()) {
        if (option->get_expected_min() == 0)
            continue;
        if (option->get_positional() && option->get_lnames().empty()) {
            option->type_name("");
            continue;
        }
        const std::string name = option->get_name();
        for (const auto& [long_name, shown] : kNames)
            if (name == long_name)
                option->type_name(shown);
    }
    for (CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        NamePlaceholders(*command);
}

namespace {

// How many single edits make a into b (to suggest what was meant).
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

} // namespace

namespace {

// " (did you mean NAME?)" for the nearest of names within two edits (or a
// name that differs only by its dashes), else empty.
std::string DidYouMean(const std::string& given, const std::vector<std::string>& names) {
    auto bare = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
        return text;
    };
    std::string best;
    std::size_t bestDistance = 3;
    for (const std::string& name : names) {
        const std::size_t d = bare(name) == bare(given) ? 0 : EditDistance(given, name);
        if (d < bestDistance) {
            bestDistance = d;
            best = name;
        }
    }
    return best.empty() ? std::string() : " (did you mean " + best + "?)";
}

} // namespace

namespace {

// Text wrapped at spaces to lines of at most width characters (counted in
// bytes, as the texts are ASCII), later lines indented by indent; line
// breaks already in it are kept.
std::string WrapText(const std::string& text, std::size_t width, std::size_t indent) {
    std::string out;
    std::size_t column = indent;
    bool lineStart = true;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '\n') {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineStart = true;
            ++at;
            continue;
        }
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        std::size_t end = text.find_first_of(" \n", at);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(at, end - at);
        // The blanks before the word (two after a full stop stay two).
        std::size_t blanks = 0;
        while (at > blanks && text[at - blanks - 1] == ' ')
            ++blanks;
        const std::size_t gap = lineStart ? 0 : std::clamp<std::size_t>(blanks, 1, 2);
        if (!lineStart && column + gap + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else {
            out += std::string(gap, ' ');
            column += gap;
        }
        out += word;
        column += word.size();
        lineStart = false;
        at = end;
    }
    return out;
}

} // namespace

namespace {

// The columns of the terminal help is shown on: standard output's, else
// $COLUMNS, else 80.
std::size_t HelpWidth() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return std::clamp<std::size_t>(size.ws_col, 40, 200);
    if (const char* columns = std::getenv("COLUMNS")) {
        std::size_t n = 0;
        const auto read = std::from_chars(columns, columns + std::strlen(columns), n);
        if (read.ec == std::errc() && n > 0)
            return std::clamp<std::size_t>(n, 40, 200);
    }
    return 80;
}

} // namespace

namespace {

// Help that fits the terminal: texts wrapped to its width, and a program's
// commands listed with the first sentence of what they do (each command's
// own help has the whole text).
class TerminalFormatter : public CLI::Formatter {
public:
    TerminalFormatter() : width_(HelpWidth()) { column_width(28); }

    std::string make_description(const CLI::App* app) const override {
        const std::string text = app->get_description();
        return text.empty() ? std::string() : WrapText(text, width_, 0) + "\n";
    }
    std::string make_footer(const CLI::App* app) const override {
        std::string text = app->get_footer();
        // A footer is one paragraph, whatever its line breaks.
        std::replace(text.begin(), text.end(), '\n', ' ');
        return text.empty() ? std::string() : WrapText(text, width_, 0) + "\n";
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        std::string summary = sub->get_description();
        if (const std::size_t stop = summary.find(". "); stop != std::string::npos)
            summary = summary.substr(0, stop + 1);
        // "Run a batch job: load ..." is "Run a batch job.", but a colon
        // within brackets ("(0: none)") ends nothing.
        if (const std::size_t colon = summary.find(": "); colon != std::string::npos) {
            const std::string before = summary.substr(0, colon);
            if (std::count(before.begin(), before.end(), '(') ==
                std::count(before.begin(), before.end(), ')'))
                summary = before + ".";
        }
        return Row(sub->get_display_name(true), summary);
    }
    std::string make_option(const CLI::Option* opt, bool is_positional) const override {
        return Row(make_option_name(opt, is_positional) + make_option_opts(opt),
                   make_option_desc(opt));
    }

private:
    // "  name   text", the text wrapped beside the name's column.
    std::string Row(const std::string& name, const std::string& text) const {
        const std::size_t column = get_column_width();
        std::string row = "  " + name;
        if (text.empty())
            return row + "\n";
        if (row.size() >= column)
            row += "\n" + std::string(column, ' ');
        else
            row += std::string(column - row.size(), ' ');
        return row + WrapText(text, std::max(width_, column + 20), column) + "\n";
    }

    std::size_t width_;
};

} // namespace

void UseTerminalFormatter(CLI::App& app, std::shared_ptr<CLI::FormatterBase> formatter) {
    if (!formatter)
        formatter = std::make_shared<TerminalFormatter>();
    app.formatter(formatter);
    for (CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        UseTerminalFormatter(*command, formatter);
}

namespace {

// "run, resume, history" for a program's commands.
std::string CommandList(const CLI::App& app) {
    std::string list;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        // A command of no group is the program's own business, not offered.
        if (!command->get_group().empty())
            list += (list.empty() ? "" : ", ") + command->get_name();
    return list;
}

} // namespace

namespace {

// A program that takes commands and is given a word in a command's place
// that names none: "unknown command WORD" with the list of commands, also
// when --help follows it, so that a script calling a command this version
// does not have never takes the help for a run.  Empty when the command is
// known (or none is given).
std::string UnknownCommand(const CLI::App& app, int argc, char** argv) {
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
        std::vector<std::string> names;
        for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
            if (command->check_name(arg))
                return {};
            names.push_back(command->get_name());
        }
        if (const std::string meant = DidYouMean(arg, names); !meant.empty())
            return "unknown command " + arg + meant;
        return "unknown command " + arg + " (the commands are " + CommandList(app) + ")";
    }
    return {};
}

} // namespace

std::string CommandLineProblem(const CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            break;
        if (arg.size() > 3 && arg.rfind("--", 0) == 0 && arg.back() == '=' &&
            arg.find('=') == arg.size() - 1)
            return arg.substr(0, arg.size() - 1) + " needs a value";
    }
    return UnknownCommand(app, argc, argv);
}

std::string UsageProblem(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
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
        std::vector<std::string> names;
        for (const CLI::App* a = &command; a && !known; a = a->get_parent()) {
            known = a->get_option_no_throw(arg) != nullptr;
            for (const CLI::Option* option : a->get_options())
                for (const std::string& name : option->get_lnames())
                    names.push_back("--" + name);
        }
        if (!known)
            return "unknown option " + arg + DidYouMean(arg, names);
    }
    const std::string message = error.what();
    // The option-parsing library's words, said as the program says them.
    const std::string unexpected = "The following argument was not expected: ";
    const std::string unexpectedMany = "The following arguments were not expected: ";
    if (message.rfind(unexpected, 0) == 0)
        return "unexpected argument " + message.substr(unexpected.size());
    if (message.rfind(unexpectedMany, 0) == 0)
        return "unexpected arguments " + message.substr(unexpectedMany.size());
    if (const std::size_t colon = message.find(": "); colon != std::string::npos) {
        const std::string option = message.substr(0, colon);
        const std::string what = message.substr(colon + 2);
        if (what.rfind("must be ", 0) == 0)
            return option + " " + what;
        if (what.rfind("At Most 1 required but received", 0) == 0)
            return option + " given twice";
    }
    if (message == "A subcommand is required" && argc > 1 && app.get_subcommands().empty()) {
        if (std::string unknown = UnknownCommand(app, argc, argv); !unknown.empty())
            return unknown;
        return std::string("no command given (the commands are ") + CommandList(app) + ")";
    }
    return message;
}

std::string ToUtf8CommandLine(int argc, char** argv, Utf8CommandLine& line) {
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

void HelpCommand(const CLI::App& app, Utf8CommandLine& line) {
    if (line.texts.size() < 2 || line.texts.size() > 3 || line.texts[1] != "help" ||
        app.get_subcommands([](const CLI::App*) { return true; }).empty())
        return;
    line.texts.erase(line.texts.begin() + 1);
    line.texts.push_back("--help");
    line.pointers.clear();
    for (std::string& text : line.texts)
        line.pointers.push_back(text.data());
    line.pointers.push_back(nullptr);
}

void PrintUsageError(std::ostream& out, const CLI::App& app, const std::string& problem) {
    out << app.get_name() << ": " << problem << "\nRun '" << CommandPath(CommandGiven(app))
        << " --help' for more information.\n";
}

std::string BashCompletion(const CLI::App& app) {
    auto join = [](const std::vector<std::string>& words, const char* between = " ") {
        std::string text;
        for (const std::string& w : words)
            text += (text.empty() ? "" : between) + w;
        return text;
    };
    std::vector<std::string> files, folders, values;
    auto add = [](std::vector<std::string>& to, const std::string& word) {
        if (std::find(to.begin(), to.end(), word) == to.end())
            to.push_back(word);
    };
    // The option words of a command (and the kinds of their values).
    auto optionWords = [&](const CLI::App& command) {
        std::vector<std::string> words;
        for (const CLI::Option* option : command.get_options()) {
            if (option->get_positional() && option->get_lnames().empty())
                continue;
            if (option->get_group().empty())
                continue;
            std::vector<std::string> names;
            for (const std::string& n : option->get_lnames())
                names.push_back("--" + n);
            for (const std::string& n : option->get_snames())
                names.push_back("-" + n);
            for (const std::string& name : names) {
                words.push_back(name);
                if (option->get_expected_min() == 0)
                    continue;
                const std::string kind = option->get_type_name();
                add(kind == "FILE"                      ? files
                    : kind == "DIR" || kind == "FOLDER" ? folders
                                                        : values,
                    name);
            }
        }
        return words;
    };
    std::vector<std::string> commands;
    std::string cases;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (command->get_group().empty())
            continue;
        commands.push_back(command->get_name());
        std::vector<std::string> words = optionWords(*command);
        // Options of the program that its commands take too (either side).
        if (command->get_fallthrough())
            for (const std::string& word : optionWords(app))
                if (word != "--help" && word != "-h" && word != "--version")
                    add(words, word);
        cases += "        " + command->get_name() + ") words=\"" + join(words) + "\" ;;\n";
    }
    std::vector<std::string> top = optionWords(app);
    std::string function = "_" + app.get_name();
    std::replace(function.begin(), function.end(), '-', '_');
    // A case pattern: "--a|--b" (one that matches nothing when there is none).
    auto alternatives = [&](const std::vector<std::string>& words) {
        return words.empty() ? std::string("--never-an-option") : join(words, "|");
    };
    std::vector<std::string> valued = files;
    valued.insert(valued.end(), folders.begin(), folders.end());
    valued.insert(valued.end(), values.begin(), values.end());
    std::string script =
        "# bash completion for " + app.get_name() + ", made from its own option tables (" +
        app.get_name() + " --bash-completion)\n" + function +
        "() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    local command='' words='' i\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        case ${COMP_WORDS[i]} in\n"
        "            " +
        alternatives(valued) +
        ") ((i++)) ;;\n"
        "            -*) ;;\n"
        "            *) [[ -n $command ]] || command=${COMP_WORDS[i]} ;;\n"
        "        esac\n"
        "    done\n"
        "    case $prev in\n"
        "        " +
        alternatives(files) +
        ")\n"
        "            COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
        "        " +
        alternatives(folders) +
        ")\n"
        "            COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n"
        "        " +
        alternatives(values) +
        ")\n"
        "            COMPREPLY=(); return ;;\n"
        "    esac\n"
        "    case $command in\n" +
        cases + "        help) words=\"" + join(commands) +
        "\" ;;\n"
        "        '') words=\"" +
        join(top) + (commands.empty() ? "" : " help " + join(commands)) +
        "\" ;;\n"
        "    esac\n"
        "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
        "}\n"
        "complete -F " +
        function + " " + app.get_name() + "\n";
    return script;
}

bool AsksForBashCompletion(int argc, char** argv) {
    return argc == 2 && std::strcmp(argv[1], "--bash-completion") == 0;
}

std::optional<int> ParseCommandLine(CLI::App& app, int rawCount, char** raw) {
    const bool json = AsksForJson(rawCount, raw);
    auto usage = [&](const std::string& problem) {
        if (json)
            std::cout << FailureJson("usage", problem) << "\n";
        PrintUsageError(std::cerr, app, problem);
        return exit_status::kUsage;
    };
    Utf8CommandLine line;
    if (const std::string problem = ToUtf8CommandLine(rawCount, raw, line); !problem.empty())
        return usage(problem);
    HelpCommand(app, line);
    NamePlaceholders(app);
    VersionOnEveryCommand(app);
    UseTerminalFormatter(app);
    const int argc = line.Count();
    char** argv = line.Values();
    if (AsksForBashCompletion(argc, argv)) {
        std::cout << BashCompletion(app);
        return 0;
    }
    if (const std::string problem = CommandLineProblem(app, argc, argv); !problem.empty())
        return usage(problem);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << HelpOf(app);
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::cout << app.version() << "\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        return usage(UsageProblem(app, e, argc, argv));
    }
    return std::nullopt;
}

} // namespace vantor
