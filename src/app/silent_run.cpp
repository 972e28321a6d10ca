#include "app/silent_run.h"

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "app/mod_test_unit.h"
#include "app/start_up.h"
#include "app/update_record.h"
#include "app_version.h"
#include "platform/errors.h"
#include "scan/scan_pass.h"
#include "update/module_bytes.h"
#include "update/payload_verification.h"
#include "update/update_sequence.h"

namespace kav::app {

using platform::InOutError;
using platform::LeftoverSweep;
using platform::PlatformError;
using platform::PublisherKeys;
using platform::Services;
using platform::TModule;
using platform::kMbOk;
using scan::ScanInstallation;
using scan::ScanVerdict;
using update::RunUpdate;

namespace {

// Version 6 with its runtime set, or a version-5 or version-4 core with
// the version-5 runtime set: what the scan can update.
bool RecognisedInstallation(const ScanVerdict& scan) {
    return scan.version6Valid || scan.upgradeFrom5 || scan.upgradeFrom4;
}

void ChooseRepairs(TModuleTester& form, const RepairChoice& repairs) {
    form.CleanReg.SetChecked(repairs.driver);
    form.Uninst.SetChecked(repairs.uninstall);
    form.Reset.SetChecked(repairs.reset);
}

// Unlike the window, a silent run never guesses the default directory: an
// update of the wrong folder on a machine nobody watches is worse than none.
std::string InstallationDirectory(Services& services, const Switches& line, TextRunLog& log) {
    if (!line.installDir.empty()) {
        log.Note("installation directory given with /dir: " + line.installDir);
        return line.installDir;
    }
    std::string recorded;
    try {
        recorded = RecordedInstallDir(services);
    } catch (const PlatformError& e) {
        services.ui.ShowError(e.what());
        return "";
    }
    if (recorded.empty()) {
        log.Note("no installation directory is recorded, and none was given with /dir");
        return "";
    }
    if (!IsFullDrivePath(recorded)) {
        // As /dir must be: resolved against whatever the current directory
        // happens to be, a relative record would update some other folder.
        log.Note("the installation directory recorded by the product is not a full path with a drive letter: " +
                 recorded);
        return "";
    }
    log.Note("installation directory recorded by the product: " + recorded);
    return recorded;
}

// "2 module libraries could not be queried: GRT60.dll, BXN60.dll"
std::string UnqueriedLine(const std::vector<std::string>& libraries) {
    std::string line = std::to_string(libraries.size()) +
                       (libraries.size() == 1 ? " module library" : " module libraries") + " could not be queried:";
    for (std::size_t i = 0; i < libraries.size(); ++i)
        line += (i ? ", " : " ") + libraries[i].substr(libraries[i].find_last_of("\\/") + 1);
    return line;
}

// /verify: each module at its delivered version whose bytes are not the
// delivered library's, said in the log and, unless `tick` is false (/check),
// ticked for the update to replace as a module behind. Whether any was found.
bool FindModulesNotAsDelivered(TModuleTester& form, Services& services, const RunFacts& facts,
                               const PublisherKeys& publisherKeys, bool tick) {
    const auto atDeliveredVersion = [&](const std::string& code) {
        const RunFacts::Module* m = facts.ModuleOf(code);
        return m && m->shown && !m->ticked ? m : nullptr;
    };
    std::vector<std::string> codes;
    for (const form::ModuleControls& row : form.ModuleRows().modules)
        if (atDeliveredVersion(row.module.code)) codes.push_back(row.module.code);
    const update::PayloadVerification verification(services.files, form.UpdaterDir, publisherKeys);
    update::ReadModuleBytes(services.files, services.log, codes, facts.InstallDir(), form.UpdaterDir, &verification);
    bool found = false;
    for (const form::ModuleControls& row : form.ModuleRows().modules) {
        const RunFacts::Module* m = atDeliveredVersion(row.module.code);
        // Bytes that are not known are no proof either way: left as they are.
        if (!m || m->sha256.empty() || m->deliveredSha256.empty() || m->sha256 == m->deliveredSha256) continue;
        if (tick) row.update.SetChecked(true);
        services.log.ModuleNotAsDelivered(row.module.code, m->library, m->sha256, tick);
        found = true;
    }
    return found;
}

// Runs until the run's facts are in; returns why it stopped early, if it did.
RunStop Run(Services& services, TModule& moduleHolder, const Switches& line, TextRunLog& log, const RunFacts& facts,
            const PublisherKeys& publisherKeys, bool& handedOverEarlier) {
    TModuleTester form(services, moduleHolder);
    form.PublisherKeys = publisherKeys;
    // The silent run scans once, when it has its directory, not on every move.
    form.DriveComboBox1.OnChange = nullptr;
    form.DirectoryListBox1.OnChange = nullptr;
    form.HandOverToInstaller = line.handOverToInstaller;
    form.InstallerDeadlineSeconds = line.installerWaitSeconds;
    form.InstallerSwitches = line.installerSwitches;
    form.ReportFile = line.reportPath;
    form.Ticks = TModuleTester::TickRule::OnlyOlderOrUnknown;
    form.HeldModules = line.replaceHeldAtRestart ? TModuleTester::HeldModulePolicy::ReplaceAtRestart
                                                 : TModuleTester::HeldModulePolicy::Leave;

    form.UpdaterDir = UpdaterDirOf(services.files.ExePath());
    services.log.UpdaterDirectory(form.UpdaterDir);
    if (StartedOverNetwork(form.UpdaterDir)) {
        services.ui.ShowMessage("This utility will not run over a network", "KAV updater", kMbOk);
        return RunStop::NetworkRefused;
    }

    const std::string dir = InstallationDirectory(services, line, log);
    if (dir.empty()) return RunStop::InstallationNotFound;
    try {
        form.DirectoryListBox1.SetDirectory(dir);
    } catch (const InOutError& e) {
        log.Note("the installation directory cannot be entered: " + dir);
        services.ui.ShowError(e.what());
        return RunStop::InstallationNotFound;
    }

    const ScanVerdict scan = ScanInstallation(form);
    if (!facts.ProbesFailed().empty()) log.Note(UnqueriedLine(facts.ProbesFailed()));
    if (!RecognisedInstallation(scan)) {
        log.Note("not a recognised installation: no complete version-6 runtime set, and no version-5 or version-4 "
                 "core with the version-5 runtime set");
        return RunStop::InstallationNotFound;
    }
    handedOverEarlier = HandedOverEarlier(KAV_VERSION_TEXT, facts.InstallDir(), *services.newRegistry());
    const bool modified =
        line.verify && FindModulesNotAsDelivered(form, services, facts, publisherKeys, /*tick=*/!line.check);
    // Every update run clears what runs of ours left behind, also one with
    // nothing to do (an update does so after its packages); /check finds it.
    if (line.check) {
        log.Note(RestartPendingNote(ModulesWaitingForRestart(facts.InstallDir(), services.files)));
        update::ClearLeftovers(form, LeftoverSweep::OnlyFind);
        return RunStop::None;
    }
    // The scan ticks every module whose installed version differs from the
    // delivered one and is not newer; the update run replaces exactly those. With nothing to
    // replace, it still hands over to this release's installer where no run
    // has yet.
    if (!scan.anyModuleTicked && !modified) {
        const RunOutcome found = DecideOutcome(facts, RunMode::Silent, RunStop::None, line.handOverToInstaller,
                                               handedOverEarlier);
        if (found.AnyUnknown() || handedOverEarlier || !line.handOverToInstaller) {
            update::ClearLeftovers(form, LeftoverSweep::Remove);
            return RunStop::None;
        }
        log.Note("every module found is at the delivered version, but this release's installer has not been handed "
                 "over on this installation: the update hands over to it");
    }

    ChooseRepairs(form, line.repairs);
    try {
        RunUpdate(form);
    } catch (const std::exception& e) {
        services.ui.ShowError(e.what());  // where the window shows its error box
        return RunStop::StoppedByError;
    }
    return StopOfTheUpdate(facts);
}

}  // namespace

ExitCode RunSilently(Services& services, TModule& moduleHolder, const Switches& line, TextRunLog& log,
                     const PublisherKeys& publisherKeys, const RunEnding& ending) {
    EndingContext context;
    context.installerAskedFor = line.handOverToInstaller;
    context.publisherKeys = publisherKeys;
    try {
        context.stop = Run(services, moduleHolder, line, log, ending.facts, publisherKeys, context.handedOverEarlier);
    } catch (const std::exception& e) {
        log.Note(std::string("stopped by an error: ") + e.what());
        context.stop = RunStop::StoppedByError;
    }
    moduleHolder.TearDown(log);  // the teardown at program end, logged before the outcome
    const ExitCode code = ExitCodeOf(FinishRun(ending, context, services, log));
    log.Note("exit code " + std::to_string(static_cast<int>(code)) + ": " + ExitCodeMeaning(code));
    return code;
}

}  // namespace kav::app
