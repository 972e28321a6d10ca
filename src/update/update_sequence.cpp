#include "update/update_sequence.h"

#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "form/module_tester_form.h"
#include "platform/errors.h"
#include "platform/kav_module.h"
#include "scan/scan_pass.h"
#include "update/checked_set.h"
#include "update/registry_repairs.h"
#include "update/unpacker.h"

namespace kav::update {

using catalogue::Catalogue;
using catalogue::TUpdatePackage;
using form::ModuleControls;
using form::ModuleTesterForm;
using platform::InputFile;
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

// The files that a run installs from or starts: the ticked modules'
// payloads, the set-up data's and the installer it hands over to.
std::vector<std::string> FilesOfTheRun(const ModuleTesterForm& form) {
    std::vector<std::string> names;
    for (const ModuleControls* row : form.ModuleRows().unpackOrder)
        if (row->update.Checked()) names.push_back(row->package.payload);
    names.push_back(Catalogue::SetupData().payload);
    if (form.HandOverToInstaller) names.push_back(kInstallerName);
    return names;
}

// With the publisher's keys a run installs and starts what the publisher
// signed, all of it or nothing: checked before the first change, the
// registry repairs included, so that a set with one foreign or damaged file
// changes nothing rather than leaving the installation part old, part new.
// Every later step judges its file by the same checked list, and the
// installer stays held from its check to its start.
bool FromPublisher(ModuleTesterForm& form, const CheckedSet& checked) {
    if (checked.InstallerInUse()) {
        form.services.log.InstallerInUse(InstallerInUseMessage());
        form.services.ui.ShowMessage(InstallerInUseMessage(), kInstallerTitle, kMbOk);
        return false;
    }
    const std::string& why = checked.WhyNotFromPublisher();
    if (why.empty()) return true;
    form.services.log.NotFromPublisher(why);
    form.services.ui.ShowMessage(
        "This update is not known to come from its publisher: nothing was installed and nothing was started.\n" + why,
        kInstallerTitle, kMbOk);
    return false;
}

void UnpackPackage(ModuleTesterForm& form, const TUpdatePackage& package, HeldModuleReplacements& held,
                   const CheckedSet& checked) {
    UnpackPayload(form, package.payload, package.target, package.seed, &held, &checked.Verification());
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
    CheckedSet checked(form, FilesOfTheRun(form));
    if (!FromPublisher(form, checked)) {
        form.services.log.UpdateEnded();
        return;
    }
    ApplyRegistryRepairs(form);
    LetGoOfEveryLibrary(form);
    HeldModuleReplacements held;
    for (const ModuleControls* row : form.ModuleRows().unpackOrder) {
        if (row->update.Checked()) UnpackPackage(form, row->package, held, checked);
        row->update.SetVisible(false);
        form.Repaint();
    }
    UnpackPackage(form, Catalogue::SetupData(), held, checked);
    const std::size_t waiting = SettleHeldModules(form, held);
    ScanInstallation(form);
    if (waiting > 0) form.StatusBar1.SetPanelText(kRestartNotice);
    if (form.HandOverToInstaller)
        LaunchInstaller(form, checked);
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

void LaunchInstaller(ModuleTesterForm& form, CheckedSet& checked) {
    const std::string quotedDir = "\"" + form.InstallDir() + "\"";
    const std::string installer = form.UpdaterDir + kInstallerName;
    if (!form.services.files.FileExists(installer)) {
        form.services.log.InstallerMissing(installer);
        form.services.ui.ShowMessage("\"" + installer + "\" does not exist", kInstallerTitle, kMbOk);
        return;
    }
    std::string why;
    const std::unique_ptr<InputFile> held = checked.TakeHeldInstaller(why);  // until it has started
    if (!why.empty()) {
        form.services.log.NotFromPublisher(std::string(kInstallerName) + ": " + why);
        form.services.ui.ShowMessage(std::string(kInstallerName) + " was not started: " + why, installer, kMbOk);
        return;
    }
    form.services.ui.ShowMessage(InstallerMessage(quotedDir), kInstallerTitle, kMbOk);
    form.services.processes.StartNoWait(installer, {installer, quotedDir});
    form.services.log.InstallerStarted(installer, quotedDir);
}

}  // namespace kav::update
