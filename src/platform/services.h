// The platform services that the program's logic talks to. The Win32
// adapters live in platform/win32; tests substitute fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/run_log.h"

namespace kav::platform {

// ---- Registry -------------------------------------------------------------

enum class RegistryRoot { CurrentUser, LocalMachine };

// One accessor per event handler: a root, at most one open key, values read
// and written on the open key. Paths are relative to the open key, or to the
// root when no key is open or the path starts with a backslash.
class RegistryAccessor {
public:
    virtual ~RegistryAccessor() = default;
    virtual void SetRoot(RegistryRoot root) = 0;
    // Opens the key for reading and writing, creating it and missing parents
    // when `canCreate`. Returns whether a key is now open; a key that cannot
    // be opened or created for writing is not, and the key open before stays
    // open.
    virtual bool OpenKey(const std::string& path, bool canCreate) = 0;
    // Opens an existing key for reading only: nothing is created, and a key
    // that refuses writing is read all the same. Writes to it fail.
    virtual bool OpenKeyReadOnly(const std::string& path) = 0;
    virtual bool ValueExists(const std::string& name) = 0;
    // Text of a REG_SZ or REG_EXPAND_SZ value (unexpanded); empty when the
    // value is absent or its data is empty. Any other data type raises
    // RegistryError "Invalid data type for '<name>'".
    virtual std::string ReadString(const std::string& name) = 0;
    // Refused writes raise RegistryError "Failed to set data for '<name>'".
    virtual void WriteString(const std::string& name, const std::string& value) = 0;
    virtual void WriteInteger(const std::string& name, std::int32_t value) = 0;
    // Deletes a subkey of the open key with everything below it.
    virtual bool DeleteKey(const std::string& path) = 0;
    // Deletes a value of the open key. True when it is gone, also when it
    // was never there; false when it is there and stays.
    virtual bool DeleteValue(const std::string& name) = 0;
    virtual void CloseKey() = 0;
};

// ---- Files and directories ------------------------------------------------

enum class DriveKind { Removable, Fixed, Network, Optical, RamDisk, Unknown };

struct DriveInfo {
    char letter = 'c';         // lower case
    DriveKind kind = DriveKind::Unknown;
    std::string volumeLabel;   // fixed, optical and RAM drives
    std::string networkShare;  // network drives: \\server\share
};

// A payload opened for reading. Read() returns the number of bytes read,
// 0 at the end; a read error raises PlatformError.
class InputFile {
public:
    virtual ~InputFile() = default;
    virtual std::size_t Read(void* buffer, std::size_t size) = 0;
};

// A replacement for a target file, written beside it. Nothing reaches the
// target until Commit() succeeds; an uncommitted replacement is removed when
// the object goes. Write() and Commit() raise PlatformError on failure.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    virtual void Write(const void* data, std::size_t size) = 0;
    // Ends the writing and keeps the content as written until Commit() or
    // the end: it can be read and loaded (a module's replacement is asked its
    // version before it takes the module's place), but nobody can write,
    // rename or delete it. Returns the path to load it by.
    virtual std::string Seal() = 0;
    virtual void Commit() = 0;
};

// What became of a replacement that an earlier run scheduled for the next
// restart of Windows, when a later run takes the decision about its target.
enum class RestartWithdrawal {
    NothingScheduled,  // no run of ours had scheduled one
    Withdrawn,         // the scheduled switch is gone; the restart leaves the target as it is
    Failed,            // it stays scheduled; the reason says why
};

// Where the files that a run of ours leaves behind are: beside a target
// that runs replace (a module library, the set-up data), or beside a report.
enum class LeftoverPlace { BesideTarget, BesideReport };
// An update run removes them; /check only finds them.
enum class LeftoverSweep { Remove, OnlyFind };

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // True only for an existing file; a directory counts as missing.
    virtual bool FileExists(const std::string& path) = 0;
    // Full path of the running executable.
    virtual std::string ExePath() = 0;
    virtual std::string CurrentDirectory() = 0;
    // Makes `path` the process's current directory; raises InOutError.
    virtual void ChangeDirectory(const std::string& path) = 0;
    // The current directory that the process keeps for a drive (its root
    // when none was set); raises InOutError for an absent drive.
    virtual std::string DriveCurrentDirectory(char letter) = 0;
    virtual std::vector<DriveInfo> Drives() = 0;
    // Names of the subdirectories of `dir`, hidden and system ones left
    // out, in no particular order.
    virtual std::vector<std::string> Subdirectories(const std::string& dir) = 0;
    // nullptr when the file cannot be opened, or `path` is not a plain file
    // (a folder, a device, a pipe).
    virtual std::unique_ptr<InputFile> OpenForReading(const std::string& path) = 0;
    // Whether anything at all has the name `path`: a file, a folder, a device,
    // also a link that leads nowhere, which FileExists does not see.
    virtual bool NameTaken(const std::string& path) = 0;
    // nullptr when the target is in use or its replacement cannot be made;
    // `whyNot` is then empty for a target in use (another program holds it
    // open) and says the system's reason otherwise.
    virtual std::unique_ptr<OutputFile> CreateReplacement(const std::string& path, std::string& whyNot) = 0;
    // For a target in use: a replacement that takes the target's place when
    // Windows next starts, before any program can hold it again. Commit()
    // keeps the new content beside the target under a name of its own (one
    // per target, so that a second run before the restart replaces it) and
    // schedules the switch, once. nullptr when it cannot be made; `whyNot`
    // says the system's reason.
    virtual std::unique_ptr<OutputFile> CreateRestartReplacement(const std::string& path, std::string& whyNot) = 0;
    // Takes back the switch at the next restart that an earlier run
    // scheduled for `target`: our own pair leaves the Session Manager's list
    // (everyone else's stays as it was, in its order) and its staged content
    // is removed when nobody holds it (once its switch is gone, content that
    // someone holds is harmless and goes with a later clean-up). `whyNot`
    // says the system's reason when the switch cannot be taken back.
    virtual RestartWithdrawal WithdrawRestartReplacement(const std::string& target, std::string& whyNot) = 0;
    // Whether a switch that a run of ours scheduled for `target` still waits
    // for the next restart of Windows (our pair is in the Session Manager's
    // list); false once Windows has restarted and performed it.
    virtual bool RestartReplacementPending(const std::string& target) = 0;
    // The files that runs of ours left beside `target` (or beside the
    // report `target`), by this program's own name patterns only: the
    // unfinished replacements of runs whose process is gone, and content
    // staged for a restart that no scheduled switch uses any more. A plain
    // file of its own with one link is removed, or, when another program
    // holds it, its deletion is scheduled for the next restart of Windows
    // (read back as the system will read it); anything else under such a
    // name (a link, a folder, a hard link) stays and is listed as kept, with
    // why. OnlyFind changes nothing and lists what Remove would remove as
    // found. Names that are not ours, and a live process's files, are not
    // listed.
    virtual std::vector<Leftover> ClearLeftovers(const std::string& target, LeftoverPlace place,
                                                 LeftoverSweep sweep) = 0;
    // Writes `content` as the file `path`, whole or not at all: into a new
    // file beside it, which takes the name only when complete. A name that
    // a log may not have (a device, a folder, a link, a file that
    // `isRunFile` claims) is refused. Empty on success, else why not; a file
    // of that name then stays as it was.
    virtual std::string WriteWholeFile(const std::string& path, const std::string& content,
                                       const std::function<bool(const std::string&)>& isRunFile) = 0;
};

// ---- Module libraries -------------------------------------------------------

using LibraryHandle = void*;
using EntryPoint = void*;

// The most of a version text that the probe takes from a library. A label
// shows well under a hundred characters in the window, and real version
// texts are a few dozen at most; the cap also bounds how far a text without
// a terminator is read.
constexpr std::size_t kVersionTextLimit = 255;

// How long a module library may take to load or answer by default: far above
// what healthy libraries need (milliseconds; under a second in an emulated
// machine), so that only a library that never answers meets it.
constexpr unsigned kDefaultProbeDeadlineSeconds = 20;

class LibraryLoader {
public:
    virtual ~LibraryLoader() = default;
    // The scan is about to probe these libraries, in this order, each as
    // TModule does: load, look up and call "_Version", free one that
    // answered. A loader may ask them ahead; by default nothing happens.
    virtual void ExpectProbes(const std::vector<std::string>& /*paths*/) {}
    // Loads by full path; nullptr on failure.
    virtual LibraryHandle Load(const std::string& path) = 0;
    // nullptr when the library has no such export.
    virtual EntryPoint FindEntry(LibraryHandle library, const char* name) = 0;
    // The two calls into a library raise LibraryFault when anything escapes
    // it: a processor fault, a software or C++ exception, a stack overflow,
    // also while the answered text is read. What the library handles itself
    // stays its own.
    //
    // Calls `const char* f(void)` and returns a copy of the text it answers,
    // cut at kVersionTextLimit characters; nullopt for a null pointer.
    virtual std::optional<std::string> CallVersion(EntryPoint entry) = 0;
    // Calls `void f(void)`.
    virtual void CallDestroy(EntryPoint entry) = 0;
    virtual void Free(LibraryHandle library) = 0;
    // Lets go of every library still loaded, so that their files can be
    // replaced and a library loaded afterwards is read from its file as it
    // is then, never found still loaded; what was loaded before names
    // nothing afterwards.
    virtual void ReleaseAll() {}
    // False for a library that is gone without a Free (its process ended):
    // there is nothing left to call or to free.
    virtual bool StillLoaded(LibraryHandle /*library*/) { return true; }
};

// ---- User interface and processes ------------------------------------------

enum MessageFlags { kMbOk = 0, kMbOkCancel = 1, kMbYesNo = 4 };
enum MessageAnswer { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

class UserInterface {
public:
    virtual ~UserInterface() = default;
    // A modal message box; returns the button pressed (kIdOk, kIdCancel,
    // kIdYes, kIdNo).
    // Not named MessageBox: <windows.h> makes that name a macro.
    virtual int ShowMessage(const std::string& text, const std::string& title, int flags) = 0;
    // The application's error box: title "KAV updates", error icon, OK.
    // `message` is shown as ErrorBoxText(message).
    virtual void ShowError(const std::string& message) = 0;
    // Ends the event loop once the current handler has returned.
    virtual void Terminate() = 0;
    // Paints the main window now, so that texts set during a long handler show.
    virtual void Repaint() = 0;
};

// A program that ProcessLauncher::Start started. It runs on by itself:
// the object going ends nothing.
class StartedProgram {
public:
    virtual ~StartedProgram() = default;
    virtual unsigned long Id() const = 0;
    // Waits up to `seconds` for the program to end and returns its exit
    // code; nullopt when it still runs then.
    virtual std::optional<std::uint32_t> WaitForExit(unsigned seconds) = 0;
};

// What a start came to: the program, or the system's reason why it did not
// start (the system's words and code, "... (error 193)").
struct ProgramStart {
    std::unique_ptr<StartedProgram> program;
    std::uint32_t error = 0;
    std::string why;
};

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // Starts `program` with `args` (args[0] is the program's own name) and
    // returns at once; `rawTail`, when not empty, follows the arguments on
    // the program's command line exactly as given (switches for the program
    // to read by its own rules; no shell reads them).
    virtual ProgramStart Start(const std::string& program, const std::vector<std::string>& args,
                               const std::string& rawTail = {}) = 0;
    // Opens `program` for reading so that nobody can write, rename, replace
    // or delete it, nor rename a folder on its path, while the result lives:
    // what is read from it is what Start() starts by that path while it is
    // held. nullptr when it cannot be held so; `whyNot` is then empty when
    // another program has it (or a folder on its path) open in a way that
    // does not allow this, and says the system's reason otherwise.
    virtual std::unique_ptr<InputFile> Hold(const std::string& program, std::string& whyNot) = 0;
};

struct Services {
    FileSystem& files;
    std::function<std::unique_ptr<RegistryAccessor>()> newRegistry;
    LibraryLoader& libraries;
    UserInterface& ui;
    ProcessLauncher& processes;
    RunLog& log = NoRunLog();
};

}  // namespace kav::platform
