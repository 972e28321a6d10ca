// The update run behind the Update button, and the hand-over to the
// installer that completes it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/services.h"

namespace kav::form {
class ModuleTesterForm;
}

namespace kav::update {

class CheckedSet;

// The installer that completes the update, beside the updater.
inline constexpr char kInstallerName[] = "INSTDLL.EXE";

// The question after the last package when running programs held modules,
// and the status bar's text after the rescan when their replacements wait
// for the next restart.
std::string RestartQuestion(std::size_t heldModules);
inline constexpr char kRestartNotice[] = "Restart Windows to finish the update.";

// The status bar's text after the rescan when modules that were ticked
// still do not answer their delivered version ("Not at the delivered
// version: GRT, WKE."); empty when none.
std::string ModulesBehindNotice(const std::vector<std::string>& codes);

void RunUpdate(form::ModuleTesterForm& form);
// What runs of ours left behind, in the installation folder (beside every
// module library), beside the set-up data and beside the report: an update
// run removes it (or schedules its deletion at the next restart where
// another program holds it), /check only finds it. Each file, and each
// look-alike that stays, is logged.
void ClearLeftovers(form::ModuleTesterForm& form, platform::LeftoverSweep sweep);
// Starts the installer that `checked` holds, which the run checked before
// its first change.
void LaunchInstaller(form::ModuleTesterForm& form, CheckedSet& checked);

}  // namespace kav::update
