// The names of the files that the updater makes beside a target or a report
// while it writes them, and the clean-up of those that a run left behind:
// only these names are ever removed by pattern.
#pragma once

#include <string>

namespace kav::platform::win32 {

// "<target>.<process id>-<count>.kav-new", both numbers in hex: a
// replacement at work, or a report's new file before it takes its name.
std::string ReplacementName(const std::string& target, unsigned long processId, unsigned count);

// Whether `path` is a name that ReplacementName gives `target`, and whose.
bool IsReplacementName(const std::string& path, const std::string& target, unsigned long& processId);

// A process that no longer runs: no process has its id, or the one that
// has is known to have ended. A live process under that id, even one that
// took the id over, keeps its files: they may be its replacements at work.
bool ProcessGone(unsigned long processId);

}  // namespace kav::platform::win32
