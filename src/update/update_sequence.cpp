#include "update/update_sequence.h"

#include <string>

#include "catalogue/catalogue.h"
#include "form/module_tester_form.h"
#include "platform/errors.h"
#include "platform/kav_module.h"
#include "scan/scan_pass.h"
#include "update/registry_repairs.h"
#include "update/unpacker.h"

namespace kav::update {

using catalogue::Catalogue;
using catalogue::TUpdatePackage;
using form::ModuleControls;
using form::ModuleTesterForm;
using platform::PlatformError;
using platform::kIdYes;
using platform::kMbOk;
using platform::kMbYesNo;
using scan::ScanInstallation;

namespace {

const char kInstallerTitle[] = "KAV Updater";

std::string InstallerMessage(const std::string& quotedDir) {
    return "An InstallShield will now be lauched to complete the update\n"
           "Please ensure that it is set to the " +
           quotedDir + " directory.";
}

void UnpackPackage(ModuleTesterForm& form, const TUpdatePackage& package, HeldModuleReplacements& held) {
    UnpackPayload(form, package.payload, package.target, package.seed, &held);
}

bool ReplaceAtRestart(ModuleTesterForm& form, std::size_t heldModules) {
    using Policy = ModuleTesterForm::HeldModulePolicy;
    return form.HeldModules == Policy::ReplaceAtRestart ||
           form.services.ui.ShowMessage(RestartQuestion(heldModules), kInstallerTitle, kMbYesNo) == kIdYes;
}

// After the last package: the checked replacements of modules that running
// programs hold are scheduled for the next restart (the window asks first),
// or dropped. Returns how many wait for the restart.
std::size_t SettleHeldModules(ModuleTesterForm& form, HeldModuleReplacements& held) {
    if (held.empty()) return 0;
    const bool replace = ReplaceAtRestart(form, held.size());
    std::size_t scheduled = 0;
    for (HeldModuleReplacement& module : held) {
        bool done = false;
        if (replace) {
            try {
                module.file->Commit();
                done = true;
                ++scheduled;
            } catch (const PlatformError& e) {
                form.services.ui.ShowMessage(std::string("not replaced at the next restart: ") + e.what(),
                                             module.destination, kMbOk);
            }
        }
        module.file.reset();  // one that is not scheduled takes its content along
        form.services.log.RestartReplacementSettled(module.payload, module.destination, done);
    }
    held.clear();
    return scheduled;
}

// Before the first payload is unpacked: the library that a failed probe
// left held gets its "_Destroy", as at the program's end, and the library
// service lets go of every library, so that no file the update replaces is
// held by the updater itself. The rescan loads them anew.
void LetGoOfEveryLibrary(ModuleTesterForm& form) {
    // A library that fails again on its way out changes nothing now; the
    // log says so.
    form.ModuleHolder.TearDown(form.services.log);
    form.services.libraries.ReleaseAll();
}

}  // namespace

void RunUpdate(ModuleTesterForm& form) {
    form.services.log.UpdateStarted();
    if (form.UpgradeFrom5.Checked() || form.UpgradeFrom4.Checked()) ScanInstallation(form);
    ApplyRegistryRepairs(form);
    LetGoOfEveryLibrary(form);
    HeldModuleReplacements held;
    for (const ModuleControls* row : form.ModuleRows().unpackOrder) {
        if (row->update.Checked()) UnpackPackage(form, row->package, held);
        row->update.SetVisible(false);
        form.Repaint();
    }
    UnpackPackage(form, Catalogue::SetupData(), held);
    const std::size_t waiting = SettleHeldModules(form, held);
    ScanInstallation(form);
    if (waiting > 0) form.StatusBar1.SetPanelText(kRestartNotice);
    if (form.HandOverToInstaller)
        LaunchInstaller(form);
    else
        form.services.log.InstallerSkipped();
    form.services.log.UpdateEnded();
}

std::string RestartQuestion(std::size_t heldModules) {
    const bool one = heldModules == 1;
    return std::to_string(heldModules) + (one ? " module is" : " modules are") +
           " in use by a running program and could not be replaced now.\n"
           "Replace " + (one ? "it" : "them") + " when Windows restarts?";
}

void LaunchInstaller(ModuleTesterForm& form) {
    const std::string quotedDir = "\"" + form.InstallDir() + "\"";
    const std::string installer = form.UpdaterDir + kInstallerName;
    if (!form.services.files.FileExists(installer)) {
        form.services.log.InstallerMissing(installer);
        form.services.ui.ShowMessage("\"" + installer + "\" does not exist", kInstallerTitle, kMbOk);
        return;
    }
    form.services.ui.ShowMessage(InstallerMessage(quotedDir), kInstallerTitle, kMbOk);
    form.services.processes.StartNoWait(installer, {installer, quotedDir});
    form.services.log.InstallerStarted(installer, quotedDir);
}

}  // namespace kav::update
