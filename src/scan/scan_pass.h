// Scan pass: judges the installation in InstallDir and shows the verdict in
// the main window.
#pragma once

#include <vector>

#include "scan/probe.h"

namespace kav::form {
class ModuleTesterForm;
}

namespace kav::scan {

// What a pass concluded, as the window shows it after the pass.
struct ScanVerdict {
    bool version6Valid = false;  // v6dlls
    bool upgradeFrom5 = false;   // UpgradeFrom5
    bool upgradeFrom4 = false;   // UpgradeFrom4
    bool anyModuleTicked = false;
    // What each updatable module's version-6 library answered, by the
    // module's place in the catalogue.
    std::vector<ProbeVerdict> version6;
};

ScanVerdict ScanInstallation(form::ModuleTesterForm& form);

}  // namespace kav::scan
