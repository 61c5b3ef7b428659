// Profile (INI) files read with the Windows private-profile rules: section and
// key names compare without regard to case, the first occurrence of a section
// or key wins, blanks around names and values are removed, one pair of
// enclosing quotes is removed from a value, lines beginning with ";" are
// comments, and a missing file or key gives the caller's default.
#pragma once

#include "Text.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

class IniFile {
public:
    // Reads the file at once; a missing or unreadable file reads as empty.
    explicit IniFile(const std::string& fileName);
    static IniFile FromText(std::string_view text);

    const std::string& FileName() const { return fileName_; }
    bool SectionExists(std::string_view section) const;
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // A missing value or one that is not a decimal integer gives the default.
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;
    // The section's entries as "key=value" lines in file order.
    std::vector<std::string> ReadSectionValues(std::string_view section) const;

private:
    IniFile() = default;
    void Parse(std::string_view text);

    struct Section {
        std::vector<std::pair<std::string, std::string>> entries; // in file order
        std::map<std::string, std::size_t, CaseInsensitiveLess> index;
    };
    std::string fileName_;
    std::vector<Section> sections_;
    std::map<std::string, std::size_t, CaseInsensitiveLess> sectionIndex_;
};

} // namespace vantor
