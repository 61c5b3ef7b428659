/*
 * Holds the lines and reports changes to them. Put, Add, Clear, SetText and Assign alter lines_
 * first and then call Changed, so an OnChange handler sees the new contents. Setting the published
 * Text property goes through SetText and so notifies as well.
 */
#include "StringList.h"

#include "platform/Errors.h"
#include "platform/Text.h"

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

// Replaces an existing line only: an index equal to Count() raises, so growing the list takes Add.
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
    return JoinLines(lines_);
}

void TStringList::SetText(const std::string& text) {
    lines_ = SplitLines(text);
    Changed();
}

// Copies the lines but not OnChange, so this list keeps its own handler.
void TStringList::Assign(const TStringList& other) {
    lines_ = other.lines_;
    Changed();
}

// Runs even when the new contents equal the old ones.
void TStringList::Changed() {
    if (OnChange)
        OnChange();
}

} // namespace vantor
