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

bool ParseLine(std::string line, ChecksumEntry& entry) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool escaped = !line.empty() && line[0] == '\\';
    if (escaped) line.erase(0, 1);
    const std::size_t digits = entry.digest.size() * 2;
    // digest, blank, mode (blank for text, asterisk for binary), name
    if (line.size() < digits + 3 || line[digits] != ' ' || (line[digits + 1] != ' ' && line[digits + 1] != '*'))
        return false;
    for (std::size_t i = 0; i < entry.digest.size(); ++i) {
        const int high = HexValue(line[2 * i]);
        const int low = HexValue(line[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        entry.digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    const std::string name = line.substr(digits + 2);
    if (!escaped) {
        entry.name = name;
        return true;
    }
    return Unescape(name, entry.name);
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

}  // namespace kav::update
