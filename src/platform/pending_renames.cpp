/*
 * Converts between a list of file renames and its stored bytes: UTF-16 text, low byte first, with
 * source and destination strings in turn, each ended by a NUL. Two readers share that format but
 * differ at an empty source: RenamesPerformedAtStart ends the list there, while RenamesMeantBy
 * steps over it and finds the pairs behind. RenameData writes what both read back, as long as no
 * source is empty.
 */
#include "platform/pending_renames.h"

namespace kav::platform {

namespace {

// The data's whole characters; an odd last byte is half of one.
std::u16string Characters(const std::vector<std::uint8_t>& data) {
    std::u16string text;
    text.reserve(data.size() / 2);
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (static_cast<unsigned>(data[i + 1]) << 8)));
    return text;
}

// The strings of `text` in turn, each up to its NUL; a last one without a
// NUL counts when it is not empty.
std::vector<std::u16string> Strings(const std::u16string& text) {
    std::vector<std::u16string> strings;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find(u'\0', start);
        if (end == std::u16string::npos) end = text.size();
        strings.emplace_back(text.substr(start, end - start));
        // Text that ends in a NUL puts `start` at its size, so no extra empty string follows the
        // last one.
        start = end + 1;
    }
    return strings;
}

}  // namespace

std::vector<PendingRename> RenamesPerformedAtStart(const std::vector<std::uint8_t>& data) {
    const std::u16string text = Characters(data);
    std::vector<PendingRename> renames;
    const std::size_t n = text.size();
    // Without two closing NULs the whole list counts as empty; with them, the searches below
    // always find a NUL.
    if (n < 2 || text[n - 1] != u'\0' || text[n - 2] != u'\0') return renames;
    for (std::size_t at = 0; at < n && text[at] != u'\0';) {
        const std::size_t sourceEnd = text.find(u'\0', at);
        const std::size_t destination = sourceEnd + 1;
        if (destination >= n) break;  // cannot be: the data ends in two NULs
        const std::size_t destinationEnd = text.find(u'\0', destination);
        // An empty destination is kept: "a", NUL, NUL gives the pair of "a" and "".
        renames.push_back({text.substr(at, sourceEnd - at), text.substr(destination, destinationEnd - destination)});
        at = destinationEnd + 1;
    }
    return renames;
}

std::vector<PendingRename> RenamesMeantBy(const std::vector<std::uint8_t>& data) {
    const std::vector<std::u16string> strings = Strings(Characters(data));
    std::vector<PendingRename> renames;
    for (std::size_t i = 0; i < strings.size();) {
        // Only an empty string in a source's place is skipped: "", "a", "b" gives a to b, where
        // the other reader gives nothing.
        if (strings[i].empty()) {
            ++i;
            continue;
        }
        // A last source without a destination is dropped.
        if (i + 1 >= strings.size()) break;
        renames.push_back({strings[i], strings[i + 1]});
        i += 2;
    }
    return renames;
}

std::vector<std::uint8_t> RenameData(const std::vector<PendingRename>& renames) {
    std::u16string text;
    for (const PendingRename& rename : renames) {
        text += rename.source;
        text += u'\0';
        text += rename.destination;
        text += u'\0';
    }
    // Closes the list with an empty source; no renames at all give just this NUL, two bytes.
    text += u'\0';
    std::vector<std::uint8_t> data;
    data.reserve(text.size() * 2);
    for (const char16_t c : text) {
        data.push_back(static_cast<std::uint8_t>(c & 0xFF));
        data.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return data;
}

std::u16string ListedPath(const std::u16string& fullPath) {
    const std::u16string nt = u"\\??\\";
    if (fullPath.compare(0, 4, u"\\\\?\\") == 0) return nt + fullPath.substr(4);  // "\\?\UNC\..." too
    if (fullPath.compare(0, 2, u"\\\\") == 0) return nt + u"UNC\\" + fullPath.substr(2);
    return nt + fullPath;
}

}  // namespace kav::platform
