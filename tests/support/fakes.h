// Fakes of the platform services, for testing the logic without Windows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/mod_test_unit.h"
#include "app/run_facts.h"
#include "platform/services.h"

namespace kav::test {

// Paths are compared exactly, as the logic forms them.
class FakeFileSystem : public platform::FileSystem {
public:
    std::set<std::string> files;
    std::map<std::string, std::string> contents;     // files that can be opened
    std::set<std::string> directories;                // directories that can be entered
    std::map<std::string, std::vector<std::string>> subdirectories;
    std::map<char, std::string> driveCurrentDirs;     // lower-case letter -> its current directory
    std::vector<platform::DriveInfo> drives;
    std::set<std::string> lockedFiles;               // CreateReplacement fails: in use
    std::map<std::string, std::string> unwritable;    // CreateReplacement fails for this reason
    std::set<std::string> failingWrites;              // Write raises half-way
    std::set<std::string> otherNames;                 // taken by something that is no file: a link to nowhere
    std::map<std::string, std::vector<std::string>> leftovers;  // target or report -> what a killed run left beside it
    std::set<std::string> heldLeftovers;  // of those, the ones another program holds: removed at the restart
    std::map<std::string, std::string> lookAlikes;  // path beside a target -> why it is not ours to remove
    std::vector<std::string> leftoverSweeps;  // each place swept, with " (find)" for /check's
    std::map<std::string, std::string> atRestart;     // target -> content scheduled to replace it at the next restart
    std::map<std::string, std::string> unschedulable; // the restart replacement's Commit fails for this reason
    std::map<std::string, std::string> unwithdrawable;  // target -> why its scheduled replacement cannot be taken back
    std::map<std::string, std::string> unwritableWhole;  // WriteWholeFile refuses this path for this reason
    // A sealed replacement took its target's place: what was loaded from
    // the one now answers from the other.
    std::function<void(const std::string& sealed, const std::string& target)> replaced;
    // Files that a process holds open, as a loaded library holds its own:
    // CreateReplacement fails for them as the system's sharing rules make it.
    std::function<bool(const std::string&)> heldOpen;
    std::string exePath = "D:\\Update\\setup.exe";
    std::string currentDir = "D:\\Update";
    int changeDirectoryCalls = 0;

    void AddFile(const std::string& path, const std::string& data = "");

    bool FileExists(const std::string& path) override { return files.count(path) > 0; }
    std::string ExePath() override { return exePath; }
    std::string CurrentDirectory() override { return currentDir; }
    void ChangeDirectory(const std::string& path) override;
    std::string DriveCurrentDirectory(char letter) override;
    std::vector<platform::DriveInfo> Drives() override { return drives; }
    std::vector<std::string> Subdirectories(const std::string& dir) override;
    std::unique_ptr<platform::InputFile> OpenForReading(const std::string& path) override;
    std::unique_ptr<platform::OutputFile> CreateReplacement(const std::string& path, std::string& whyNot) override;
    std::unique_ptr<platform::OutputFile> CreateRestartReplacement(const std::string& path,
                                                                   std::string& whyNot) override;
    std::string WriteWholeFile(const std::string& path, const std::string& content,
                               const std::function<bool(const std::string&)>& isRunFile) override;
    bool NameTaken(const std::string& path) override {
        return files.count(path) || directories.count(path) || otherNames.count(path);
    }
    std::vector<platform::Leftover> ClearLeftovers(const std::string& target, platform::LeftoverPlace place,
                                                   platform::LeftoverSweep sweep) override;
    platform::RestartWithdrawal WithdrawRestartReplacement(const std::string& target, std::string& whyNot) override;
    bool RestartReplacementPending(const std::string& target) override { return atRestart.count(target) > 0; }

    // Where a replacement of `target` can be loaded once sealed.
    static std::string SealedPath(const std::string& target) { return target + ".kav-new"; }
};

// Registry: keys by full path ("HKCU\\Software\\Tarvex\\KAV"), case-insensitive
// like the real one.
class FakeRegistry {
public:
    struct Value {
        enum Type { Sz, ExpandSz, Dword, Binary } type;
        std::string text;
        std::int32_t number = 0;
        bool operator==(const Value& other) const {
            return type == other.type && text == other.text && number == other.number;
        }
    };
    std::map<std::string, std::map<std::string, Value>> keys;  // lower-cased key path -> values
    std::set<std::string> unopenable;      // lower-cased key paths that cannot be opened or created
    std::set<std::string> refusedValues;   // value names whose writes fail
    std::vector<std::string> log;           // "open KEY", "open for reading KEY", "write KEY\\NAME", "delete KEY\\SUB"
    int accessorsMade = 0;

    std::unique_ptr<platform::RegistryAccessor> NewAccessor();
    bool HasKey(const std::string& path) const;
    const Value* Find(const std::string& key, const std::string& name) const;
    void Put(const std::string& key, const std::string& name, Value value);
    static std::string Lower(std::string s);
};

class FakeLibraryLoader : public platform::LibraryLoader {
public:
    struct Library {
        std::optional<std::string> version;  // nullopt: _Version returns null
        bool hasVersion = true;
        bool hasDestroy = true;
        bool faults = false;                 // _Version raises a fault
        int destroyCalls = 0;
        int loaded = 0;                      // load count minus free count
    };
    std::map<std::string, Library> libraries;  // by full path
    std::vector<std::string> loadAttempts;
    std::vector<std::string> expectedProbes;  // what ExpectProbes was told, one call after another
    // The version a library that was not added answers, if it loads at all:
    // FakeWorld makes every sealed replacement answer its delivered version.
    std::function<std::optional<std::string>(const std::string& path)> unlisted;

    Library& Add(const std::string& path, std::optional<std::string> version);
    // The file at `from` took the place of the one at `to`.
    void Moved(const std::string& from, const std::string& to);

    void ExpectProbes(const std::vector<std::string>& paths) override;
    platform::LibraryHandle Load(const std::string& path) override;
    platform::EntryPoint FindEntry(platform::LibraryHandle library, const char* name) override;
    std::optional<std::string> CallVersion(platform::EntryPoint entry) override;
    void CallDestroy(platform::EntryPoint entry) override;
    void Free(platform::LibraryHandle library) override;
    void ReleaseAll() override;
    bool IsLoaded(const std::string& path) const;
    int releases = 0;  // ReleaseAll calls

private:
    struct Entry {
        Library* library;
        bool isVersion;
    };
    std::vector<std::unique_ptr<Entry>> entries_;
};

class FakeUi : public platform::UserInterface {
public:
    struct Box {
        std::string text, title;
        int flags;
    };
    std::vector<Box> boxes;
    std::vector<std::string> errors;
    std::vector<int> answers;  // answers for the next boxes, kIdOk when none left
    bool terminated = false;
    int repaints = 0;

    int ShowMessage(const std::string& text, const std::string& title, int flags) override;
    void ShowError(const std::string& message) override { errors.push_back(message); }
    void Terminate() override { terminated = true; }
    void Repaint() override { ++repaints; }
};

class FakeLauncher : public platform::ProcessLauncher {
public:
    struct Start {
        std::string program;
        std::vector<std::string> args;
        std::string rawTail;
    };
    std::vector<Start> starts;
    // How the programs started fare: a start that fails with the system's
    // error `startError` (0: they start); else each ends with `exitCode`
    // when waited for, or still runs at any deadline (nullopt).
    std::uint32_t startError = 0;
    std::optional<std::uint32_t> exitCode = 0;
    // The deadlines that the started programs were waited for, in seconds.
    std::vector<unsigned> waits;
    // Where held programs are read from; their content changes no more
    // while held, as the system's sharing rules make it.
    FakeFileSystem* files;
    // Programs that another program has open, so that they cannot be held.
    std::set<std::string> inUse;
    // Called as a program is held; `holding` counts the holds alive, and
    // each start says whether its program was held meanwhile.
    std::function<void(const std::string&)> onHold;
    int holding = 0;
    std::vector<bool> startedWhileHeld;
    explicit FakeLauncher(FakeFileSystem* heldFrom = nullptr) : files(heldFrom) {}
    platform::ProgramStart Start(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& rawTail = {}) override;
    std::unique_ptr<platform::InputFile> Hold(const std::string& program, std::string& whyNot) override;
};

// A main window over fakes, with its directory list on `installDir`.
struct FakeWorld {
    FakeFileSystem files;
    FakeRegistry registry;
    FakeLibraryLoader libraries;
    FakeUi ui;
    FakeLauncher launcher{&files};
    app::RunFacts facts;  // what the window's status bar reads after an update
    platform::Services services{files, [this] { return registry.NewAccessor(); }, libraries, ui, launcher, facts};
    platform::TModule holder{libraries};
    std::unique_ptr<app::TModuleTester> form;

    explicit FakeWorld(const std::string& installDir = "C:\\KAV");
    // Makes `files` tell this world's libraries what it holds and replaces;
    // again after `files` was copied from another world.
    void ConnectFiles();
    // Makes a directory that the list can enter.
    void AddDirectory(const std::string& dir);
    void AddRuntimeV6();
    void AddRuntimeV5();
};

}  // namespace kav::test
