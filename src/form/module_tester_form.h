// The main window's form: its controls by the names the program uses, one
// row of controls per module, where the updater and the installation are,
// and the platform services. The scan and the update run work on this form;
// its event handlers live in app/ (TModuleTester).
#pragma once

#include <string>

#include "form/module_controls.h"
#include "platform/controls.h"
#include "platform/kav_module.h"
#include "platform/services.h"
#include "platform/signature.h"

namespace kav::form {

class ModuleTesterForm {
public:
    // The kinds of control the form is made of.
    using Button = platform::Button;
    using CheckBox = platform::CheckBox;
    using DirectoryListBox = platform::DirectoryListBox;
    using DriveComboBox = platform::DriveComboBox;
    using GroupBox = platform::GroupBox;
    using Label = platform::Label;
    using StatusBar = platform::StatusBar;

    // Gives every control its caption and initial state from the main
    // window's layout and fills the drive selector and the directory list.
    ModuleTesterForm(platform::Services& services, platform::TModule& moduleHolder);
    ModuleTesterForm(const ModuleTesterForm&) = delete;
    ModuleTesterForm& operator=(const ModuleTesterForm&) = delete;

    // The installation directory: what the directory list shows.
    const std::string& InstallDir() const { return DirectoryListBox1.Directory(); }
    void Repaint() { services.ui.Repaint(); }

    const platform::ControlRegistry& Controls() const { return controls_; }
    const ModuleControlRows& ModuleRows() const { return moduleRows_; }

    platform::Services& services;
    platform::TModule& ModuleHolder;
    std::string UpdaterDir;
    // Whether the update run ends by starting the installer; the command
    // line may say no.
    bool HandOverToInstaller = true;
    // How long the update run waits for the installer it started to end, in
    // seconds; 0 hands over without waiting, as the window does.
    unsigned InstallerDeadlineSeconds = 0;
    // Switches for the installer, put on its command line after the
    // installation directory as they are; empty: none.
    std::string InstallerSwitches;
    // What becomes of a module that a running program holds: its checked
    // replacement waits for the next restart of Windows when the user says
    // so (the window asks) or always (a silent run), unless the command
    // line says to leave it as it is.
    enum class HeldModulePolicy { AskToReplaceAtRestart, ReplaceAtRestart, Leave };
    HeldModulePolicy HeldModules = HeldModulePolicy::AskToReplaceAtRestart;
    // Which modules the scan ticks: every one whose version differs from the
    // delivered one (the window: a person chooses), or not one that is newer
    // than the delivered one (an unattended run never downgrades).
    enum class TickRule { Differs, OnlyOlderOrUnknown };
    TickRule Ticks = TickRule::Differs;
    // The publisher's public keys built into this updater. With keys, only
    // payloads and an installer named in a checksum list that one of them
    // signed are installed and started; without, the list alone is checked,
    // as before there were signatures.
    platform::PublisherKeys PublisherKeys;
    // The run's report (/report=FILE), empty without one: what runs of ours
    // left beside it is cleared with the installation's leftovers.
    std::string ReportFile;

private:
    platform::ControlRegistry controls_;  // must precede the controls, which register in it

public:
    DriveComboBox DriveComboBox1{controls_, "DriveComboBox1", services.files};
    DirectoryListBox DirectoryListBox1{controls_, "DirectoryListBox1", services.files};
    GroupBox GroupBox1{controls_, "GroupBox1"};
    GroupBox GroupBox2{controls_, "GroupBox2"};
    GroupBox GroupBox3{controls_, "GroupBox3"};
    CheckBox v6dlls{controls_, "v6dlls"};
    CheckBox v5dlls{controls_, "v5dlls"};
    CheckBox CleanReg{controls_, "CleanReg"};
    CheckBox Uninst{controls_, "Uninst"};
    CheckBox Reset{controls_, "Reset"};
    CheckBox UpgradeFrom4{controls_, "UpgradeFrom4"};
    CheckBox UpgradeFrom5{controls_, "UpgradeFrom5"};
    Button Update{controls_, "Update"};
    StatusBar StatusBar1{controls_, "StatusBar1"};

    Label Label11{controls_, "Label11"};
    Label Label16{controls_, "Label16"};
    Label LabelMD60{controls_, "LabelMD60"};
    Label LabelGRT6{controls_, "LabelGRT6"};
    Label LabelBXN6{controls_, "LabelBXN6"};
    Label LabelDUV6{controls_, "LabelDUV6"};
    Label LabelWKE6{controls_, "LabelWKE6"};
    Label LabelZOL6{controls_, "LabelZOL6"};
    Label LabelVUQ6{controls_, "LabelVUQ6"};
    Label LabelHVQ6{controls_, "LabelHVQ6"};
    Label LabelKWZ6{controls_, "LabelKWZ6"};
    Label LabelQEB6{controls_, "LabelQEB6"};
    Label LabelXOD6{controls_, "LabelXOD6"};
    CheckBox CheckGRT6{controls_, "CheckGRT6"};
    CheckBox CheckBXN6{controls_, "CheckBXN6"};
    CheckBox CheckDUV6{controls_, "CheckDUV6"};
    CheckBox CheckWKE6{controls_, "CheckWKE6"};
    CheckBox CheckZOL6{controls_, "CheckZOL6"};
    CheckBox CheckVUQ6{controls_, "CheckVUQ6"};
    CheckBox CheckHVQ6{controls_, "CheckHVQ6"};
    CheckBox CheckQEB6{controls_, "CheckQEB6"};
    CheckBox CheckXOD6{controls_, "CheckXOD6"};

    Label LabelGRT32{controls_, "LabelGRT32"};

    Label LabelGRT5{controls_, "LabelGRT5"};
    Label LabelMD32{controls_, "LabelMD32"};
    Label LabelBXN5{controls_, "LabelBXN5"};
    Label LabelHVQ5{controls_, "LabelHVQ5"};
    Label LabelDUV5{controls_, "LabelDUV5"};
    Label LabelZOL5{controls_, "LabelZOL5"};
    Label LabelWKE5{controls_, "LabelWKE5"};
    Label LabelVUQ5{controls_, "LabelVUQ5"};

private:
    const ModuleControlRows moduleRows_;  // must follow the controls it refers to
};

}  // namespace kav::form
