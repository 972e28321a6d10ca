#include "update/checksum_list.h"

#include <cstddef>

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

// The plain form: DIGEST, one blank or tab, then a blank for text mode or an
// asterisk for binary mode before NAME. With anything else after the one
// blank, the rest is the name, as in the reversed BSD form ("DIGEST NAME").
bool ParsePlain(const std::string& line, std::size_t at, std::string& name, Sha256Digest& digest) {
    std::size_t end = at;
    while (end < line.size() && !IsWhite(line[end])) ++end;
    if (end == line.size() || !ParseDigest(line.substr(at, end - at), digest)) return false;
    std::size_t i = end + 1;
    if (i < line.size() && (line[i] == ' ' || line[i] == '*')) ++i;
    if (i >= line.size()) return false;
    name = line.substr(i);
    return true;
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
bool ParseLine(std::string line, ChecksumEntry& entry) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t at = 0;
    while (at < line.size() && IsWhite(line[at])) ++at;
    const bool escaped = at < line.size() && line[at] == '\\';
    if (escaped) ++at;
    std::string name;
    if (!ParseTagged(line, at, name, entry.digest) && !ParsePlain(line, at, name, entry.digest)) return false;
    if (escaped && !Unescape(std::string(name), name)) return false;
    if (name.empty()) return false;
    entry.name = InListFolder(name);
    return true;
}

}  // namespace

std::vector<ChecksumEntry> ParseChecksumList(const std::string& text) {
    std::vector<ChecksumEntry> entries;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ChecksumEntry entry;
        if (ParseLine(text.substr(start, end - start), entry)) entries.push_back(entry);
        start = end + 1;
    }
    return entries;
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
        if (slash != std::string::npos && entry.name.compare(slash + 1, std::string::npos, name) == 0)
            return list_name + " has a checksum only for " + entry.name + ", which is another file.";
    }
    if (listText.find(name) != std::string::npos)
        return list_name + " mentions it only in a line that is not in a form sha256sum reads.";
    return list_name + " has no checksum for it.";
}

}  // namespace kav::update
