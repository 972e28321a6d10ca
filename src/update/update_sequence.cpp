#include "update/update_sequence.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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
using platform::Leftover;
using platform::LeftoverPlace;
using platform::LeftoverSweep;
using platform::LibraryState;
using platform::PlatformError;
using platform::kIdYes;
using platform::kMbOk;
using platform::kMbYesNo;
using scan::AnswerInWords;
using scan::ProbeVerdict;
using scan::ScanInstallation;
using scan::ScanVerdict;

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
// or dropped, and with them what an earlier run scheduled, since this run's
// decision is the one the restart carries out. Returns the modules that
// wait for the restart.
std::vector<std::string> SettleHeldModules(ModuleTesterForm& form, HeldModuleReplacements& held) {
    std::vector<std::string> scheduled;
    if (held.empty()) return scheduled;
    const bool replace = ReplaceAtRestart(form, held.size());
    for (HeldModuleReplacement& module : held) {
        bool done = false;
        if (replace) {
            try {
                module.file->Commit();
                done = true;
                scheduled.push_back(module.destination);
            } catch (const PlatformError& e) {
                form.services.ui.ShowMessage(std::string("not replaced at the next restart: ") + e.what(),
                                             module.destination, kMbOk);
            }
        } else {
            WithdrawEarlierRestartReplacement(form, module.destination, "stays as it is, but");
        }
        module.file.reset();  // one that is not scheduled takes its content along
        form.services.log.RestartReplacementSettled(module.payload, module.destination, done);
    }
    held.clear();
    return scheduled;
}

// The update's own witness is its rescan: a module ticked before it that
// neither answers its delivered version now nor waits for the restart is
// behind, whatever its package reported: the log hears each.
void ReportModulesBehind(ModuleTesterForm& form, const std::vector<const ModuleControls*>& ticked,
                                             const std::vector<std::string>& waiting, const ScanVerdict& rescan) {
    for (const ModuleControls* row : ticked) {
        const std::string library = UnpackDestination(form, row->package.target);
        if (std::find(waiting.begin(), waiting.end(), library) != waiting.end()) continue;
        const ProbeVerdict& now = rescan.version6.at(row->index);
        // Not asked (an upgrade whose version-6 runtime set comes with the
        // installer): the rescan cannot witness it either way.
        if (now.state == LibraryState::NotProbed) continue;
        if (now.state == LibraryState::Answered && now.caption == row->package.caption) continue;
        form.services.log.ModuleBehind(row->module.code, library, AnswerInWords(now), row->package.caption);
    }
}

std::vector<const ModuleControls*> TickedModules(const ModuleTesterForm& form) {
    std::vector<const ModuleControls*> ticked;
    for (const ModuleControls* row : form.ModuleRows().unpackOrder)
        if (row->update.Checked()) ticked.push_back(row);
    return ticked;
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
        ClearLeftovers(form, LeftoverSweep::Remove);
        form.services.log.UpdateEnded();
        return;
    }
    ApplyRegistryRepairs(form);
    LetGoOfEveryLibrary(form);
    const std::vector<const ModuleControls*> ticked = TickedModules(form);
    HeldModuleReplacements held;
    for (const ModuleControls* row : form.ModuleRows().unpackOrder) {
        if (row->update.Checked()) UnpackPackage(form, row->package, held, checked);
        row->update.SetVisible(false);
        form.Repaint();
    }
    UnpackPackage(form, Catalogue::SetupData(), held, checked);
    const std::vector<std::string> waiting = SettleHeldModules(form, held);
    // After the run's own files are settled: what it withdrew while another
    // program held it goes too.
    ClearLeftovers(form, LeftoverSweep::Remove);
    const ScanVerdict rescan = ScanInstallation(form);
    // What is left to do is the run's outcome, which the front end shows.
    ReportModulesBehind(form, ticked, waiting, rescan);
    if (form.HandOverToInstaller)
        LaunchInstaller(form, checked);
    else
        form.services.log.InstallerSkipped();
    form.services.log.UpdateEnded();
}

void ClearLeftovers(ModuleTesterForm& form, LeftoverSweep sweep) {
    std::vector<std::pair<std::string, LeftoverPlace>> places;
    for (const ModuleControls* row : form.ModuleRows().unpackOrder)
        places.emplace_back(UnpackDestination(form, row->package.target), LeftoverPlace::BesideTarget);
    places.emplace_back(UnpackDestination(form, Catalogue::SetupData().target), LeftoverPlace::BesideTarget);
    if (!form.ReportFile.empty()) places.emplace_back(form.ReportFile, LeftoverPlace::BesideReport);
    for (const auto& [path, place] : places)
        for (const Leftover& leftover : form.services.files.ClearLeftovers(path, place, sweep))
            form.services.log.LeftoverSettled(leftover);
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
    std::unique_ptr<InputFile> held = checked.TakeHeldInstaller(why);  // until it has started
    if (!why.empty()) {
        form.services.log.NotFromPublisher(std::string(kInstallerName) + ": " + why);
        form.services.ui.ShowMessage(std::string(kInstallerName) + " was not started: " + why, installer, kMbOk);
        return;
    }
    form.services.ui.ShowMessage(InstallerMessage(quotedDir), kInstallerTitle, kMbOk);
    platform::ProgramStart start =
        form.services.processes.Start(installer, {installer, quotedDir}, form.InstallerSwitches);
    held.reset();  // once started, the system holds the program's image itself
    if (!start.program) {
        form.services.log.InstallerFailedToStart(installer, start.why);
        form.services.ui.ShowMessage(std::string(kInstallerName) + " could not be started: " + start.why, installer,
                                     kMbOk);
        return;
    }
    const std::string& extra = form.InstallerSwitches;
    form.services.log.InstallerStarted(installer, quotedDir + (extra.empty() ? "" : " " + extra), start.program->Id());
    if (form.InstallerDeadlineSeconds == 0) return;
    // Its exit code is the end of the update: the installer may still fail,
    // wait for input nobody gives, or need a restart.
    const std::optional<std::uint32_t> exitCode = start.program->WaitForExit(form.InstallerDeadlineSeconds);
    if (exitCode)
        form.services.log.InstallerEnded(installer, *exitCode);
    else
        form.services.log.InstallerStillRunning(installer, start.program->Id(), form.InstallerDeadlineSeconds);
}

InstallerVerdict VerdictOfInstallerExit(std::uint32_t exitCode) {
    switch (exitCode) {
    case 0: return InstallerVerdict::Succeeded;
    case 1641:  // ERROR_SUCCESS_REBOOT_INITIATED
    case 3010: return InstallerVerdict::RestartRequired;  // ERROR_SUCCESS_REBOOT_REQUIRED
    default: return InstallerVerdict::Failed;
    }
}

std::string InstallerExitCodeText(std::uint32_t exitCode) {
    std::string text = std::to_string(exitCode);
    if (exitCode <= 0xFFFF) return text;
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (int shift = 28; shift >= 0; shift -= 4) hex += kHex[(exitCode >> shift) & 0xF];
    return text + " (0x" + hex + ")";
}

}  // namespace kav::update
