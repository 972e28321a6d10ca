/*
 * Collects the events of a run into one picture: what each module was before the update, what
 * happened to its package, what it answers afterwards, and how the installer fared. The phase
 * decides what an event means. Scans before an update replace the picture, an update's rescan
 * fills in only the "after" answers, and later scans are ignored. Error texts arrive as separate
 * events, so flags remember whether a package is being unpacked and the texts are kept until a
 * result claims them.
 */
#include "app/run_facts.h"

#include "catalogue/catalogue.h"
#include "update/update_sequence.h"

namespace kav::app {

using catalogue::Catalogue;
using catalogue::ModuleRow;
using platform::LibraryState;
using platform::ModuleFinding;
using platform::RepairOutcome;

// Turns a finding into a version or, failing that, a reason. Recorded versions win over the
// library's own answer, 6 before 5: with installed6 empty and installed5 "5.2" the answer is
// "5.2", whatever state library6 is in.
RunFacts::Answer RunFacts::AnswerOf(const ModuleFinding& finding) const {
    if (!finding.installed6.empty()) return {finding.installed6, ""};
    if (!finding.installed5.empty()) return {finding.installed5, ""};
    switch (finding.library6) {
    case LibraryState::Answered: return {finding.answer6, ""};
    case LibraryState::NotLoadable: return {std::nullopt, "not a loadable library"};
    case LibraryState::NotProbed: return {std::nullopt, "not probed: the runtime set of its version is incomplete"};
    case LibraryState::QueryFailed: {
        // The key is the directory joined to the file name with no separator added, so it finds a
        // failure only if ProbeFailed was given the same full path.
        const auto failure = probeFailures_.find(installDir_.value_or("") + Catalogue::Module(finding.code).library6);
        return {std::nullopt, "query failed" + (failure == probeFailures_.end() ? "" : ": " + failure->second)};
    }
    case LibraryState::Absent: break;
    }
    return {std::nullopt, "not installed"};
}

// Null for a module that no scan has judged. The pointer goes stale when ScanStarted clears the
// map, so it should not be kept across a new scan.
const RunFacts::Module* RunFacts::ModuleOf(const std::string& code) const {
    const auto module = modules_.find(code);
    return module == modules_.end() ? nullptr : &module->second;
}

// Goes from payload to module code through the catalogue, then to the facts. Null therefore also
// means a module whose payload is known but which was not judged; callers must check.
RunFacts::Module* RunFacts::ModuleOfPayload(const std::string& payload) {
    for (const ModuleRow& row : Catalogue::Modules()) {
        if (Catalogue::Package(row.code).payload != payload) continue;
        const auto module = modules_.find(row.code);
        return module == modules_.end() ? nullptr : &module->second;
    }
    return nullptr;  // the set-up data, which is no module
}

void RunFacts::ScanStarted(const std::string& installDir) {
    // A scan outside an update (the first, or the window's scan of another
    // folder before it updates) is the picture the run starts from; after
    // an update, the update's own picture stays.
    if (phase_ != Phase::BeforeUpdate) return;
    // Set before the modules are judged, because ModuleJudged builds library paths from it.
    // Repairs, leftovers and box texts are not cleared here.
    installDir_ = installDir;
    modules_.clear();
    probeFailures_.clear();
    probesFailedInOrder_.clear();
}

// The ordered list belongs to the picture before the update, while the map also takes failures
// from the rescan, since AnswerOf looks there for its reason. A later failure of the same library
// replaces the earlier text.
void RunFacts::ProbeFailed(const std::string& library, const std::string& what) {
    if (phase_ == Phase::BeforeUpdate) probesFailedInOrder_.push_back(library);
    probeFailures_[library] = what;
}

// The same event has three meanings. Before an update it records the module; during one, once a
// package has been started, it sets "after"; otherwise it is dropped. A module scanned at "5.0"
// and rescanned at "6.1" keeps installed "5.0" and gets after "6.1".
void RunFacts::ModuleJudged(const ModuleFinding& finding) {
    const Answer answer = AnswerOf(finding);
    if (phase_ == Phase::Updated) return;
    if (phase_ == Phase::Updating && unpacked_) {
        // The update's rescan: what the machine has now.
        const auto module = modules_.find(finding.code);
        // A module absent from the first picture is not added by the rescan.
        if (module != modules_.end()) module->second.after = answer;
        return;
    }
    if (phase_ == Phase::Updating) return;  // an upgrade's scan before its packages: the first scan's picture stays
    Module& module = modules_[finding.code];
    // Starts from defaults, so a module judged again before the update keeps no bytes or
    // "modified" mark from the earlier scan.
    module = Module{};
    module.library = installDir_.value_or("") + Catalogue::Module(finding.code).library6;
    module.installed = answer;
    module.delivered = finding.delivered;
    module.shown = finding.shown;
    module.ticked = finding.ticked;
    module.library6 = finding.library6;
}

// May come twice for one module, before and after an update. Every field is overwritten, the
// delivered hash included, so a second reading must supply that hash again.
void RunFacts::ModuleBytesRead(const std::string& code, const std::string& sha256, std::uint64_t size,
                               const std::string& deliveredSha256) {
    const auto module = modules_.find(code);
    if (module == modules_.end()) return;
    module->second.bytesRead = true;
    module->second.sha256 = sha256;
    module->second.size = size;
    module->second.deliveredSha256 = deliveredSha256;
}

void RunFacts::ModuleNotAsDelivered(const std::string& code, const std::string& /*library*/,
                                    const std::string& /*sha256*/, bool ticked) {
    const auto module = modules_.find(code);
    if (module == modules_.end()) return;
    module->second.modified = true;
    // Can set the tick but not clear it, so a module the scan ticked stays ticked.
    if (ticked) module->second.ticked = true;
}

// Clearing unpacked_ makes ModuleJudged ignore scans until the first package starts. Clearing the
// stop reason keeps a second update in the same window from showing the first one's.
void RunFacts::UpdateStarted() {
    phase_ = Phase::Updating;
    unpacked_ = false;
    stoppedBecause_.clear();
}

// From here on scans change nothing, but ModuleBytesRead is still accepted, which the reading at
// the run's end relies on.
void RunFacts::UpdateEnded() { phase_ = Phase::Updated; }

void RunFacts::ModuleBehind(const std::string& code, const std::string& library, const std::string& answersNow,
                            const std::string& delivered) {
    const auto module = modules_.find(code);
    if (module == modules_.end()) return;
    // Set before the early return, so a module whose package failed is marked as behind too and
    // keeps its first reason.
    module->second.behindAfterRescan = true;
    // A package that failed already said why; the rescan only confirms it.
    if (module->second.package == Package::Failed || module->second.package == Package::NotScheduled) return;
    module->second.reason = "not at the delivered version after the update: " + library + " " + answersNow +
                            ", delivered \"" + delivered + "\"";
}

void RunFacts::RepairApplied(const std::string& repair, RepairOutcome outcome) { repairs_.emplace_back(repair, outcome); }

// Opens the span in which shown messages are blamed on this package. unpacked_ means that a
// package was attempted, not that it succeeded, and stays set for the rest of the update.
void RunFacts::UnpackStarted(const std::string& /*payload*/, const std::string& /*target*/) {
    unpacked_ = unpacking_ = true;
    unpackFailure_.clear();
}

void RunFacts::UnpackEnded(const std::string& payload, const std::string& /*destination*/, bool unpacked) {
    unpacking_ = false;
    // The last message shown while unpacking is the reason; without one, a general text stands in.
    const std::string why = unpackFailure_.empty() ? "its package failed" : unpackFailure_;
    if (payload == Catalogue::SetupData().payload) setupDataFailure_ = unpacked ? "" : why;
    Module* module = ModuleOfPayload(payload);
    if (!module) return;
    module->package = unpacked ? Package::Replaced : Package::Failed;
    module->reason = unpacked ? "" : why;
}

void RunFacts::LeftoverSettled(const platform::Leftover& leftover) { leftovers_.push_back(leftover); }

// Closes the span without a result: the package stays Staged until RestartReplacementSettled gives
// its verdict. A box shown after this no longer reaches unpackFailure_, which is why that method
// searches boxesByTitle_.
void RunFacts::UnpackStaged(const std::string& payload, const std::string& /*destination*/) {
    unpacking_ = false;
    if (Module* module = ModuleOfPayload(payload)) module->package = Package::Staged;
}

void RunFacts::RestartReplacementSettled(const std::string& payload, const std::string& destination, bool scheduled) {
    Module* module = ModuleOfPayload(payload);
    if (!module) return;
    module->package = scheduled ? Package::Scheduled : Package::NotScheduled;
    if (scheduled) return;
    // A failed scheduling says why in a box titled with the module's path.
    const auto box = boxesByTitle_.find(destination);
    module->reason = box != boxesByTitle_.end() ? box->second
                                                : "in use by a running program, and not replaced at the next restart";
}

void RunFacts::InstallerStarted(const std::string& /*program*/, const std::string& /*arguments*/,
                                unsigned long /*processId*/) {
    // Provisional: a later event that it ended or is still running replaces this state.
    installer_ = Installer::Started;
}

void RunFacts::InstallerFailedToStart(const std::string& program, const std::string& why) {
    installer_ = Installer::FailedToStart;
    installerProblem_ = "not started: " + program + ": " + why;
}

void RunFacts::InstallerEnded(const std::string& /*program*/, std::uint32_t exitCode) {
    installerExitCode_ = exitCode;
    // Success and a restart request return early and leave installerProblem_ alone; only a failed
    // verdict goes on to write one.
    switch (update::VerdictOfInstallerExit(exitCode)) {
    case update::InstallerVerdict::Succeeded: installer_ = Installer::Succeeded; return;
    case update::InstallerVerdict::RestartRequired: installer_ = Installer::AskedForRestart; return;
    case update::InstallerVerdict::Failed: break;
    }
    installer_ = Installer::Failed;
    installerProblem_ =
        "ended with exit code " + update::InstallerExitCodeText(exitCode) + ": the installation did not succeed";
}

void RunFacts::InstallerStillRunning(const std::string& /*program*/, unsigned long processId, unsigned seconds) {
    installer_ = Installer::StillRunning;
    installerProblem_ = "still running after " + std::to_string(seconds) + " seconds (process " +
                        std::to_string(processId) + "); left running";
}

void RunFacts::InstallerMissing(const std::string& program) {
    installer_ = Installer::Missing;
    installerProblem_ = "missing: " + program;
}

void RunFacts::InstallerSkipped() { installer_ = Installer::NotAskedFor; }

void RunFacts::NotFromPublisher(const std::string& why) {
    notFromPublisher_ = true;
    // After the first package, only the installer is left to refuse.
    if (unpacked_) installer_ = Installer::Refused;
    // Replaces any reason already noted, unlike ErrorShown, which fills in an empty one.
    stoppedBecause_ = "not from the publisher: " + why;
}

void RunFacts::InstallerInUse(const std::string& message) {
    installerInUse_ = true;
    stoppedBecause_ = message;
}

// Keeps the latest text for each title, for RestartReplacementSettled to look up by the module's
// path.
void RunFacts::MessageShown(const std::string& text, const std::string& title) {
    if (unpacking_) unpackFailure_ = text + " (" + title + ")";
    boxesByTitle_[title] = text;
}

// For a package the last error counts, for the whole update the first: errors "A" then "B" while
// unpacking leave "B" as the package's reason and "A" as what stopped the update, if none was
// noted before.
void RunFacts::ErrorShown(const std::string& message) {
    if (unpacking_) unpackFailure_ = message;
    if (phase_ == Phase::Updating && stoppedBecause_.empty()) stoppedBecause_ = message;
}

}  // namespace kav::app
