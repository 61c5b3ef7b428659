#include "Registry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace vantor {

namespace {

// Registry exports from Windows are UTF-16LE with a byte-order mark; hand-made
// files are UTF-8, perhaps with a mark.  Both read as UTF-8 text; a broken
// UTF-16 file reads as empty.
std::string DecodeFileText(const std::string& bytes) {
    try {
        return DecodeTextFile(bytes);
    } catch (const std::exception&) {
        return {};
    }
}

// A registry file's lines: broken at LF only (CR LF too), so that a lone CR
// stays inside its line.
std::vector<std::string> FileLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Reads a quoted string starting at text[pos] == '"'; pos moves past the
// closing quote.  Returns false when the quote is not closed.
bool ReadQuoted(const std::string& text, std::size_t& pos, std::string& out) {
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '\\' && pos + 1 < text.size()) {
            out += text[++pos];
        } else if (c == '"') {
            ++pos;
            return true;
        } else {
            out += c;
        }
    }
    return false;
}

std::string NormaliseKeyPath(std::string_view path) {
    std::string p = Trim(path);
    while (!p.empty() && p.back() == '\\')
        p.pop_back();
    return p;
}

} // namespace

std::string RegistryKey::ReadString(std::string_view name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
}

bool RegistryKey::ValueExists(std::string_view name) const {
    return values_.count(name) > 0;
}

std::string RegistryFilePath() {
    const char* path = std::getenv("VANTOR_REGISTRY");
    return path && *path ? path : "/etc/vantor/registry.reg";
}

std::optional<RegistryKey> FindRegistryKey(std::string_view fileText, std::string_view root,
                                           std::string_view subKey) {
    const std::string wanted = NormaliseKeyPath(std::string(root) + "\\" + std::string(subKey));
    std::optional<RegistryKey> key;
    bool inKey = false;
    std::string pending; // a value line continued with a trailing backslash
    for (std::string line : FileLines(fileText)) {
        line = Trim(line);
        if (!pending.empty()) {
            line = pending + line;
            pending.clear();
        }
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            std::size_t close = line.rfind(']');
            std::string name =
                line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            inKey = !name.empty() && name[0] != '-' && SameText(NormaliseKeyPath(name), wanted);
            if (inKey && !key)
                key.emplace();
            continue;
        }
        if (!inKey)
            continue;
        // Binary and other non-string values may continue over several lines.
        if (line.back() == '\\' && line.find("=hex") != std::string::npos) {
            pending = line.substr(0, line.size() - 1);
            continue;
        }
        std::string name;
        std::size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (line[0] == '"') {
            if (!ReadQuoted(line, pos, name))
                continue;
        } else {
            continue;
        }
        while (pos < line.size() && line[pos] == ' ')
            ++pos;
        if (pos >= line.size() || line[pos] != '=')
            continue;
        ++pos;
        while (pos < line.size() && line[pos] == ' ')
            ++pos;
        std::string value;
        if (pos < line.size() && line[pos] == '"' && ReadQuoted(line, pos, value) &&
            !key->ValueExists(name))
            key->SetValue(name, value);
    }
    return key;
}

namespace {

// The decoded text of the registry file, or nothing with the reason in why.
std::optional<std::string> ReadRegistryFile(std::string& why) {
    const std::string path = RegistryFilePath();
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        why = errno == ENOENT
                  ? "no registry at " + path + ": pass --registry FILE or set VANTOR_REGISTRY"
                  : "registry file " + path +
                        " cannot be read: " + (errno ? std::strerror(errno) : "unknown error") +
                        " (VANTOR_REGISTRY names the file)";
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (file.bad()) {
        why = "registry file " + path + " cannot be read";
        return std::nullopt;
    }
    return DecodeFileText(bytes.str());
}

} // namespace

std::optional<RegistryKey> OpenRegistryKey(std::string_view root, std::string_view subKey) {
    std::string why;
    const std::optional<std::string> text = ReadRegistryFile(why);
    if (!text)
        return std::nullopt;
    return FindRegistryKey(*text, root, subKey);
}

std::string RegistryKeyProblem(std::string_view root, std::string_view subKey) {
    std::string why;
    const std::optional<std::string> text = ReadRegistryFile(why);
    if (!text)
        return why;
    if (!FindRegistryKey(*text, root, subKey))
        return "registry file " + RegistryFilePath() + " has no key [" + std::string(root) + "\\" +
               std::string(subKey) + "]";
    return {};
}

} // namespace vantor
