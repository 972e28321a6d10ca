/*
 * Turns the facts of a run into one RunOutcome and derives from it what the run reports.
 * DecideOutcome gives each judged module a single state through OfModule and OfTicked, and the
 * installer one through OfInstaller. The exit code, the record change, the closing lines and the
 * notice are then read from that outcome alone; the first three share ReleaseHolds, so they cannot
 * disagree on whether the release is in place. StopOfTheUpdate works on the facts instead and
 * yields a RunStop, the kind of value DecideOutcome takes. DecideOutcome leaves recordFailure
 * unset, so it has to be filled in before ExitCodeOf is asked.
 */
#include "app/run_outcome.h"

#include <algorithm>

#include "app/run_facts.h"
#include "catalogue/catalogue.h"
#include "catalogue/module_version.h"

namespace kav::app {

using catalogue::Catalogue;
using catalogue::ModuleRow;
using platform::LibraryState;
using Package = RunFacts::Package;

namespace {

// Absent is not unknown: a module that is not there does not keep the release from holding.
bool Unknown(ModuleState state) { return state == ModuleState::NotLoadable || state == ModuleState::NotQueried; }

// The separator goes before each code but the first, so "GRT" and "ABC" give "GRT, ABC" and an
// empty list gives an empty text.
std::string Listed(const std::vector<std::string>& codes) {
    std::string text;
    for (const std::string& code : codes) text += (text.empty() ? "" : ", ") + code;
    return text;
}

// A module the update ticked: what its package and the rescan came to.
ModuleOutcome OfTicked(const RunFacts& facts, const RunFacts::Module& m, ModuleOutcome outcome) {
    // Set for the common failure first; the cases below correct it where the package came to
    // something else. A case that breaks ends as Behind at the bottom, while one that returns has
    // settled its own state.
    outcome.attempted = true;
    outcome.reason = ModuleReason::PackageFailed;
    switch (m.package) {
    case Package::Replaced:
        // Replaced because its bytes were not the delivered library's: done
        // only when they now are.
        if (m.modified && !m.behindAfterRescan && m.sha256 != m.deliveredSha256) {
            // Setting `why` here keeps the general text at the bottom from replacing it. An
            // unreadable file has an empty hash, which differs from a known delivered one and so
            // counts as not delivered, with "unknown" in the text.
            outcome.why = "not the delivered library after the update: SHA-256 " +
                          (m.sha256.empty() ? std::string("unknown") : m.sha256);
            outcome.reason = ModuleReason::NotAsDelivered;
            break;
        }
        if (!m.behindAfterRescan) {
            outcome.state = ModuleState::Replaced;
            outcome.reason = ModuleReason::None;
            return outcome;
        }
        // The package went in, yet the rescan still found the module behind; `why` is left empty
        // so that the rescan's own reason is used below.
        outcome.reason = ModuleReason::BehindAfterUpdate;
        break;
    // Not Behind, although the new library is not in place yet: ReleaseHolds accepts this state,
    // and RestartPending looks for it to ask for the restart.
    case Package::Scheduled:
        outcome.state = ModuleState::Scheduled;
        outcome.reason = ModuleReason::None;
        return outcome;
    // Keeps the PackageFailed reason set at the top.
    case Package::Failed: break;
    case Package::NotScheduled: outcome.reason = ModuleReason::RestartNotScheduled; break;
    case Package::Staged:
        outcome.why = "staged for the restart, but not scheduled";
        outcome.reason = ModuleReason::StagedNotScheduled;
        break;
    case Package::NotReached:
        // Nothing was tried on this module, so the values set at the top are taken back.
        outcome.attempted = false;
        outcome.reason = ModuleReason::None;
        // Before any update it is simply behind; an update that ran says
        // why it never came to it.
        if (facts.UpdateRan()) {
            outcome.why = facts.StoppedBecause().empty() ? "the update did not reach it"
                                                         : "the update stopped before it: " + facts.StoppedBecause();
            outcome.reason = ModuleReason::UpdateStopped;
        }
        // Returns instead of breaking, so that a package never started is not described as "its
        // package failed". After a check, `why` stays empty and the closing line is just the code
        // and "not at the delivered version".
        outcome.state = ModuleState::Behind;
        return outcome;
    }
    outcome.state = ModuleState::Behind;
    // The reason gathered during the run is used only when no case above gave a more exact one.
    if (outcome.why.empty()) outcome.why = m.reason.empty() ? "its package failed" : m.reason;
    return outcome;
}

ModuleOutcome OfModule(const RunFacts& facts, const std::string& code, const RunFacts::Module& m) {
    // Absent is the state that remains when none of the branches below applies.
    ModuleOutcome outcome{code, ModuleState::Absent, "", false, ModuleReason::None};
    // Asked first: once a module is ticked, the fate of its package decides, even if it was also
    // found modified or would otherwise be judged by its version.
    if (m.ticked) return OfTicked(facts, m, outcome);
    if (m.shown && m.modified) {
        outcome.state = ModuleState::Modified;
        outcome.why = "answers the delivered version but is not the delivered library: SHA-256 " + m.sha256 +
                      ", delivered " + m.deliveredSha256;
        outcome.reason = ModuleReason::NotAsDelivered;
        return outcome;
    }
    // Found and not ticked means Current, unless the comparison says Newer. Any other result of
    // the comparison leaves Current standing, including one for a missing version text, which is
    // passed as an empty string.
    if (m.shown) {
        outcome.state = ModuleState::Current;
        const std::string installed = m.installed.text.value_or("");
        if (catalogue::CompareModuleVersions(installed, m.delivered) == catalogue::VersionOrder::Newer) {
            outcome.state = ModuleState::Newer;
            outcome.reason = ModuleReason::NewerThanDelivered;
            // Both texts are parsed again to print them in one form. The dereferences rely on
            // Newer being returned only for two texts that parse.
            outcome.why = "installed " + catalogue::ParseModuleVersion(installed)->Text() + " is newer than the delivered " +
                          catalogue::ParseModuleVersion(m.delivered)->Text();
        }
        return outcome;
    }
    // Reached only by modules neither ticked nor shown. What became of the version 6 library tells
    // a module that could not be asked from one that is not there.
    switch (m.library6) {
    case LibraryState::NotLoadable:
        outcome.state = ModuleState::NotLoadable;
        outcome.why = m.installed.error;
        outcome.reason = ModuleReason::NotLoadable;
        break;
    case LibraryState::QueryFailed:
        outcome.state = ModuleState::NotQueried;
        outcome.why = m.installed.error;
        outcome.reason = ModuleReason::QueryFailed;
        break;
    case LibraryState::Answered:
        // A library under the module's name that answers for another: what
        // the module's own library would say is unknown.
        outcome.state = ModuleState::NotQueried;
        outcome.why = "answers \"" + m.installed.text.value_or("") + "\", not this module";
        outcome.reason = ModuleReason::AnswersAnotherModule;
        break;
    case LibraryState::NotProbed:
    case LibraryState::Absent: break;
    }
    return outcome;
}

// A fate recorded in this run wins over both flags. They count only while the fate is NotReached
// and no update ran: then an earlier hand-over comes first, even if the installer was not asked
// for this time.
InstallerState OfInstaller(const RunFacts& facts, bool installerAskedFor, bool handedOverEarlier) {
    switch (facts.InstallerFate()) {
    case RunFacts::Installer::Started: return InstallerState::Started;
    case RunFacts::Installer::Succeeded: return InstallerState::Succeeded;
    case RunFacts::Installer::AskedForRestart: return InstallerState::AskedForRestart;
    case RunFacts::Installer::Failed: return InstallerState::Failed;
    case RunFacts::Installer::StillRunning: return InstallerState::StillRunning;
    case RunFacts::Installer::FailedToStart: return InstallerState::FailedToStart;
    case RunFacts::Installer::NotAskedFor: return InstallerState::NotAskedFor;
    case RunFacts::Installer::Missing: return InstallerState::Missing;
    case RunFacts::Installer::Refused: return InstallerState::Refused;
    case RunFacts::Installer::NotReached: break;
    }
    // An update that ran without coming to its installer reports NotReached; an earlier hand-over
    // must not hide that.
    if (facts.UpdateRan()) return InstallerState::NotReached;
    if (handedOverEarlier) return InstallerState::HandedOverEarlier;
    return installerAskedFor ? InstallerState::NotReached : InstallerState::NotAskedFor;
}


std::string OrNewer(const RunOutcome& o) { return o.CodesIn(ModuleState::Newer).empty() ? "" : " or newer"; }

// What the run as a whole came to, in a sentence.
std::string Summary(const RunOutcome& o) {
    // A stopped run and the window get no sentence; ClosingLines then adds no summary line.
    if (o.stop != RunStop::None || o.mode == RunMode::Window) return "";
    std::vector<std::string> behind = o.CodesIn(ModuleState::Behind);
    // Modified modules are listed after the behind ones, since an update would replace both.
    for (const std::string& code : o.CodesIn(ModuleState::Modified)) behind.push_back(code);
    if (o.mode == RunMode::Check) {
        if (!behind.empty()) return "an update would replace: " + Listed(behind) + "; nothing was changed";
        // Comes after `behind` but before any claim of being current: one module that could not be
        // queried is enough to rule that claim out.
        if (o.AnyUnknown()) return "nothing would be ticked, but not every module could be queried: nothing was changed";
        if (!o.InstallerHandedOver() && o.installer != InstallerState::NotAskedFor)
            return "every module found is at the delivered version, but this release's installer was not handed over "
                   "on this installation: an update would hand over to it; nothing was changed";
        return "current: every module found is at the delivered version" + OrNewer(o) + "; nothing was changed";
    }
    if (o.updateRan)
        return std::string("this release is ") + (o.ReleaseHolds() ? "" : "not ") + "what the installation has";
    if (o.AnyUnknown()) return "nothing ticked, but not every module could be queried: nothing was changed";
    return "nothing to do: every module found is at the delivered version" + OrNewer(o);
}

}  // namespace

// Speaks of this run only: the installer asked for a restart, or at least one module waits for it.
// RecordsRestartPending looks at the waitingForRestart list instead.
bool RunOutcome::RestartPending() const {
    return installer == InstallerState::AskedForRestart ||
           std::any_of(modules.begin(), modules.end(),
                       [](const ModuleOutcome& m) { return m.state == ModuleState::Scheduled; });
}

bool RunOutcome::RecordsRestartPending() const { return !waitingForRestart.empty(); }

bool RunOutcome::InstallerHandedOver() const {
    // A start is enough, since an installer that is not waited for has no result to show. One that
    // was waited for and failed, or was still running at the end of the wait, does not count.
    switch (installer) {
    case InstallerState::HandedOverEarlier:
    case InstallerState::Started:
    case InstallerState::Succeeded:
    case InstallerState::AskedForRestart: return true;
    default: return false;
    }
}

// One stop, unknown, behind or modified module, or set-up data problem is enough for false.
// Absent, Newer and Scheduled modules do not stand in the way. The installer must have been handed
// over, now or earlier, unless it was not asked for.
bool RunOutcome::ReleaseHolds() const {
    if (stop != RunStop::None) return false;
    if (AnyUnknown() || !CodesIn(ModuleState::Behind).empty() || !CodesIn(ModuleState::Modified).empty() ||
        !setupDataProblem.empty())
        return false;
    return InstallerHandedOver() || installer == InstallerState::NotAskedFor;
}

bool RunOutcome::AnyUnknown() const {
    return std::any_of(modules.begin(), modules.end(), [](const ModuleOutcome& m) { return Unknown(m.state); });
}

// Keeps the order of `modules`, which DecideOutcome fills in catalogue order; an empty result
// means that no module is in that state.
std::vector<std::string> RunOutcome::CodesIn(ModuleState state) const {
    std::vector<std::string> codes;
    for (const ModuleOutcome& m : modules)
        if (m.state == state) codes.push_back(m.code);
    return codes;
}

RunOutcome DecideOutcome(const RunFacts& facts, RunMode mode, RunStop stop, bool installerAskedFor,
                         bool handedOverEarlier) {
    RunOutcome outcome;
    outcome.mode = mode;
    outcome.stop = stop;
    outcome.stopWhy = facts.StoppedBecause();
    outcome.updateRan = facts.UpdateRan();
    // Catalogue order, not the order of the scan, fixes the order of all later lists. A module no
    // scan judged gives a null pointer and is left out altogether, not entered as Absent.
    for (const ModuleRow& row : Catalogue::Modules())
        if (const RunFacts::Module* m = facts.ModuleOf(row.code)) outcome.modules.push_back(OfModule(facts, row.code, *m));
    outcome.setupDataProblem = facts.SetupDataFailure();
    outcome.installer = OfInstaller(facts, installerAskedFor, handedOverEarlier);
    outcome.installerExitCode = facts.InstallerExitCode();
    outcome.installerProblem = facts.InstallerProblem();
    return outcome;
}

ExitCode ExitCodeOf(const RunOutcome& o) {
    // A stop outranks whatever the modules came to, so their states matter only from None on.
    switch (o.stop) {
    case RunStop::NetworkRefused: return ExitCode::NetworkRefused;
    case RunStop::InstallationNotFound: return ExitCode::InstallationNotFound;
    case RunStop::StoppedByError: return ExitCode::StoppedByError;
    case RunStop::NotFromPublisher: return ExitCode::NotFromPublisher;
    case RunStop::InstallerInUse: return ExitCode::InstallerInUse;
    case RunStop::BadLine: return ExitCode::BadSwitches;
    case RunStop::AnotherUpdateRunning: return ExitCode::AnotherUpdateRunning;
    case RunStop::None: break;
    }
    const bool behind = !o.CodesIn(ModuleState::Behind).empty() || !o.CodesIn(ModuleState::Modified).empty();
    const bool unknown = o.AnyUnknown();
    if (o.mode == RunMode::Check) {
        // Behind wins over unknown: with one module behind and another not loadable, a check
        // answers UpdateNeeded.
        if (behind) return ExitCode::UpdateNeeded;
        if (unknown) return ExitCode::ModulesNotQueried;
        // Every module current, but this release's installer was never
        // handed over here: an update of the same line would still do that.
        return o.InstallerHandedOver() || o.installer == InstallerState::NotAskedFor ? ExitCode::Success
                                                                                      : ExitCode::UpdateNeeded;
    }
    // Has its own code, so it is taken out before the installer failures that share
    // PackagesFailed.
    if (o.installer == InstallerState::Refused) return ExitCode::NotFromPublisher;
    switch (o.installer) {
    case InstallerState::Missing:
    case InstallerState::FailedToStart:
    case InstallerState::Failed:
    case InstallerState::StillRunning: return ExitCode::PackagesFailed;
    default: break;
    }
    // The same order as in a check: a known failure is reported before modules that could not be
    // queried.
    if (behind || !o.setupDataProblem.empty()) return ExitCode::PackagesFailed;
    if (unknown) return ExitCode::ModulesNotQueried;
    // What is left: every module delivered or waiting for the restart. A
    // success code is a promise that the record says so.
    if (!o.ReleaseHolds()) return ExitCode::PackagesFailed;
    // Asked last, so a record that could not be written changes the code only of a run that would
    // otherwise have succeeded.
    if (!o.recordFailure.empty()) return ExitCode::StoppedByError;
    // Nothing to do is a success like an update: the report tells them apart.
    return o.RestartPending() ? ExitCode::RestartRequired : ExitCode::Success;
}

RecordChange RecordChangeOf(const RunOutcome& o) {
    // A check changes nothing, so it leaves the record alone even when it finds modules behind.
    if (o.mode == RunMode::Check) return RecordChange::None;
    // Stopped before the scan could judge anything: nothing is known, and a
    // run that could not even find its installation creates no key.
    if (o.stop == RunStop::NetworkRefused || o.stop == RunStop::InstallationNotFound || o.stop == RunStop::BadLine ||
        o.stop == RunStop::AnotherUpdateRunning)
        return RecordChange::None;
    // The window's scans alone are a person looking, not a run to record.
    if (o.mode == RunMode::Window && !o.updateRan) return RecordChange::None;
    // An update stopped half-way also ends here: ReleaseHolds is false for every stop, so the
    // release is removed from the record and not left standing for a set that may be mixed.
    return o.ReleaseHolds() ? RecordChange::Write : RecordChange::RemoveRelease;
}

std::vector<std::string> ClosingLines(const RunOutcome& o) {
    std::vector<std::string> lines;
    // "GRT: not at the delivered version: <why>"; a newer module's why comes
    // first: "GRT: installed 6.9.0.0 is newer than the delivered 6.8.0.1: left as it is".
    static const struct {
        // The order of the entries is the order of the groups in the output. Current, Replaced,
        // Scheduled and Absent modules have no entry and so get no line.
        ModuleState state;
        const char* words;
        bool whyFirst;
    } kGroups[] = {
        {ModuleState::Behind, "not at the delivered version", false},
        {ModuleState::Modified, "not the delivered library", false},
        {ModuleState::NotLoadable, "not loadable, so not known to be at the delivered version", false},
        {ModuleState::NotQueried, "not queried, so not known to be at the delivered version", false},
        {ModuleState::Newer, "left as it is", true},
    };
    // The other stops come before the modules could be judged, so no line is given for them. The
    // set-up data and installer lines further down do not depend on this.
    const bool judged = o.stop == RunStop::None || o.stop == RunStop::StoppedByError ||
                        o.stop == RunStop::NotFromPublisher || o.stop == RunStop::InstallerInUse;
    // State outside, module inside: all the behind modules come first, then all the modified ones,
    // each group in catalogue order.
    for (const auto& group : kGroups)
        for (const ModuleOutcome& m : o.modules) {
            if (!judged || m.state != group.state) continue;
            // Carries its own ": " because it is used only in front of the words; an empty `why`
            // leaves no stray colon.
            const std::string why = m.why.empty() ? "" : m.why + ": ";
            lines.push_back(m.code + ": " + (group.whyFirst ? why + group.words
                                                             : group.words + (m.why.empty() ? "" : ": " + m.why)));
        }
    if (!o.setupDataProblem.empty()) lines.push_back("installer's set-up data not unpacked: " + o.setupDataProblem);
    if (!o.installerProblem.empty()) lines.push_back("installer: " + o.installerProblem);
    const std::string summary = Summary(o);
    if (!summary.empty()) lines.push_back(summary);
    return lines;
}

RunStop StopOfTheUpdate(const RunFacts& facts) {
    if (!facts.UpdateRan()) return RunStop::None;
    // Checked before the publisher refusal and before the end of the update, so a run stopped by
    // an installer in use keeps that cause even if its end was also recorded.
    if (facts.StoppedByInstallerInUse()) return RunStop::InstallerInUse;
    // Refused before the first change; an installer refused at its start is
    // the installer's fate, not the set's.
    if (facts.RefusedAsNotFromPublisher() && facts.InstallerFate() != RunFacts::Installer::Refused)
        return RunStop::NotFromPublisher;
    // Also reached when the installer was refused at its start: the stop is then None if the
    // update finished, and ExitCodeOf gets NotFromPublisher from the installer's state.
    return facts.UpdateFinished() ? RunStop::None : RunStop::StoppedByError;
}

std::string WhatIsLeftNotice(const RunOutcome& o) {
    std::string text;
    const std::vector<std::string> behind = o.CodesIn(ModuleState::Behind);
    if (!behind.empty()) text = "Not at the delivered version: " + Listed(behind) + ".";
    // Both unknown states share one sentence, with the codes that could not be loaded first.
    std::vector<std::string> unknown = o.CodesIn(ModuleState::NotLoadable);
    for (const std::string& code : o.CodesIn(ModuleState::NotQueried)) unknown.push_back(code);
    if (!unknown.empty()) text += (text.empty() ? "" : " ") + std::string("Not known: ") + Listed(unknown) + ".";
    // Each part puts a space before itself only when text is already there, so any of the three
    // can be missing. With nothing left to tell, the result is empty.
    if (o.RestartPending()) text += (text.empty() ? "" : " ") + std::string(kRestartNotice);
    return text;
}

}  // namespace kav::app
