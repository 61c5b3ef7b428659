// An edit with an input mask.  The mask is the platform's: positions
// "0" and "9" take digits, "L" and "l" letters, "A" and "a" letters or
// digits, "C" and "c" anything, "#" a digit or sign; a leading "!" keeps
// blanks; any other character is a literal shown as it is; the mask's
// sections after ";" say whether literals are kept in the text (1 keeps
// them) and which character stands for an empty position (default "_").
// The text of an empty edit under a mask is the mask with every position
// blank: Text when empty.
#pragma once

#include "Edit.h"

#include <functional>

namespace vantor {

class TMaskEdit : public TEdit {
    VANTOR_PUBLISHED
public:
    using TEdit::TEdit;
    const std::string& EditMask() const { return editMask_; }
    void SetEditMask(const std::string& mask);
    // Sets the text; OnChange follows.
    void SetText(const std::string& text);
    // The text fits the mask (every position of its kind, literals in place).
    bool MatchesMask(const std::string& text) const;
    // The text of the edit when nothing is typed.
    std::string EmptyText() const;
    std::function<void(TMaskEdit& sender)> OnChange;

private:
    std::string editMask_;
};

} // namespace vantor
