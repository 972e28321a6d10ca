// Module version probe: load a module library, ask its version text and show
// it on the module's indicator label.
#pragma once

#include <string>

#include "platform/run_log.h"

namespace kav::form {
class ModuleTesterForm;
}
namespace kav::platform {
class Label;
}

namespace kav::scan {

// What a probe found, as its indicator label shows it: the caption, and
// whether the library is the expected module (the label is enabled).
struct ProbeVerdict {
    std::string caption;
    bool found = false;
    platform::LibraryState state = platform::LibraryState::NotProbed;
};

// What a module's library answers now, in words for the log: its caption
// in quotes, or why it answers nothing.
std::string AnswerInWords(const ProbeVerdict& verdict);

// Shows the verdict on `label` as the probe goes, and returns it.
ProbeVerdict ProbeModule(form::ModuleTesterForm& form, platform::Label& label, const std::string& code,
                         const std::string& libraryName, bool probe);

// The caption shown for a version text: everything before its first
// lower-case "d" (a trailing date is cut off), or the whole text.
std::string VersionCaption(const std::string& versionText);

}  // namespace kav::scan
