#include "app/mod_test_unit.h"

#include <stdexcept>

#include "app/main_window_layout.h"
#include "scan/scan_pass.h"
#include "update/update_sequence.h"

namespace kav {

TModuleTester::TModuleTester(Services& s, TModule& moduleHolder) : services(s), ModuleHolder(moduleHolder) {
    ApplyInitialState(MainWindowLayout(), controls_);
    DriveComboBox1.Populate();
    DirectoryListBox1.Populate();
    DriveComboBox1.OnChange = [this] { DriveComboBox1Change(); };
    DirectoryListBox1.OnChange = [this] { DirectoryListBox1Change(); };
    Update.OnClick = [this] { UpdateClick(); };
}

Label& TModuleTester::LabelNamed(const std::string& name) const {
    Control* c = controls_.Find(name);
    if (!c || c->Kind() != ControlKind::Label) throw std::logic_error("no label " + name);
    return static_cast<Label&>(*c);
}

CheckBox& TModuleTester::CheckBoxNamed(const std::string& name) const {
    Control* c = controls_.Find(name);
    if (!c || c->Kind() != ControlKind::CheckBox) throw std::logic_error("no check box " + name);
    return static_cast<CheckBox&>(*c);
}

void TModuleTester::DriveComboBox1Change() { DirectoryListBox1.SetDrive(DriveComboBox1.Drive()); }

void TModuleTester::DirectoryListBox1Change() { ScanInstallation(*this); }

void TModuleTester::UpdateClick() { RunUpdate(*this); }

}  // namespace kav
