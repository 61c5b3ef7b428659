#include "StringList.h"

#include "platform/Errors.h"

namespace vantor {

const TClassInfo& TStringList::StaticClassInfo() {
    static const TClassInfo info =
        Published<TStringList>("TStringList", nullptr)
            .Property(
                "Text", TPropKind::Text, [](const TStringList& l) { return Variant(l.Text()); },
                [](TStringList& l, const Variant& v) { l.SetText(v.ToText()); });
    return info;
}

const std::string& TStringList::operator[](int index) const {
    if (index < 0 || index >= Count())
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    return lines_[static_cast<std::size_t>(index)];
}

void TStringList::Put(int index, const std::string& line) {
    if (index < 0 || index >= Count())
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    lines_[static_cast<std::size_t>(index)] = line;
    Changed();
}

void TStringList::Add(const std::string& line) {
    lines_.push_back(line);
    Changed();
}

void TStringList::Clear() {
    lines_.clear();
    Changed();
}

std::string TStringList::Text() const {
    std::string text;
    for (const std::string& line : lines_)
        text += line + "\r\n";
    return text;
}

void TStringList::SetText(const std::string& text) {
    lines_.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines_.push_back(text.substr(start));
            break;
        }
        lines_.push_back(text.substr(start, end - start));
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    Changed();
}

void TStringList::Assign(const TStringList& other) {
    lines_ = other.lines_;
    Changed();
}

void TStringList::Changed() {
    if (OnChange)
        OnChange();
}

} // namespace vantor
