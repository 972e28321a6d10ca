// What the program says of itself: its name and version, the switches with
// their meanings (the usage and the user's guide are made from this table)
// and the exit codes. The parsing of the line is in command_line.cpp.
#include <string>

#include "app/command_line.h"
#include "app/exit_codes.h"
#include "app_version.h"

namespace kav::app {

// Shown in two places: by TextRunLog::SignatureChecks when there are no keys, and at the end of
// UsageText.
const char kChecksNoSignature[] =
    "This build carries no publisher's key and checks no signature: it installs unsigned payloads. It is for "
    "tests and demonstrations and must not be shipped.";

const char kDevelopmentBuild[] = "development build: trusts a key that is not the publisher's";

// With `development` set, the remark follows the version in parentheses, so name, version and
// warning travel as one text.
std::string ProgramNameAndVersion(bool development) {
    std::string text = std::string("KAV Module Updater ") + KAV_VERSION_TEXT;
    if (development) text += std::string(" (") + kDevelopmentBuild + ")";
    return text;
}

// The rows are built on the first call and live until the program ends, so the returned reference
// stays valid. Their order is the order of the printed list. The default seconds are joined in
// from their constants, so the text follows when a constant changes.
const std::vector<SwitchRow>& SwitchTable() {
    static const std::vector<SwitchRow> rows = {
        {"/silent",
         "Update without a window or any message; the exit code tells the outcome. /quiet, /qn, /verysilent and /S "
         "mean the same."},
        {"/check",
         "Scan as /silent does and change nothing; the exit code says whether an update would change anything."},
        {"/verify",
         "With /check or /silent: a module that answers its delivered version but is not the delivered library "
         "counts as one to replace."},
        {"/dir=PATH", "The installation directory, a full path (default: the one the product recorded)."},
        {"/log", "Write a log of the run to a new file in the temporary folder."},
        {"/log=FILE", "Write the log of the run to FILE."},
        {"/report=FILE", "Write a report of the run for programs to read (JSON) to FILE when the run ends."},
        {"/repairs=LIST",
         "The registry repairs, comma-separated: driver, uninstall, reset; or none (default: driver,uninstall)."},
        {"/noinstaller", "Do not start the installer after the update."},
        {"/inuse=restart|fail",
         "A module in use by a running program: replaced at the next restart of Windows (restart, the default; "
         "the window asks first), or left as it is (fail)."},
        {"/probetimeout=SECONDS", "How long a module library may take to load or answer (default: " +
                                      std::to_string(platform::kDefaultProbeDeadlineSeconds) + ")."},
        {"/installerwait=SECONDS", "How long a silent run waits for the installer to end, 0 not at all (default: " +
                                       std::to_string(kDefaultInstallerWaitSeconds) + ")."},
        {"/installerargs=SWITCHES", "Switches for the installer, after the installation directory on its line."},
        {"/norestart", "Accepted and ignored: the updater never restarts Windows."},
        {"/?", "Show the usage and the version; /help and -h do the same."},
    };
    return rows;
}

// Puts what was wrong with the command line first, then the usage. The result has no line break at
// its end.
std::string UsageText(const Switches& line, bool checksSignatures) {
    std::string text;
    for (const std::string& problem : line.problems) text += problem + "\n";
    // The blank line sets the problems apart; without problems the text starts with the program's
    // name.
    if (!line.problems.empty()) text += "\n";
    // The synopsis is a literal of its own: a switch added to SwitchTable shows up in the list
    // below, but not here.
    text += ProgramNameAndVersion() +
            "\n"
            "Usage: KavUpdater [/silent | /check] [/dir=PATH] [/log | /log=FILE] [/report=FILE]\n"
            "                  [/repairs=LIST] [/noinstaller] [/inuse=restart|fail] [/probetimeout=SECONDS]\n"
            "                  [/installerwait=SECONDS] [/installerargs=SWITCHES]\n"
            "                  [/norestart]\n"
            "       KavUpdater /? | /help | -h\n"
            "\n";
    // One line for each row, syntax and meaning two blanks apart, with no alignment into columns.
    for (const SwitchRow& row : SwitchTable()) text += std::string(row.syntax) + "  " + row.meaning + "\n";
    text += "\nExit codes (code, class, meaning):";
    // Each row brings its line break in front, since the heading above ends without one.
    for (const ExitCodeRow& row : ExitCodes())
        text += "\n" + std::to_string(static_cast<int>(row.code)) + "  " + ExitClassName(row.exitClass) + "  " +
                row.meaning;
    // The last exit code leaves its line open, so the first break ends it and the second makes the
    // blank line.
    if (!checksSignatures) text += std::string("\n\n") + kChecksNoSignature;
    return text;
}

}  // namespace kav::app
