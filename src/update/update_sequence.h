// The update run behind the Update button, and the hand-over to the
// installer that completes it.
#pragma once

#include <cstddef>
#include <cstdint>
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

// What an installer's exit code says, by Windows Installer's codes, which
// installers and their bootstrappers carry: 0 done; 3010 done once Windows
// restarts, 1641 done and the restart already begun; anything else failed.
enum class InstallerVerdict { Succeeded, RestartRequired, Failed };
InstallerVerdict VerdictOfInstallerExit(std::uint32_t exitCode);
// "1603", and in hexadecimal too where a code is a status rather than a
// number ("3221225477 (0xC0000005)").
std::string InstallerExitCodeText(std::uint32_t exitCode);

// The question after the last package when running programs held modules,
// and the status bar's text after the rescan when their replacements wait
// for the next restart.
std::string RestartQuestion(std::size_t heldModules);

void RunUpdate(form::ModuleTesterForm& form);
// What runs of ours left behind, in the installation folder (beside every
// module library), beside the set-up data and beside the report: an update
// run removes it (or schedules its deletion at the next restart where
// another program holds it), /check only finds it. Each file, and each
// look-alike that stays, is logged.
void ClearLeftovers(form::ModuleTesterForm& form, platform::LeftoverSweep sweep);
// Starts the installer that `checked` holds, which the run checked before
// its first change, with the switches the form names for it; waits for it
// to end when the form gives a deadline (a silent run), not otherwise (the
// window hands over and stays open).
void LaunchInstaller(form::ModuleTesterForm& form, CheckedSet& checked);

}  // namespace kav::update
