#include "app/mod_test_unit.h"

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

void TModuleTester::UpdateClick() { RunUpdate(*this); }

}  // namespace kav::app
