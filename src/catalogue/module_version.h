// A module's version as a number: what a library's caption says after its
// code ("GRT : 6.7.7.2 " -> 6.7.7.2), so that an unattended run can tell a
// module newer than the one it delivers from an older one. A caption whose
// number does not parse is of unknown order, never "older".
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kav::catalogue {

struct ModuleVersion {
    std::string code;                 // "GRT"
    std::vector<std::string> fields;  // the dotted numbers, without leading zeros ("6", "7", "7", "2")

    // "6.7.7.2"
    std::string Text() const;
};

std::optional<ModuleVersion> ParseModuleVersion(const std::string& caption);

enum class VersionOrder { Older, Same, Newer, Unknown };

// How `installed` stands against `delivered`: missing fields count as 0
// (6.8 is 6.8.0.0); captions of different modules, or one that does not
// parse, are Unknown.
VersionOrder CompareModuleVersions(const std::string& installed, const std::string& delivered);

}  // namespace kav::catalogue
