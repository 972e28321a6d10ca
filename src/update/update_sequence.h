// The update run behind the Update button, and the hand-over to the
// installer that completes it.
#pragma once

namespace kav {

class TModuleTester;

void RunUpdate(TModuleTester& form);
void LaunchInstaller(TModuleTester& form);

}  // namespace kav
