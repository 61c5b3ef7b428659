// The modal message box, answered by the installed prompt handler.  The
// default handler asks on an interactive terminal; without one it writes the
// text to standard error and takes the safe default (OK, Abort where Abort
// and Retry are offered, No or Cancel otherwise).  Tests install their own.
#pragma once

#include <functional>
#include <string>

namespace vantor {

enum class MsgButtons { Ok, OkCancel, YesNo, AbortRetryIgnore, AbortRetry, RetryCancel };
enum class MsgResult { Ok, Cancel, Yes, No, Abort, Retry, Ignore };

using PromptHandler =
    std::function<MsgResult(const std::string& text, const std::string& caption, MsgButtons)>;

MsgResult ShowMessageBox(const std::string& text, const std::string& caption = "",
                         MsgButtons buttons = MsgButtons::Ok);

// Installs a handler for as long as the guard lives.
class ScopedPromptHandler {
public:
    explicit ScopedPromptHandler(PromptHandler handler);
    ~ScopedPromptHandler();
    ScopedPromptHandler(const ScopedPromptHandler&) = delete;
    ScopedPromptHandler& operator=(const ScopedPromptHandler&) = delete;

private:
    PromptHandler previous_;
};

} // namespace vantor
