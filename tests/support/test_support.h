// Helpers of the Windows tests: where the helper binaries and the fixtures
// are, scratch folders and files that clean up after themselves, drives of
// their own, the running product holding a module, the renames scheduled for
// the next restart, the thread's handler chain. Paths are UTF-8 and may be of any
// length: the helpers call the wide functions, with the extended form where
// a path is too long for the classic ones.
#pragma once

#include <string>
#include <vector>

namespace kav::test {

// Directory of the test executable, with its trailing backslash; the helper
// library and program are built next to it.
std::string ExeDir();

// The folder of the module library fixtures and INSTDLL.EXE (tests/fixtures),
// as a Windows path without a trailing backslash.
std::string FixtureDir();
// Full path of a fixture library, e.g. FixtureLibrary("fixture_GRT_older").
std::string FixtureLibrary(const std::string& fixture);

// Removes a folder with everything in it, read-only files included.
void RemoveTree(const std::string& dir);

// A fresh folder under the temporary directory, named `prefix` followed by
// the process id and a count, in long form (the program shows long names),
// removed with all it holds. The default name has a space in it, as users'
// folders often do.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix = "kav scratch ");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Without a trailing backslash.
    const std::string& Path() const { return path_; }
    // Path of `name` inside the folder.
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }
    std::string Make(const std::string& relative) const;  // a subfolder; returns its path
    std::string MakeAll(const std::string& relative) const;  // the same, with every level on the way
    void Touch(const std::string& relative) const;         // an empty file

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
// Whole content; "<missing>" when the file cannot be opened.
std::string ReadFile(const std::string& path);
// The same, saying whether they could: false when the file cannot be
// created or written, or opened for reading.
bool WriteWholeFile(const std::string& path, const std::string& content);
bool ReadWholeFile(const std::string& path, std::string& content);
// Names in a folder, "." and ".." left out, sorted.
std::string ListFolder(const std::string& dir);

// How many running processes have the executable `name` ("KavUpdater.exe").
int ProcessesNamed(const std::string& name);

// The running product, holding the library `path` as the product does:
// open without write or delete sharing, or loaded. Holds once made (the
// file cannot be opened for writing); Held() is false when it could not.
class ModuleHolder {
public:
    // Open: for reading, without write sharing; Load: the library loaded;
    // Write: for writing, sharing everything.
    enum Way { Open, Load, Write };
    ModuleHolder(Way way, const std::string& path);
    ModuleHolder(const ModuleHolder&) = delete;
    ModuleHolder& operator=(const ModuleHolder&) = delete;
    ~ModuleHolder() { End(); }
    bool Held() const { return held_; }
    const std::string& WhyNotHeld() const { return why_; }
    // Ends the process, as the product's exit does, and waits until the
    // file is free.
    void End();

private:
    std::string path_;
    void* process_ = nullptr;
    bool held_ = false;
    std::string why_;
};

// The Session Manager's renames at the next restart of Windows, item by
// item as the system keeps them (source, then destination: "!\??\C:\x" to
// replace, "" to delete), and a guard that puts them back as they were.
std::vector<std::string> PendingRenames();
void SetPendingRenames(const std::vector<std::string>& items);  // none: no value
// As another program may leave the list: each item closed, but without the
// list's own closing empty string, and one stray byte after it.
void SetMalformedPendingRenames(const std::vector<std::string>& items);
class KeepPendingRenames {
public:
    KeepPendingRenames() : saved_(PendingRenames()) {}
    KeepPendingRenames(const KeepPendingRenames&) = delete;
    KeepPendingRenames& operator=(const KeepPendingRenames&) = delete;
    ~KeepPendingRenames() { SetPendingRenames(saved_); }
    const std::vector<std::string>& Before() const { return saved_; }

private:
    std::vector<std::string> saved_;
};

bool DrivePresent(char letter);
// A letter no drive uses, or '\0'.
char AbsentDriveLetter();

// A drive of the test's own: a link in the Wine prefix's dosdevices folder.
// Windows programs cannot make Unix links, but Wine starts Unix programs, so
// ln makes it. Made() is false anywhere else, and the test skips.
class ExtraDrive {
public:
    explicit ExtraDrive(const std::string& target);
    ExtraDrive(const ExtraDrive&) = delete;
    ExtraDrive& operator=(const ExtraDrive&) = delete;
    ~ExtraDrive();
    bool Made() const { return made_; }
    char Letter() const { return letter_; }  // lower case
    std::string Root() const;                // "X:\"

private:
    char letter_ = '\0';
    std::string link_;
    bool made_ = false;
};

// A Unix symbolic link at the Windows path `link`, leading to the Windows
// path `target`, or, when `target` is empty, to nowhere. Wine follows such
// links without showing them, as Windows shows its own links (which Wine 8
// cannot make). Made() is false outside Wine, and the test skips. Removed
// when it goes: a link that leads nowhere is seen by no folder listing.
class UnixLink {
public:
    UnixLink(const std::string& link, const std::string& target);
    UnixLink(const UnixLink&) = delete;
    UnixLink& operator=(const UnixLink&) = delete;
    ~UnixLink();
    bool Made() const { return made_; }

private:
    std::string unixLink_;
    bool made_ = false;
};

// The head of the thread's handler chain (fs:0 on i686, gs:0 on x86_64),
// read from the thread's information block directly (NtCurrentTeb trips a
// compiler warning in the system headers). Every way out of a guarded call
// must leave it as it was; a jump out of a vectored handler leaves it
// pointing at the abandoned dispatcher frames, so such a test puts it back.
void* HandlerChain();
void SetHandlerChain(void* head);

// The id of a process that has ended: what a killed run's files carry.
unsigned long GoneProcessId();
// The name of a temporary file that the run of `processId` makes beside
// `target` (its `count`th): "GRT60.dll.1a4-0.kav-new".
std::string LeftoverName(const std::string& target, unsigned long processId, unsigned count);

}  // namespace kav::test
