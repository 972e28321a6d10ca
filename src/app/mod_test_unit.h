// TModuleTester: the main window's form with its event handlers.
#pragma once

#include <string>

#include "form/module_tester_form.h"

namespace kav::app {

class TModuleTester : public form::ModuleTesterForm {
public:
    TModuleTester(platform::Services& services, platform::TModule& moduleHolder);

    // Event handlers.
    void FormCreate();
    void DriveComboBox1Change();
    void DirectoryListBox1Change();
    void UpdateClick();

    // Set from the command line before FormCreate: the installation
    // directory to show instead of the recorded one (empty: the recorded one).
    std::string GivenInstallDir;
};

}  // namespace kav::app
