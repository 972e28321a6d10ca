// Replacements that wait for the next start of Windows: a module that a
// running program holds cannot be replaced now, so its checked new content
// waits beside it under a name of its own, and the Session Manager renames
// it over the target while Windows starts, before anything can hold it.
#pragma once

#include <string>


namespace kav::platform::win32 {

// "<target>.kav-pending": one name per target, so that a second run before
// the restart replaces what the first one left instead of adding to it.
// Never the pattern of an interrupted run's replacement (".kav-new"), which
// the next run removes.
std::string RestartStagingName(const std::string& target);

// Moves the complete, checked `temporary` to the target's staging name and
// schedules the switch at the next restart, unless it is scheduled already.
// The switch counts only when the Session Manager's list, read back as the
// system reads it while it starts, holds it whole. Empty on success, else
// why not; the staging name and the list then hold nothing of this run.
std::string StageForRestart(const std::string& temporary, const std::string& target);

// Schedules the deletion of `path` at the next restart (an entry with an
// empty destination), as Windows Installer does for a file of its own that
// it cannot remove now; a rename that takes `path` as its source would then
// find nothing, so it must be none of ours. Read back as above; empty on
// success, else why not, and nothing of it stays in the list.
std::string ScheduleDeletionAtRestart(const std::string& path);

// Whether a switch at the next restart takes `staged` as its source (a
// deletion of it is no switch).
bool ScheduledAtRestart(const std::string& staged);

// Takes a scheduled deletion of `path` out of the list, when there is one:
// the file went meanwhile. Best effort; the list is otherwise left as it was.
void ForgetDeletionAtRestart(const std::string& path);

// Takes our own switch for `target` out of the Session Manager's list,
// leaving every other entry and its order as it was; `withdrawn` says
// whether there was one. Returns the system's error when the list cannot
// be changed (ERROR_SUCCESS when it could, or had nothing of ours).
unsigned long WithdrawRestartSwitch(const std::string& target, bool& withdrawn);

}  // namespace kav::platform::win32
