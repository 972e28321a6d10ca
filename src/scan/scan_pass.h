// Scan pass: judges the installation in InstallDir and writes the verdict
// into the main window.
#pragma once

namespace kav {

class TModuleTester;

void ScanInstallation(TModuleTester& form);

}  // namespace kav
