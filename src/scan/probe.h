// Module version probe: load a module library, ask its version text and show
// it on the module's indicator label.
#pragma once

#include <string>

namespace kav {

class TModuleTester;
class Label;

void ProbeModule(TModuleTester& form, Label& label, const std::string& code, const std::string& libraryName,
                 bool probe);

// The caption shown for a version text: everything before its first
// lower-case "d" (a trailing date is cut off), or the whole text.
std::string VersionCaption(const std::string& versionText);

}  // namespace kav
