// A list of text lines that a property may hold (combo-box items, memo
// lines, tab names).  Text is the lines joined, each followed by CR LF.
#pragma once

#include "Persistent.h"

#include <functional>
#include <string>
#include <vector>

namespace vantor {

class TStringList : public TPersistent {
    VANTOR_PUBLISHED
public:
    int Count() const { return static_cast<int>(lines_.size()); }
    const std::string& operator[](int index) const;
    void Put(int index, const std::string& line);
    void Add(const std::string& line);
    void Clear();
    std::string Text() const;
    void SetText(const std::string& text);
    const std::vector<std::string>& Lines() const { return lines_; }
    void Assign(const TStringList& other);
    // Told after every change.
    std::function<void()> OnChange;

private:
    void Changed();
    std::vector<std::string> lines_;
};

} // namespace vantor
