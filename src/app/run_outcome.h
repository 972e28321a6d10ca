// What a run came to, decided once at its end from what the machine has:
// every reader of the result (the exit code, the record that deployment
// tools detect, the report, the log's closing lines, the window's status
// bar) is a function of this one value, never of another reader's answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/exit_codes.h"

namespace kav::app {

class RunFacts;

// One module of the catalogue at the run's end.
enum class ModuleState {
    Current,      // answered its delivered version before the run, and was left alone
    Newer,        // answered a version newer than the delivered one, and was left alone: current for the release
    Replaced,     // replaced by this run, and the rescan found it at its delivered version
    Scheduled,    // its replacement waits for the next restart of Windows
    Behind,       // not at its delivered version: never reached, failed, or still behind after the rescan
    Modified,     // /verify: answers its delivered version, but is not the delivered library
    NotLoadable,  // a file that does not load as a library: whether it is current is unknown
    NotQueried,   // it hung, faulted or ended its host when asked: whether it is current is unknown
    Absent,       // not installed in a generation the update may replace
};

// Why a module is not delivered, as a closed set a dashboard counts by; the
// report names each beside its sentence.
enum class ModuleReason {
    None,
    PackageFailed,         // its package could not be unpacked or put in place
    RestartNotScheduled,   // in use, and its replacement at the restart could not be scheduled
    StagedNotScheduled,    // staged for the restart, but the switch never settled
    BehindAfterUpdate,     // replaced, yet the rescan finds it behind
    UpdateStopped,         // the update stopped before it
    NotLoadable,
    QueryFailed,
    AnswersAnotherModule,  // the library under its name answers for another module
    NotAsDelivered,        // /verify: its bytes are not the delivered library's
    NewerThanDelivered,    // answers a newer version than the delivered one: left as it is
};

struct ModuleOutcome {
    std::string code;
    ModuleState state = ModuleState::Absent;
    std::string why;  // what it answers now, or why it answers nothing; empty when it is delivered
    bool attempted = false;  // behind although the update tried it (its package failed, or the rescan says so)
    ModuleReason reason = ModuleReason::None;  // None exactly when `why` is empty
};

// What became of the hand-over to the installer.
enum class InstallerState {
    NotReached,         // no update ran, or it stopped before the hand-over
    NotAskedFor,        // /noinstaller: the administrator runs it
    HandedOverEarlier,  // an earlier run of this release handed over on this installation
    Started,            // started, not waited for (the window; a wait of 0)
    Succeeded,          // ended with 0
    AskedForRestart,    // ended with 3010 or 1641
    Failed,             // ended with another code
    StillRunning,       // still running when the wait ran out; left running
    FailedToStart,      // the system refused to start it
    Missing,            // not beside the updater
    Refused,            // not started: not from the publisher
};

// Why a run stopped before it could come to an outcome of its modules.
enum class RunStop {
    None,
    NetworkRefused,        // started from a network path
    InstallationNotFound,  // no directory, or not a recognised installation
    StoppedByError,        // an error ended the update half-way
    NotFromPublisher,      // the set was refused before the first change
    InstallerInUse,        // the installer could not be held before the first change
    // Before any scan: the line was refused, or another updater holds the
    // machine. The run did nothing, and says so in its report all the same.
    BadLine,
    AnotherUpdateRunning,
};

struct RunOutcome {
    RunMode mode = RunMode::Silent;
    RunStop stop = RunStop::None;
    std::string stopWhy;  // the stop in the log's words; empty when the exit code's meaning says it all
    bool updateRan = false;
    std::vector<ModuleOutcome> modules;  // in the catalogue's order, every module judged
    std::string setupDataProblem;  // why the installer's set-up data was not unpacked
    InstallerState installer = InstallerState::NotReached;
    std::optional<std::uint32_t> installerExitCode;  // when it ended within the wait
    std::string installerProblem;        // the system's error, or the code it ended with, in words
    // Set after the record was to be written and could not be: a success
    // code would then promise what the machine does not have.
    std::string recordFailure;
    // Read from the system as the record is written: modules whose
    // replacement by a run of ours (this one or an earlier one) still waits
    // for the next restart of Windows.
    std::vector<std::string> waitingForRestart;

    // This run scheduled a replacement for the restart, or its installer asked for one.
    bool RestartPending() const;
    // What the record's RestartPending says: a replacement of ours waits for
    // the restart. A run after the restart finds no pair of ours and so
    // clears it; an installer's wish for a restart is no pair of ours, and
    // nothing would tell when it has been met (the exit code and the report
    // carry it).
    bool RecordsRestartPending() const;
    // Every module library answers its delivered version or waits for the
    // restart, none is unknown, and the installer was handed over (or left
    // to the administrator): what the record's Release says.
    bool ReleaseHolds() const;
    bool InstallerHandedOver() const;
    // A module library could not be loaded or queried: whether it is current is unknown.
    bool AnyUnknown() const;
    std::vector<std::string> CodesIn(ModuleState state) const;
};

// The run's facts as heard, plus what only the front end knows: how it ran,
// why it stopped, and whether an earlier run of this release already handed
// over to the installer on this installation.
RunOutcome DecideOutcome(const RunFacts& facts, RunMode mode, RunStop stop, bool installerAskedFor,
                         bool handedOverEarlier);

// The readers. Each is a table over the outcome, here and nowhere else.
ExitCode ExitCodeOf(const RunOutcome& outcome);

enum class RecordChange {
    None,           // the run changes no record: /check, a run that stopped before or at its scan
    Write,          // Release holds
    RemoveRelease,  // it does not: the record no longer says "done"
};
RecordChange RecordChangeOf(const RunOutcome& outcome);

// The log's closing lines before the exit code's: what is not delivered,
// and the installer's fate, one line each; none when all is well.
std::vector<std::string> ClosingLines(const RunOutcome& outcome);

// Why an update run that has begun stopped before its end, as its facts
// tell: an error, the set refused, the installer held elsewhere; None when it
// ran to its end or never began.
RunStop StopOfTheUpdate(const RunFacts& facts);

inline constexpr char kRestartNotice[] = "Restart Windows to finish the update.";

// The window's status bar after an update: what is left to do; empty when
// nothing is.
std::string WhatIsLeftNotice(const RunOutcome& outcome);

// The report's word for a module's state ("replaced", "scheduled", …).
const char* ReportOutcomeName(const ModuleOutcome& module);
// The report's codes beside its sentences ("packageFailed", …); nullptr
// where there is no sentence to stand beside.
const char* ReportReasonCode(ModuleReason reason);
const char* ReportStopCode(RunStop stop);
const char* ReportInstallerErrorCode(InstallerState installer);

}  // namespace kav::app
