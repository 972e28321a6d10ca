// The command line of an unattended or logged run: Windows-style switches,
// case-insensitive, introduced by "/" or "-". Without any argument the
// program is the window it always was.
#pragma once

#include <string>
#include <vector>

#include "app_version.h"
#include "platform/services.h"

namespace kav::app {

enum class LogRequest { None, NewFileInTemp, GivenFile };

// The registry repairs to apply; the defaults are the window's initial ticks.
struct RepairChoice {
    bool driver = true;     // "NTPort driver"
    bool uninstall = true;  // "Fix Uninstaller"
    bool reset = false;     // "Reset Defaults"
};

// How long a silent run waits for the installer by default: what a real
// installation takes with room to spare, and below the hour after which
// deployment engines (Intune's default) give up on a run, so that the run's
// own verdict, log and report come first.
constexpr unsigned kDefaultInstallerWaitSeconds = 1800;
constexpr unsigned kLongestInstallerWait = 86400;

struct Switches {
    bool silent = false;
    // /check: the scan of a silent run, and nothing changed; implies silent.
    bool check = false;
    bool help = false;
    // /verify: a module that answers its delivered version but is not the
    // delivered library, byte for byte, is modified: /check counts it as an
    // update would replace it, /silent replaces it. With /check or /silent only.
    bool verify = false;
    std::string installDir;  // empty: the recorded one
    LogRequest log = LogRequest::None;
    std::string logPath;     // for LogRequest::GivenFile
    std::string reportPath;  // /report=FILE; empty: no report
    RepairChoice repairs;
    bool handOverToInstaller = true;
    // How long a silent run waits for the installer to end (0: not at all),
    // and the switches to put on its command line after the directory.
    unsigned installerWaitSeconds = kDefaultInstallerWaitSeconds;
    std::string installerSwitches;
    // /inuse=fail: a module that a running program holds stays as it is,
    // instead of being replaced at the next restart of Windows.
    bool replaceHeldAtRestart = true;
    // How long a module library may take to load or answer before its probe
    // fails and the process that runs it is ended.
    unsigned probeDeadlineSeconds = platform::kDefaultProbeDeadlineSeconds;
    // One sentence per argument that is not a valid switch; empty when the
    // line is good. A line with problems does nothing.
    std::vector<std::string> problems;

    bool Good() const { return problems.empty(); }
};

// The arguments after the program's name, by the rule of setup programs
// rather than the C runtime's: blanks separate arguments except inside
// double quotes, which are removed; a backslash is an ordinary character, so
// "/dir=C:\" ends where it seems to (paths hold no quotes). An argument whose
// quote is not closed runs to the end of the line and is kept as written,
// quote included, for ParseSwitches to refuse.
std::vector<std::string> SplitArguments(const std::string& commandLine);

// `silent` is set whenever an argument asks for silence, even a malformed
// one (and the spellings other installers use for it), so that a mistyped
// unattended run never waits for a person. Administrators' habits are
// switches too: /quiet, /qn, /verysilent and /S are /silent; /help and /h
// are /?; /norestart is accepted and changes nothing (the updater never
// restarts Windows).
Switches ParseSwitches(const std::vector<std::string>& arguments);

// A /log=FILE or /report=FILE naming a file that the run reads or writes
// (the updater, its payloads, the checksum list, the set-up data, the
// installer, a module library) is a bad switch: writing it would destroy
// that file.
void RefuseRunFileAsLog(Switches& line, const std::string& exePath);
// A /log=FILE that cannot be opened as a file of its own (a link, a hard
// link, no plain file; `why` says which) is a bad switch too.
void RefuseLog(Switches& line, const std::string& why);
// The same for /report=FILE.
void RefuseReport(Switches& line, const std::string& why);

// A full path with a drive letter ("C:\KAV"): what an unattended run may
// update. The directory list shows drives, and a relative path would depend
// on where the deployment tool happens to start us.
bool IsFullDrivePath(const std::string& path);

// Every switch as the usage writes it ("/dir=PATH") with its meaning in a
// sentence, in the usage's order; the user's guide is made from it too.
struct SwitchRow {
    const char* syntax;
    std::string meaning;
};
const std::vector<SwitchRow>& SwitchTable();

// The usage, headed by the program's name and version, with the line's
// problems first when it has any. A build without the publisher's keys
// (`checksSignatures` false) says so.
std::string UsageText(const Switches& line, bool checksSignatures);

// What a build without the publisher's keys says of itself, in the usage
// and the log.
extern const char kChecksNoSignature[];

// What a development build (its keys a pair the build made, not the
// publisher's) says of itself wherever it names itself.
extern const char kDevelopmentBuild[];

// "KAV Module Updater 1.0.0", and "(development build: ...)" after it for a
// development build: the head of the usage and of every log's first line.
std::string ProgramNameAndVersion(bool development = KAV_DEVELOPMENT_BUILD != 0);

}  // namespace kav::app
