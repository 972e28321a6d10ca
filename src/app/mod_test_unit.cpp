#include "app/mod_test_unit.h"

#include "app/run_facts.h"
#include "app/run_outcome.h"
#include "scan/scan_pass.h"
#include "update/update_sequence.h"

namespace kav::app {

using form::ModuleTesterForm;
using platform::Services;
using platform::TModule;
using scan::ScanInstallation;
using update::RunUpdate;

TModuleTester::TModuleTester(Services& s, TModule& moduleHolder) : ModuleTesterForm(s, moduleHolder) {
    DriveComboBox1.OnChange = [this] { DriveComboBox1Change(); };
    DirectoryListBox1.OnChange = [this] { DirectoryListBox1Change(); };
    Update.OnClick = [this] { UpdateClick(); };
}

void TModuleTester::DriveComboBox1Change() { DirectoryListBox1.SetDrive(DriveComboBox1.Drive()); }

void TModuleTester::DirectoryListBox1Change() { ScanInstallation(*this); }

void TModuleTester::UpdateClick() {
    RunUpdate(*this);
    ShowWhatIsLeft();
}

// The same outcome that the run's end decides, read for the status bar; when
// nothing is left, the rescan's own verdict stays there.
void TModuleTester::ShowWhatIsLeft() {
    if (!Facts) return;
    const RunOutcome outcome = DecideOutcome(*Facts, RunMode::Window, StopOfTheUpdate(*Facts), HandOverToInstaller,
                                             /*handedOverEarlier=*/false);
    const std::string notice = WhatIsLeftNotice(outcome);
    if (!notice.empty()) StatusBar1.SetPanelText(notice);
}

}  // namespace kav::app
