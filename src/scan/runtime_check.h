// Runtime-set check: are the runtime files of a generation in InstallDir?
// Verdicts go to the status bar and to the generation's group-box hint.
#pragma once

#include <string>

namespace kav {

class TModuleTester;

bool CheckRuntimeFile(TModuleTester& form, const std::string& name);
// True when at least one file of the set is missing.
bool CheckRuntimeV6(TModuleTester& form);
bool CheckRuntimeV5(TModuleTester& form);

}  // namespace kav
