/*
 * Splits an edit mask into its positions and sections, and from them builds the blank text and
 * checks a given text. The mask is split anew on each use, so SetEditMask only stores it. Neither
 * setter checks the text against the mask; a caller does that with MatchesMask.
 */
#include "MaskEdit.h"

#include "platform/Text.h"

#include <cctype>

namespace vantor {

namespace {

struct MaskParts {
    std::string positions; // the mask without its sections and the leading "!"
    bool keepLiterals = true;
    char blank = '_';
};

// For "!00/00;0;_" the part before the first semicolon is "!00/00", which becomes "00/00"; the
// section "0" turns literals off and the next gives the blank "_".
MaskParts Split(const std::string& mask) {
    MaskParts parts;
    std::string body = mask;
    const std::size_t first = body.find(';');
    if (first != std::string::npos) {
        const std::string rest = body.substr(first + 1);
        body = body.substr(0, first);
        // An empty section keeps literals, as does any first character but 0.
        parts.keepLiterals = rest.empty() || rest[0] != '0';
        const std::size_t second = rest.find(';');
        if (second != std::string::npos && second + 1 < rest.size())
            parts.blank = rest[second + 1];
    }
    if (!body.empty() && body[0] == '!')
        body.erase(0, 1);
    parts.positions = body;
    return parts;
}

bool IsPositionChar(char c) {
    return std::string("09LlAaCc#").find(c) != std::string::npos;
}

} // namespace

const TClassInfo& TMaskEdit::StaticClassInfo() {
    static const TClassInfo info =
        Published<TMaskEdit>("TMaskEdit", &TEdit::StaticClassInfo())
            .Property(
                "EditMask", TPropKind::Text,
                [](const TMaskEdit& e) { return Variant(e.EditMask()); },
                [](TMaskEdit& e, const Variant& v) { e.SetEditMask(v.ToText()); })
            .Property(
                "Text", TPropKind::Text, [](const TMaskEdit& e) { return Variant(e.Text); },
                [](TMaskEdit& e, const Variant& v) { e.SetText(v.ToText()); });
    return info;
}

void TMaskEdit::SetEditMask(const std::string& mask) {
    editMask_ = mask;
}

void TMaskEdit::SetText(const std::string& text) {
    Text = text;
    if (OnChange)
        OnChange(*this);
}

// Mask "00/00" gives two spaces, a slash and two spaces, or four spaces when literals are not
// kept.
std::string TMaskEdit::EmptyText() const {
    if (editMask_.empty())
        return {};
    const MaskParts parts = Split(editMask_);
    std::string text;
    for (char c : parts.positions)
        if (IsPositionChar(c))
            text += ' ';
        else if (parts.keepLiterals)
            text += c;
    return text;
}

bool TMaskEdit::MatchesMask(const std::string& text) const {
    if (editMask_.empty())
        return true;
    const MaskParts parts = Split(editMask_);
    std::size_t t = 0;
    for (char m : parts.positions) {
        if (!IsPositionChar(m)) {
            if (!parts.keepLiterals)
                continue;
            if (t >= text.size() || text[t] != m)
                return false;
            ++t;
            continue;
        }
        if (t >= text.size())
            return false;
        const unsigned char c = static_cast<unsigned char>(text[t++]);
        // For 0, L and A a space goes on to the switch and fails there; 9, # and the small letters
        // accept it. The space must be present, since each position uses up one character.
        const bool required = std::isupper(static_cast<unsigned char>(m)) || m == '0';
        if (c == ' ' && !required)
            continue;
        switch (m) {
        case '0':
        case '9':
            if (!std::isdigit(c))
                return false;
            break;
        case '#':
            if (!std::isdigit(c) && c != '+' && c != '-')
                return false;
            break;
        case 'L':
        case 'l':
            if (!std::isalpha(c))
                return false;
            break;
        case 'A':
        case 'a':
            if (!std::isalnum(c))
                return false;
            break;
        // C and c take any character, a space included.
        default:
            break;
        }
    }
    // Characters left over after the last position make the text too long.
    return t == text.size();
}

} // namespace vantor
