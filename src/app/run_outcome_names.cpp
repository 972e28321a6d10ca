// The report's words for the outcome's states: names a dashboard groups
// and counts by, so each is a closed set that the schema lists.
#include "app/run_outcome.h"

namespace kav::app {

// Takes the whole outcome because Behind alone does not settle the word: attempted and reason
// split it three ways. Absent leaves the switch for the final return, and with no default case a
// compiler can warn when a new state has no word.
const char* ReportOutcomeName(const ModuleOutcome& module) {
    switch (module.state) {
    case ModuleState::Current: return "current";
    case ModuleState::Newer: return "newer";
    case ModuleState::Replaced: return "replaced";
    case ModuleState::Scheduled: return "scheduled";
    case ModuleState::Behind:
        // The order matters: a module with attempted set reads "failed" whatever its reason, and
        // only an untried one with UpdateStopped reads "notReached".
        if (module.attempted) return "failed";
        return module.reason == ModuleReason::UpdateStopped ? "notReached" : "behind";
    case ModuleState::Modified: return "modified";
    case ModuleState::NotLoadable: return "notLoadable";
    case ModuleState::NotQueried: return "queryFailed";
    case ModuleState::Absent: break;
    }
    return "notFound";
}

// None leaves the switch and gives nullptr, which a caller must turn into null before it builds a
// JSON value.
const char* ReportReasonCode(ModuleReason reason) {
    switch (reason) {
    case ModuleReason::PackageFailed: return "packageFailed";
    case ModuleReason::RestartNotScheduled: return "restartNotScheduled";
    case ModuleReason::StagedNotScheduled: return "stagedNotScheduled";
    case ModuleReason::BehindAfterUpdate: return "behindAfterUpdate";
    case ModuleReason::UpdateStopped: return "updateStopped";
    case ModuleReason::NotLoadable: return "notLoadable";
    case ModuleReason::QueryFailed: return "queryFailed";
    case ModuleReason::AnswersAnotherModule: return "answersAnotherModule";
    case ModuleReason::NotAsDelivered: return "notAsDelivered";
    case ModuleReason::NewerThanDelivered: return "newerThanDelivered";
    case ModuleReason::None: break;
    }
    return nullptr;
}

// NetworkRefused is written "networkPath", so the codes cannot be derived from the enumerators'
// names.
const char* ReportStopCode(RunStop stop) {
    switch (stop) {
    case RunStop::NetworkRefused: return "networkPath";
    case RunStop::InstallationNotFound: return "installationNotFound";
    case RunStop::StoppedByError: return "stoppedByError";
    case RunStop::NotFromPublisher: return "notFromPublisher";
    case RunStop::InstallerInUse: return "installerInUse";
    case RunStop::BadLine: return "badLine";
    case RunStop::AnotherUpdateRunning: return "anotherUpdateRunning";
    case RunStop::None: break;
    }
    return nullptr;
}

const char* ReportInstallerErrorCode(InstallerState installer) {
    switch (installer) {
    case InstallerState::Failed: return "installerFailed";
    case InstallerState::StillRunning: return "installerStillRunning";
    case InstallerState::FailedToStart: return "installerNotStarted";
    case InstallerState::Missing: return "installerMissing";
    case InstallerState::Refused: return "installerNotFromPublisher";
    // Covers the states that are no error, among them AskedForRestart although its exit code is
    // not 0. A state added later lands here too, so a new error state needs its own case.
    default: return nullptr;
    }
}

}  // namespace kav::app
