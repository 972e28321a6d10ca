// TModuleTester: the main window's form with its event handlers.
#pragma once

#include <string>

#include "form/module_tester_form.h"

namespace kav::app {

class RunFacts;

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
    // What the run has heard so far (the services' log reports to it): after
    // an update the status bar says what the run's outcome leaves to do.
    const RunFacts* Facts = nullptr;

private:
    void ShowWhatIsLeft();
};

}  // namespace kav::app
