// The files that an update run reads or writes, by name: the updater itself,
// its payloads and their checksum list, the set-up data, the installer and
// the module libraries it probes and replaces. A log must never be one of
// them: writing it would replace what the run needs or has just made.
#pragma once

#include <string>

namespace kav::app {

// The last part of a path, after its last backslash or slash.
std::string FileNameOf(const std::string& path);

// Whether `fileName` (no folder) is the name of such a file, in any case,
// as Windows compares names. `exePath` is the running updater's own path.
bool IsRunFileName(const std::string& fileName, const std::string& exePath);

}  // namespace kav::app
