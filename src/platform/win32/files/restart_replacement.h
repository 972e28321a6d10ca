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
// False, with the system's error as the last error, when either step fails;
// the staging name then holds nothing of this run.
bool StageForRestart(const std::string& temporary, const std::string& target);

// Whether a switch at the next restart takes `staged` as its source.
bool ScheduledAtRestart(const std::string& staged);

// Takes our own switch for `target` out of the Session Manager's list,
// leaving every other entry and its order as it was; `withdrawn` says
// whether there was one. Returns the system's error when the list cannot
// be changed (ERROR_SUCCESS when it could, or had nothing of ours).
unsigned long WithdrawRestartSwitch(const std::string& target, bool& withdrawn);

}  // namespace kav::platform::win32
