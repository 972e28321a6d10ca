// The Session Manager's list of renames and deletions at the next start of
// Windows (PendingFileRenameOperations, REG_MULTI_SZ) as data: how the system
// reads it while it starts, what the programs that wrote it meant, and the one
// form in which both agree. Platform-free, so that every malformed list that
// another program may leave is tested as plain logic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kav::platform {

// One entry: the source ("\??\C:\dir\new.dll") and the destination, "!" first
// for a rename that replaces an existing file, empty for a deletion.
struct PendingRename {
    std::u16string source;
    std::u16string destination;
    bool operator==(const PendingRename& other) const {
        return source == other.source && destination == other.destination;
    }
};

// The entries that the system performs while it starts, read from the
// value's bytes (UTF-16, little-endian) the strict way: Wine's restart does
// nothing at all unless the data ends in two NULs, and Windows and Wine both
// read strings in turn, source and destination, up to the first empty
// source. So an entry that this finds is performed by either system.
std::vector<PendingRename> RenamesPerformedAtStart(const std::vector<std::uint8_t>& data);

// The entries that the writers of the value meant, read leniently: an odd
// last byte (half a character) is left out, a last string without its NUL
// counts, and an empty string where a source belongs (a list's own
// terminator, where a careless writer appended after it) is passed over. A
// source without a destination at the very end is no entry: no system
// performs it.
std::vector<PendingRename> RenamesMeantBy(const std::vector<std::uint8_t>& data);

// The value's bytes for `renames`, in the form that every reader agrees on
// and that MoveFileEx writes: source, NUL, destination, NUL for each entry,
// then the list's closing NUL. Sources are never empty here.
std::vector<std::uint8_t> RenameData(const std::vector<PendingRename>& renames);

// How the list names a file by its full path: "\??\C:\dir\name", a network
// path as "\??\UNC\server\share\name", an extended one ("\\?\C:\...") as
// "\??\C:\...".
std::u16string ListedPath(const std::u16string& fullPath);

}  // namespace kav::platform
