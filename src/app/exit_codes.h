// The process's exit codes, which deployment tools act on: one table for
// the window, /silent and /check, so that a number means one thing
// wherever it is read. Where Windows has a message for the number (a
// console prints it), the message agrees with the meaning; Windows
// Installer's numbers are used where their meaning matches, since
// deployment engines already know how to act on them.
#pragma once

#include <string>
#include <vector>

namespace kav::app {

enum class ExitCode : int {
    // Updated, or nothing to do (the report and the log tell which); for
    // /check: current. The window always ends with it (or with 1618).
    Success = 0,
    // /check only: an update would replace modules or hand over to the
    // installer. 1 because a detection script that ends with 1 asks its
    // engine to run the remediation, and a wrapper that fails with 1 then
    // errs on the side of updating.
    UpdateNeeded = 1,
    // A build with the publisher's keys found the installer open in another
    // program (a scanner, often, for a moment), so it could not be held
    // unchanged until it starts: nothing was installed or started, and the
    // set is not called foreign. Worth another try (ERROR_SHARING_VIOLATION).
    InstallerInUse = 32,
    // A build with the publisher's keys found a payload set or installer
    // that the publisher did not sign: nothing was installed or started
    // (ERROR_INVALID_IMAGE_HASH).
    NotFromPublisher = 577,
    // Failed packages, a module still behind after the rescan, or no
    // installer, or one that did not start, failed or still runs at its
    // deadline (ERROR_INSTALL_FAILURE).
    PackagesFailed = 1603,
    // No usable installation directory, or not a version 6, 5 or 4
    // installation (ERROR_UNKNOWN_PRODUCT).
    InstallationNotFound = 1605,
    // Some module libraries could not be loaded or queried: whether they are
    // at the delivered version is unknown, so the run cannot say "done"
    // (ERROR_BAD_CONFIGURATION: the product's data is damaged).
    ModulesNotQueried = 1610,
    // Another updater runs on this machine; nothing was done
    // (ERROR_INSTALL_ALREADY_RUNNING, which deployment tools retry on).
    AnotherUpdateRunning = 1618,
    // Started from a network path without a drive letter; nothing was done
    // (ERROR_INSTALL_PACKAGE_OPEN_FAILED).
    NetworkRefused = 1619,
    // An error ended the update run, e.g. a refused registry write
    // (ERROR_FUNCTION_FAILED).
    StoppedByError = 1627,
    // The command line is not understood; nothing was done
    // (ERROR_INVALID_COMMAND_LINE).
    BadSwitches = 1639,
    // Updated, but modules that running programs hold are replaced only at
    // the next restart of Windows, or the installer ended asking for one
    // (3010, 1641): ERROR_SUCCESS_REBOOT_REQUIRED, which deployment tools
    // count as success and act on.
    RestartRequired = 3010,
};

// What a deployment tool does with a code.
enum class ExitClass { Success, ActionNeeded, Restart, Retry, Failure };

struct ExitCodeRow {
    ExitCode code;
    ExitClass exitClass;
    const char* meaning;
};

// How the program was asked to run.
enum class RunMode { Window, Silent, Check };

// Every code, in numeric order, with its class and its meaning in a few words.
const std::vector<ExitCodeRow>& ExitCodes();
std::string ExitCodeMeaning(ExitCode code);
// "success", "action needed", "restart", "retry", "failure".
const char* ExitClassName(ExitClass exitClass);
ExitClass ExitClassOf(ExitCode code);

}  // namespace kav::app
