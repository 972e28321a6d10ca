#include "update/checksum_list.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace kav::update {

using platform::Sha256Digest;

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// sha256sum escapes a name that holds a backslash or a line break, and then
// starts the line with a backslash.
bool Unescape(const std::string& escaped, std::string& name) {
    name.clear();
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            name += escaped[i];
            continue;
        }
        if (++i == escaped.size()) return false;
        switch (escaped[i]) {
        case '\\': name += '\\'; break;
        case 'n': name += '\n'; break;
        case 'r': name += '\r'; break;
        default: return false;
        }
    }
    return true;
}

bool IsWhite(char c) { return c == ' ' || c == '\t'; }

bool ParseDigest(const std::string& hex, Sha256Digest& digest) {
    if (hex.size() != digest.size() * 2) return false;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = HexValue(hex[2 * i]);
        const int low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

// The tagged form that `sha256sum --tag` writes: "SHA256 (NAME) = DIGEST",
// the name running to the last closing parenthesis.
bool ParseTagged(const std::string& line, std::size_t at, std::string& name, Sha256Digest& digest) {
    static const char kTag[] = "SHA256";
    if (line.compare(at, sizeof kTag - 1, kTag) != 0) return false;
    at += sizeof kTag - 1;
    if (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size() || line[at] != '(') return false;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close <= at) return false;
    name = line.substr(at + 1, close - at - 1);
    std::size_t i = close + 1;
    while (i < line.size() && IsWhite(line[i])) ++i;
    if (i >= line.size() || line[i] != '=') return false;
    ++i;
    while (i < line.size() && IsWhite(line[i])) ++i;
    return ParseDigest(line.substr(i), digest);
}

// The untagged forms, told apart as sha256sum -c tells them: after DIGEST and
// one blank or tab, a blank (text mode) or an asterisk (binary mode) before
// NAME is GNU's form; anything else, or a single character, begins the
// name, as BSD tools write it ("DIGEST NAME").
enum class LineForm { None, Tagged, Gnu, Bsd };

// sha256sum's shortest untagged line: DIGEST, a blank and one character.
constexpr std::size_t kShortestPlainLine = 64 + 2;

LineForm ParsePlain(const std::string& line, std::size_t at, std::string& name, Sha256Digest& digest) {
    if (line.size() - at < kShortestPlainLine) return LineForm::None;
    if (!IsWhite(line[at + 64]) || !ParseDigest(line.substr(at, 64), digest)) return LineForm::None;
    std::size_t i = at + 65;
    const bool bsd = line.size() - i == 1 || (line[i] != ' ' && line[i] != '*');
    if (!bsd) ++i;
    name = line.substr(i);
    return bsd ? LineForm::Bsd : LineForm::Gnu;
}

// A name of a file in the list's own folder: "./NAME" is the same file.
std::string InListFolder(std::string name) {
    while (name.compare(0, 2, "./") == 0) {
        name.erase(0, 2);
        while (!name.empty() && name[0] == '/') name.erase(0, 1);
    }
    return name;
}

// Reads a line as `sha256sum -c` does (coreutils): leading blanks or tabs,
// a backslash when the name is escaped, then the tagged or the plain form.
// The form is that of a line whose name cannot be unescaped too: sha256sum
// fixes its reading of later lines on it all the same.
LineForm ParseLine(std::string line, ChecksumEntry& entry, bool& readable) {
    readable = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t at = 0;
    while (at < line.size() && IsWhite(line[at])) ++at;
    const bool escaped = at < line.size() && line[at] == '\\';
    if (escaped) ++at;
    std::string name;
    LineForm form = ParseTagged(line, at, name, entry.digest) ? LineForm::Tagged : LineForm::None;
    if (form == LineForm::None) form = ParsePlain(line, at, name, entry.digest);
    if (form == LineForm::None) return form;
    if (escaped && !Unescape(std::string(name), name)) return form;
    readable = !name.empty();
    entry.name = InListFolder(name);
    return form;
}

// Calls `each(lineNumber, line)` for every line of `text`, from 1.
template <typename Each>
void ForEachLine(const std::string& text, Each each) {
    std::size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        each(number, text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

std::vector<ChecksumEntry> ParseChecksumList(const std::string& text) {
    std::vector<ChecksumEntry> entries;
    ForEachLine(text, [&](int, const std::string& line) {
        ChecksumEntry entry;
        bool readable = false;
        ParseLine(line, entry, readable);
        if (readable) entries.push_back(entry);
    });
    return entries;
}

std::string WhyNotReadAlike(const std::string& text) {
    const std::string list = kChecksumListName;
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n');
        return list + " has a NUL byte in line " + std::to_string(line) +
               ", where sha256sum -c would end the line's name; the list is not used.";
    }
    int firstGnu = 0, firstBsd = 0;
    ForEachLine(text, [&](int number, const std::string& line) {
        ChecksumEntry entry;
        bool readable = false;
        const LineForm form = ParseLine(line, entry, readable);
        if (form == LineForm::Gnu && !firstGnu) firstGnu = number;
        if (form == LineForm::Bsd && !firstBsd) firstBsd = number;
    });
    if (!firstGnu || !firstBsd) return "";
    return list + " mixes lines with two blanks or a blank and an asterisk after the checksum (line " +
           std::to_string(firstGnu) + ") with lines with one blank (line " + std::to_string(firstBsd) +
           "); sha256sum -c reads only the form of the first such line, so the list is not used.";
}

std::string HexDigest(const Sha256Digest& digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0x0F];
    }
    return hex;
}

std::string ChecksumLine(const std::string& name, const Sha256Digest& digest) {
    std::string escaped;
    for (char c : name) {
        if (c == '\\') escaped += "\\\\";
        else if (c == '\n') escaped += "\\n";
        else if (c == '\r') escaped += "\\r";
        else escaped += c;
    }
    // Two blanks between digest and name, as sha256sum writes by default.
    return (escaped == name ? "" : "\\") + HexDigest(digest) + "  " + escaped + "\n";
}

bool IsListed(const std::vector<ChecksumEntry>& list, const std::string& name) {
    for (const ChecksumEntry& entry : list)
        if (entry.name == name) return true;
    return false;
}

ChecksumVerdict JudgeChecksum(const std::vector<ChecksumEntry>& list, const std::string& name,
                              const Sha256Digest& actual) {
    if (!IsListed(list, name)) return ChecksumVerdict::Unlisted;
    for (const ChecksumEntry& entry : list)
        if (entry.name == name && entry.digest != actual) return ChecksumVerdict::Mismatch;
    return ChecksumVerdict::Match;
}

std::string WhyUnlisted(const std::string& listText, const std::vector<ChecksumEntry>& list, const std::string& name) {
    const std::string list_name = kChecksumListName;
    for (const ChecksumEntry& entry : list) {
        const std::size_t slash = entry.name.rfind('/');
        if (slash == std::string::npos || entry.name.compare(slash + 1, std::string::npos, name) != 0) continue;
        // "../updater/NAME" may well lead back to the list's own folder, as
        // sha256sum -c run there finds; but names are judged, not where a
        // path happens to lead (a link on the way could lead elsewhere).
        if (entry.name.compare(0, 3, "../") == 0 || entry.name.find("/../") != std::string::npos)
            return list_name + " has a checksum only for " + entry.name +
                   ", a path through another folder; only NAME and ./NAME are read as files beside the list.";
        return list_name + " has a checksum only for " + entry.name + ", which is another file.";
    }
    if (listText.find(name) != std::string::npos)
        return list_name + " mentions it only in a line that is not in a form sha256sum reads.";
    return list_name + " has no checksum for it.";
}

}  // namespace kav::update
