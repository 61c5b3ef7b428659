/*
 * Parses a profile once into memory and answers lookups from there. Sections and keys are stored
 * alike: a vector keeps the order of appearance and an index maps each name to its position. A
 * lookup goes from section to key to value, and a miss at either step gives the caller's default.
 * A file that cannot be opened or decoded leaves the object empty.
 */
#include "IniFile.h"

#include "Variant.h"

#include <fstream>
#include <limits>
#include <sstream>

namespace vantor {

namespace {

// Removes one matching pair only: "a" in quotes loses them, while a lone quote or two different
// ones stay. The size test keeps a single quote from matching itself.
std::string Unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

IniFile::IniFile(const std::string& fileName) : fileName_(fileName) {
    // Opened as binary so that the decoder gets the bytes unchanged.
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        return;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    // Profiles saved by Windows editors may be UTF-16 with a byte-order mark.
    try {
        Parse(DecodeTextFile(bytes.str()));
    } catch (const std::exception&) {
        // Malformed UTF-16: the file gives no values, as a missing one would.
    }
}

IniFile IniFile::FromText(std::string_view text) {
    IniFile ini;
    ini.Parse(text);
    return ini;
}

void IniFile::Parse(std::string_view text) {
    // Points into sections_, whose growth may move its elements; it is therefore set again right
    // after each emplace_back. Null means that the lines read belong to no section that is kept.
    Section* current = nullptr;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            // For "[Main]" close is 5 and the name takes 4 characters; without a bracket the rest
            // of the line is the name.
            std::size_t close = line.find(']');
            std::string name =
                Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            auto it = sectionIndex_.find(name);
            if (it != sectionIndex_.end()) {
                // Only the first section of a name is ever searched.
                current = nullptr;
                continue;
            }
            sectionIndex_.emplace(name, sections_.size());
            sections_.emplace_back();
            current = &sections_.back();
            continue;
        }
        // Drops lines ahead of the first header and those of a repeated section.
        if (!current)
            continue;
        // The first "=" splits the line, so "a=b=c" gives key "a" and value "b=c".
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = Trim(line.substr(0, eq));
        // The first entry of a key wins, and later ones are ignored.
        if (key.empty() || current->index.count(key))
            continue;
        current->index.emplace(key, current->entries.size());
        // Trimmed before unquoting, so blanks inside the quotes survive.
        current->entries.emplace_back(key, Unquote(Trim(line.substr(eq + 1))));
    }
}

bool IniFile::SectionExists(std::string_view section) const {
    return sectionIndex_.count(section) > 0;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    auto s = sectionIndex_.find(section);
    if (s == sectionIndex_.end())
        return std::string(defaultValue);
    const Section& sec = sections_[s->second];
    auto k = sec.index.find(key);
    if (k == sec.index.end())
        return std::string(defaultValue);
    return sec.entries[k->second].second;
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
    std::int64_t value = 0;
    // Parsed as 64 bits, so a number such as 3000000000 is noticed and gives the default instead
    // of being cut by the cast.
    if (!TextToInt(ReadString(section, key, ""), value) ||
        value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return defaultValue;
    return static_cast<int>(value);
}

// Rebuilds each line from the stored pair, so quotes and blanks around "=" are gone. An unknown
// section gives an empty list.
std::vector<std::string> IniFile::ReadSectionValues(std::string_view section) const {
    std::vector<std::string> lines;
    auto s = sectionIndex_.find(section);
    if (s == sectionIndex_.end())
        return lines;
    for (const auto& [key, value] : sections_[s->second].entries)
        lines.push_back(key + "=" + value);
    return lines;
}

} // namespace vantor
