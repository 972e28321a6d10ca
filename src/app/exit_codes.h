// The process's exit codes, which deployment tools act on. The window
// always ends with Success; the other codes come from the command line and
// the silent run.
#pragma once

#include <string>
#include <vector>

namespace kav::app {

enum class ExitCode : int {
    Success = 0,               // updated: every package unpacked, installer started unless /noinstaller
    NothingToDo = 1,           // every module current, this release's installer handed over; nothing was changed
    PackagesFailed = 2,        // failed packages, a module still behind after the rescan, or no installer, or
                               // one that did not start, failed or still runs at its deadline
    InstallationNotFound = 3,  // no usable installation directory, or not a version 6, 5 or 4 installation
    NetworkRefused = 4,        // started from a network path without a drive letter; nothing was done
    BadSwitches = 5,           // the command line is not understood; nothing was done
    StoppedByError = 6,        // an error ended the update run (e.g. a refused registry write)
    // Some module libraries could not be loaded or queried: whether they are
    // at the delivered version is unknown, so the run cannot say "done"
    // (any other module behind was updated, or nothing was changed).
    ModulesNotQueried = 7,
    // A build with the publisher's keys found a payload set or installer
    // that the publisher did not sign: nothing was installed or started.
    NotFromPublisher = 8,
    // A build with the publisher's keys found the installer open in another
    // program (a scanner, often, for a moment), so it could not be held
    // unchanged until it starts: nothing was installed or started, and the
    // set is not called foreign. Worth another try.
    InstallerInUse = 9,
    // Another updater runs on this machine; nothing was done. Windows
    // Installer's "another installation is in progress", which deployment
    // tools know to retry on.
    AnotherUpdateRunning = 1618,
    // Updated, but modules that running programs hold are replaced only at
    // the next restart of Windows, or the installer ended asking for one
    // (3010, 1641): Windows Installer's "restart required",
    // which deployment tools count as success and act on.
    RestartRequired = 3010,

    // /check's own names for 0 and 1.
    CheckCurrent = 0,      // every module found answers its delivered version, every library was queried
    CheckUpdateWould = 1,  // an update would replace modules or hand over to the installer
};

struct ExitCodeRow {
    ExitCode code;
    const char* meaning;
};

// How the program was asked to run: its codes mean different things.
enum class RunMode { Window, Silent, Check };

// Every code of an update run (window or silent) with its meaning in a few
// words, in numeric order.
const std::vector<ExitCodeRow>& ExitCodes();
// The codes of /check, which changes nothing: 0 when nothing is left to do,
// 1 when an update would change something, so that a deployment tool's
// detection reads "installed" from 0; the codes of a run that stops before
// its scan is done mean what they mean for a silent run.
const std::vector<ExitCodeRow>& CheckExitCodes();
std::string ExitCodeMeaning(ExitCode code, RunMode mode = RunMode::Silent);

}  // namespace kav::app
