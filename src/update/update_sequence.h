// The update run behind the Update button, and the hand-over to the
// installer that completes it.
#pragma once

namespace kav::form {
class ModuleTesterForm;
}

namespace kav::update {

// The installer that completes the update, beside the updater.
inline constexpr char kInstallerName[] = "INSTDLL.EXE";

void RunUpdate(form::ModuleTesterForm& form);
void LaunchInstaller(form::ModuleTesterForm& form);

}  // namespace kav::update
