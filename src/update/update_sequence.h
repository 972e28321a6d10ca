// The update run behind the Update button, and the hand-over to the
// installer that completes it.
#pragma once

namespace kav {

class ModuleTesterForm;

void RunUpdate(ModuleTesterForm& form);
void LaunchInstaller(ModuleTesterForm& form);

}  // namespace kav
