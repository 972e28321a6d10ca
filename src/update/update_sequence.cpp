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
using platform::kMbOk;
using scan::ScanInstallation;

namespace {

const char kInstallerTitle[] = "KAV Updater";

std::string InstallerMessage(const std::string& quotedDir) {
    return "An InstallShield will now be lauched to complete the update\n"
           "Please ensure that it is set to the " +
           quotedDir + " directory.";
}

void UnpackPackage(ModuleTesterForm& form, const TUpdatePackage& package) {
    UnpackPayload(form, package.payload, package.target, package.seed);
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
    for (const ModuleControls* row : form.ModuleRows().unpackOrder) {
        if (row->update.Checked()) UnpackPackage(form, row->package);
        row->update.SetVisible(false);
        form.Repaint();
    }
    UnpackPackage(form, Catalogue::SetupData());
    ScanInstallation(form);
    if (form.HandOverToInstaller)
        LaunchInstaller(form);
    else
        form.services.log.InstallerSkipped();
    form.services.log.UpdateEnded();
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
