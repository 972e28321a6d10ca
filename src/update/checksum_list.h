// The checksum list that travels with a payload set, in the formats that
// `sha256sum -c SHA256SUMS` checks: one line per file, its digest in 64 hex
// digits, a blank, a blank or an asterisk, and the file name (or only the one
// blank, as BSD tools write it), or the tagged form "SHA256 (NAME) = DIGEST"
// of `sha256sum --tag`. The updater checks a set as sha256sum does.
#pragma once

#include <string>
#include <vector>

#include "platform/sha256.h"

namespace kav::update {

// The list's file name beside the payloads: the name that release folders
// commonly give such a list, and what people type `sha256sum -c` on.
inline constexpr char kChecksumListName[] = "SHA256SUMS";

struct ChecksumEntry {
    std::string name;
    platform::Sha256Digest digest;
};

// The entries of a list, each line read on its own. Lines that are not in a
// format are left out, as sha256sum -c leaves them; a line may end in CR LF.
// A name that begins with "./" is read without it: it names the same file in
// the list's folder.
std::vector<ChecksumEntry> ParseChecksumList(const std::string& text);

// Why sha256sum -c would read the list otherwise than line by line, as
// ParseChecksumList reads it; empty when it would not. sha256sum ends a name
// at a NUL byte, and it fixes the untagged form (GNU's "DIGEST  NAME" and
// "DIGEST *NAME", or BSD's "DIGEST NAME") at the first line of either,
// leaving out or reading differently the lines of the other. A list with a
// NUL byte or both forms is not used: it means different files to different
// readers. Ends in a full stop.
std::string WhyNotReadAlike(const std::string& text);

// One line of the list for `name`, ending in a line feed.
std::string ChecksumLine(const std::string& name, const platform::Sha256Digest& digest);

std::string HexDigest(const platform::Sha256Digest& digest);

enum class ChecksumVerdict { Match, Mismatch, Unlisted };

// A file passes when the list names it and every line that names it gives
// its digest, as sha256sum -c would judge each of those lines.
ChecksumVerdict JudgeChecksum(const std::vector<ChecksumEntry>& list, const std::string& name,
                              const platform::Sha256Digest& actual);

// Whether the list names the file at all.
bool IsListed(const std::vector<ChecksumEntry>& list, const std::string& name);

// Why a list that names no file `name` in its folder has no checksum for it,
// for the box that refuses the payload: a line that names a file of that
// name in another folder, or a line that mentions it in no form sha256sum
// reads. Ends in a full stop.
std::string WhyUnlisted(const std::string& listText, const std::vector<ChecksumEntry>& list, const std::string& name);

}  // namespace kav::update
