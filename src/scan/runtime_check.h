// Runtime-set check: are the runtime files of a generation in InstallDir?
// Verdicts go to the status bar and to the generation's group-box hint.
#pragma once

#include <string>

namespace kav::form {
class ModuleTesterForm;
}

namespace kav::scan {

// What a check of one runtime set found: the text that the group box
// shows as its hint ("v6 valid", or the last missing file).
struct RuntimeSetVerdict {
    bool missing = false;  // at least one file of the set is missing
    std::string text;
};

bool CheckRuntimeFile(form::ModuleTesterForm& form, const std::string& name);
// True when at least one file of the set is missing.
bool CheckRuntimeV6(form::ModuleTesterForm& form);
bool CheckRuntimeV5(form::ModuleTesterForm& form);

// The same checks, with the verdict they show.
RuntimeSetVerdict JudgeRuntimeV6(form::ModuleTesterForm& form);
RuntimeSetVerdict JudgeRuntimeV5(form::ModuleTesterForm& form);

}  // namespace kav::scan
