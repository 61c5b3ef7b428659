/*
 * Puts a question to whichever handler is installed, or to the terminal when none is.
 * ShowMessageBox copies the shared handler under the mutex and runs the copy after releasing it,
 * while ScopedPromptHandler swaps that same variable in and out. Nested guards have to end in the
 * reverse order of their creation, or an outdated handler is put back.
 */
#include "MessageBox.h"

#include <cctype>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace vantor {

namespace {

std::mutex handlerMutex;
PromptHandler installedHandler;

MsgResult SafeDefault(MsgButtons buttons) {
    switch (buttons) {
    case MsgButtons::AbortRetryIgnore:
    case MsgButtons::AbortRetry:
        return MsgResult::Abort;
    case MsgButtons::RetryCancel:
        return MsgResult::Cancel;
    case MsgButtons::YesNo:
        return MsgResult::No;
    default:
        // OkCancel ends here as well as Ok, so a question nobody can answer counts as accepted.
        return MsgResult::Ok;
    }
}

MsgResult TerminalPrompt(const std::string& text, const std::string& caption, MsgButtons buttons) {
    std::cerr << (caption.empty() ? "" : caption + ": ") << text << "\n";
    // The question goes out on standard error and the answer comes in on standard input, so both
    // must be terminals before anyone is asked.
    if (buttons == MsgButtons::Ok || !::isatty(STDIN_FILENO) || !::isatty(STDERR_FILENO))
        return SafeDefault(buttons);
    struct Choice {
        char key;
        MsgResult result;
        const char* label;
    };
    std::vector<Choice> choices;
    switch (buttons) {
    case MsgButtons::OkCancel:
        choices = {{'o', MsgResult::Ok, "[o]k"}, {'c', MsgResult::Cancel, "[c]ancel"}};
        break;
    case MsgButtons::YesNo:
        choices = {{'y', MsgResult::Yes, "[y]es"}, {'n', MsgResult::No, "[n]o"}};
        break;
    case MsgButtons::AbortRetryIgnore:
        choices = {{'a', MsgResult::Abort, "[a]bort"},
                   {'r', MsgResult::Retry, "[r]etry"},
                   {'i', MsgResult::Ignore, "[i]gnore"}};
        break;
    case MsgButtons::AbortRetry:
        choices = {{'a', MsgResult::Abort, "[a]bort"}, {'r', MsgResult::Retry, "[r]etry"}};
        break;
    // RetryCancel is what remains, since Ok has returned above.
    default:
        choices = {{'r', MsgResult::Retry, "[r]etry"}, {'c', MsgResult::Cancel, "[c]ancel"}};
    }
    for (;;) {
        for (const Choice& c : choices)
            std::cerr << c.label << " ";
        std::cerr << "? " << std::flush;
        std::string answer;
        // End of input would fail again on every pass, so it ends the loop.
        if (!std::getline(std::cin, answer))
            return SafeDefault(buttons);
        // Only the first letter counts, in either case: "Yes" picks 'y'. An empty or unknown
        // answer asks again.
        for (const Choice& c : choices)
            if (!answer.empty() && std::tolower(static_cast<unsigned char>(answer[0])) == c.key)
                return c.result;
    }
}

} // namespace

MsgResult ShowMessageBox(const std::string& text, const std::string& caption, MsgButtons buttons) {
    // Running a copy outside the lock lets a handler show another box or install a handler without
    // deadlock.
    PromptHandler handler;
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        handler = installedHandler;
    }
    return handler ? handler(text, caption, buttons) : TerminalPrompt(text, caption, buttons);
}

ScopedPromptHandler::ScopedPromptHandler(PromptHandler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex);
    previous_ = std::move(installedHandler);
    installedHandler = std::move(handler);
}

ScopedPromptHandler::~ScopedPromptHandler() {
    std::lock_guard<std::mutex> lock(handlerMutex);
    installedHandler = std::move(previous_);
}

} // namespace vantor
