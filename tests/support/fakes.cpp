/*
 * Keeps files, registry, libraries, started programs and message boxes in memory, and FakeWorld
 * wires them around one TModuleTester. Tests script state and failures through plain containers
 * and flags, then read back the logs and counters. Written data gathers in an output object and
 * reaches the shared maps only on Commit; when the output was sealed, the loader then moves its
 * library from the sealed path to the target. In the other direction, a library that is loaded
 * blocks the replacement of its file. Files, accessors and started programs refer back to the fake
 * that made them, so that fake must outlive them.
 */
#include "fakes.h"

#include <algorithm>
#include <cctype>

#include "catalogue/catalogue.h"
#include "platform/errors.h"

namespace kav::test {

using app::TModuleTester;
using catalogue::Catalogue;
using catalogue::TUpdatePackage;
using platform::DriveKind;
using platform::EntryPoint;
using platform::InOutError;
using platform::InOutErrorText;
using platform::InputFile;
using platform::LibraryFault;
using platform::LibraryHandle;
using platform::OutputFile;
using platform::PlatformError;
using platform::RegistryAccessor;
using platform::RegistryError;
using platform::RegistryRoot;
using platform::kIdOk;

// ---- FakeFileSystem ----------------------------------------------------------

void FakeFileSystem::AddFile(const std::string& path, const std::string& data) {
    // The name and the content are kept apart: OpenForReading looks only at contents, so a path
    // put into files alone cannot be opened.
    files.insert(path);
    contents[path] = data;
}

void FakeFileSystem::ChangeDirectory(const std::string& path) {
    // Counted before the check, so a change that fails counts too, while currentDir then stays as
    // it was.
    ++changeDirectoryCalls;
    std::string p = path;
    // "D:\Update\" is looked up as "D:\Update", but a root such as "C:\" has three characters and
    // keeps its backslash.
    if (p.size() > 3 && p.back() == '\\') p.pop_back();
    if (!directories.count(p)) throw InOutError(InOutErrorText(3), 3);
    currentDir = p;
}

std::string FakeFileSystem::DriveCurrentDirectory(char letter) {
    // The map is searched by lower-case letter, so 'D' finds the entry for 'd'.
    auto it = driveCurrentDirs.find(static_cast<char>(std::tolower(letter)));
    if (it == driveCurrentDirs.end()) throw InOutError(InOutErrorText(15), 15);
    return it->second;
}

std::vector<std::string> FakeFileSystem::Subdirectories(const std::string& dir) {
    // An unknown folder gives an empty list, the same as a folder without children.
    auto it = subdirectories.find(dir);
    return it == subdirectories.end() ? std::vector<std::string>{} : it->second;
}

namespace {

// Reads from its own copy of the data, so a file replaced in the maps meanwhile does not change
// what an open reader sees.
class FakeInput : public InputFile {
public:
    FakeInput(std::string data, bool failHalfway) : data_(std::move(data)), failHalfway_(failHalfway) {}
    std::size_t Read(void* buffer, std::size_t size) override {
        // A failing file still delivers its first half: with 12 bytes the reads give 6 in all, and
        // the next one throws. Data of one byte or none fails at the first read.
        std::size_t end = failHalfway_ ? data_.size() / 2 : data_.size();
        if (failHalfway_ && pos_ >= end) throw PlatformError("read error");
        // At the end of the data this is 0, which tells the caller that nothing is left.
        std::size_t n = std::min(size, end - pos_);
        std::copy_n(data_.data() + pos_, n, static_cast<char*>(buffer));
        pos_ += n;
        return n;
    }

private:
    std::string data_;
    bool failHalfway_;
    std::size_t pos_ = 0;
};

// Collects what is written and touches the file system only in Commit; dropped before that, it
// leaves the target as it was.
class FakeOutput : public OutputFile {
public:
    FakeOutput(FakeFileSystem& fs, std::string path, bool failing, bool atRestart = false)
        : fs_(fs), path_(std::move(path)), failing_(failing), atRestart_(atRestart) {}
    void Write(const void* data, std::size_t size) override {
        if (failing_) throw PlatformError("disk full");
        pending_.append(static_cast<const char*>(data), size);
    }
    std::string Seal() override {
        // Only the name is handed out: no file appears in the maps under it. The library loader is
        // what can answer for that path before Commit.
        sealed_ = true;
        return FakeFileSystem::SealedPath(path_);
    }
    void Commit() override {
        if (!atRestart_) {
            fs_.AddFile(path_, pending_);
            // Only a sealed output tells the loader, and it does so after the new content is in
            // place. An unsealed one leaves the library known at the target unchanged.
            if (sealed_ && fs_.replaced) fs_.replaced(FakeFileSystem::SealedPath(path_), path_);
            return;
        }
        // Scheduling can be refused only here, after all the data was written. On success the
        // present file keeps its content, and the new one is merely noted in atRestart.
        if (auto it = fs_.unschedulable.find(path_); it != fs_.unschedulable.end()) throw PlatformError(it->second);
        fs_.atRestart[path_] = pending_;
    }

private:
    FakeFileSystem& fs_;
    std::string path_;
    bool failing_;
    bool atRestart_;
    bool sealed_ = false;
    std::string pending_;
};

}  // namespace

std::unique_ptr<InputFile> FakeFileSystem::OpenForReading(const std::string& path) {
    auto it = contents.find(path);
    if (it == contents.end()) return nullptr;
    // The content "<unreadable>" is itself the switch for a file that opens but fails halfway: six
    // characters are read, then comes the error.
    return std::make_unique<FakeInput>(it->second, it->second == "<unreadable>");
}

std::unique_ptr<OutputFile> FakeFileSystem::CreateReplacement(const std::string& path, std::string& whyNot) {
    whyNot.clear();
    // Null with an empty whyNot means that the file is in use; for other refusals whyNot carries
    // the reason. A library loaded from this path counts as use through heldOpen.
    if (lockedFiles.count(path) || (heldOpen && heldOpen(path))) return nullptr;
    if (auto it = unwritable.find(path); it != unwritable.end()) {
        whyNot = it->second;
        return nullptr;
    }
    return std::make_unique<FakeOutput>(*this, path, failingWrites.count(path) > 0);
}

std::unique_ptr<OutputFile> FakeFileSystem::CreateRestartReplacement(const std::string& path, std::string& whyNot) {
    // Locks and the unwritable list are not asked here, so a file in use can still be scheduled. A
    // refusal to schedule comes from Commit.
    whyNot.clear();
    return std::make_unique<FakeOutput>(*this, path, failingWrites.count(path) > 0, true);
}

std::vector<platform::Leftover> FakeFileSystem::ClearLeftovers(const std::string& target,
                                                              platform::LeftoverPlace /*place*/,
                                                              platform::LeftoverSweep sweep) {
    using platform::LeftoverFate;
    const bool onlyFind = sweep == platform::LeftoverSweep::OnlyFind;
    // Each sweep is logged, even one that finds nothing, and the suffix tells a mere search from a
    // removal.
    leftoverSweeps.push_back(target + (onlyFind ? " (find)" : ""));
    std::vector<platform::Leftover> settled;
    // Look-alikes are reported as kept and stay in every kind of sweep. The dot belongs to the
    // match: for "a.dll", "a.dll.old" is one and "a.dllx" is not.
    for (const auto& [path, why] : lookAlikes)
        if (path.compare(0, target.size() + 1, target + ".") == 0) settled.push_back({path, LeftoverFate::Kept, why});
    auto it = leftovers.find(target);
    if (it == leftovers.end()) return settled;
    for (const std::string& path : it->second) {
        const bool held = heldLeftovers.count(path) > 0;
        settled.push_back({path,
                           onlyFind ? LeftoverFate::Found : held ? LeftoverFate::RemovedAtRestart : LeftoverFate::Removed,
                           "left by an interrupted run"});
        // A held leftover stays in the maps, since its removal is only promised for the restart.
        if (!onlyFind && !held) files.erase(path), contents.erase(path);
    }
    // After a removing sweep the target has no leftovers listed, held ones included, so a second
    // sweep does not report them again. A search leaves the list for the next sweep.
    if (!onlyFind) leftovers.erase(it);
    return settled;
}

platform::RestartWithdrawal FakeFileSystem::WithdrawRestartReplacement(const std::string& target,
                                                                       std::string& whyNot) {
    whyNot.clear();
    // A refused withdrawal leaves the schedule in place, so atRestart still holds the replacement.
    if (auto it = unwithdrawable.find(target); it != unwithdrawable.end()) {
        whyNot = it->second;
        return platform::RestartWithdrawal::Failed;
    }
    // The number of erased entries tells the two outcomes apart, so a second withdrawal of the
    // same target finds nothing scheduled.
    return atRestart.erase(target) ? platform::RestartWithdrawal::Withdrawn
                                   : platform::RestartWithdrawal::NothingScheduled;
}

// ---- FakeRegistry ----------------------------------------------------------------

std::string FakeRegistry::Lower(std::string s) {
    // Without the inner cast a byte above 127 could reach tolower as a negative number, for which
    // its behaviour is undefined.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool FakeRegistry::HasKey(const std::string& path) const { return keys.count(Lower(path)) > 0; }

const FakeRegistry::Value* FakeRegistry::Find(const std::string& key, const std::string& name) const {
    // Only the key path is lowered; the value name is looked up as given. The result points into
    // the registry's own storage, so it must not be kept across a deletion.
    auto k = keys.find(Lower(key));
    if (k == keys.end()) return nullptr;
    auto v = k->second.find(name);
    return v == k->second.end() ? nullptr : &v->second;
}

void FakeRegistry::Put(const std::string& key, const std::string& name, Value value) {
    std::string path;
    std::string lower = Lower(key);
    // For "hkcu\a\b" the rounds make "hkcu", "hkcu\a" and "hkcu\a\b"; the last search finds no
    // backslash, so the whole path is taken and the loop ends. Keys already there keep their
    // values.
    for (size_t pos = 0; pos != std::string::npos;) {  // parents exist too
        pos = lower.find('\\', pos + 1);
        keys[lower.substr(0, pos)];
    }
    keys[lower][name] = std::move(value);
}

std::string FakeFileSystem::WriteWholeFile(const std::string& path, const std::string& content,
                                           const std::function<bool(const std::string&)>& isRunFile) {
    // A scripted refusal wins over the check of the name. Either way the reason is returned and
    // nothing is written; "" means success.
    const auto refused = unwritableWhole.find(path);
    if (refused != unwritableWhole.end()) return refused->second;
    // The predicate gets the bare name, whatever the folder. A path without a separator is taken
    // whole, because npos + 1 is 0.
    const std::string name = path.substr(path.find_last_of("\\/") + 1);
    if (isRunFile(name)) return "it names " + name + ", a file that the update reads or writes";
    AddFile(path, content);
    return "";
}

namespace {

// Holds a root and one open key of its own, while the keys, values and log belong to the shared
// registry. What one accessor writes, another sees at once.
class FakeAccessor : public RegistryAccessor {
public:
    explicit FakeAccessor(FakeRegistry& r) : r_(r) {}
    // Affects only later opens, because the open key is remembered with its root in front.
    void SetRoot(RegistryRoot root) override { root_ = root == RegistryRoot::CurrentUser ? "hkcu" : "hklm"; }
    bool OpenKey(const std::string& path, bool canCreate) override {
        std::string full = FakeRegistry::Lower(root_ + "\\" + path);
        // Logged before any check, so refused attempts show up too. A failed open leaves the key
        // that was open before as the current one.
        r_.log.push_back("open " + full);
        if (r_.unopenable.count(full)) return false;
        if (!r_.HasKey(full)) {
            if (!canCreate) return false;
            for (size_t pos = 0; pos != std::string::npos;) {
                pos = full.find('\\', pos + 1);
                r_.keys[full.substr(0, pos)];
            }
        }
        open_ = full;
        readOnly_ = false;
        return true;
    }
    bool OpenKeyReadOnly(const std::string& path) override {
        std::string full = FakeRegistry::Lower(root_ + "\\" + path);
        r_.log.push_back("open for reading " + full);
        // Never creates a key: a missing one fails just like one that is listed as unopenable.
        if (r_.unopenable.count(full) || !r_.HasKey(full)) return false;
        open_ = full;
        readOnly_ = true;
        return true;
    }
    bool ValueExists(const std::string& name) override { return r_.Find(open_, name) != nullptr; }
    std::string ReadString(const std::string& name) override {
        const FakeRegistry::Value* v = r_.Find(open_, name);
        if (!v) return "";
        // Only a value of another type that has text is an error. What WriteInteger stored has
        // empty text and reads as "", the same as a missing value.
        if (v->type != FakeRegistry::Value::Sz && v->type != FakeRegistry::Value::ExpandSz && !v->text.empty())
            throw RegistryError("Invalid data type for '" + name + "'");
        return v->text;
    }
    void WriteString(const std::string& name, const std::string& value) override {
        Write(name, {FakeRegistry::Value::Sz, value, 0});
    }
    void WriteInteger(const std::string& name, std::int32_t value) override {
        Write(name, {FakeRegistry::Value::Dword, "", value});
    }
    bool DeleteKey(const std::string& path) override {
        // The path is relative to the open key, not to the root.
        std::string full = FakeRegistry::Lower(open_ + "\\" + path);
        r_.log.push_back("delete " + full);
        bool found = false;
        for (auto it = r_.keys.begin(); it != r_.keys.end();) {
            // Subkeys go with the key. The added backslash spares neighbours: deleting "run" takes
            // "run\x" but not "runonce".
            if (it->first == full || it->first.compare(0, full.size() + 1, full + "\\") == 0) {
                it = r_.keys.erase(it);
                found = true;
            } else {
                ++it;
            }
        }
        return found;
    }
    bool DeleteValue(const std::string& name) override {
        r_.log.push_back("delete value " + open_ + "\\" + name);
        // Deleting a value that is not there still succeeds; false is kept for no open key, a key
        // opened for reading and a refused value.
        if (open_.empty() || readOnly_ || r_.refusedValues.count(name)) return false;
        // Looked up with find, because the index operator would bring back a key that was deleted
        // meanwhile.
        const auto key = r_.keys.find(open_);
        if (key != r_.keys.end()) key->second.erase(name);
        return true;
    }
    void CloseKey() override {
        r_.log.push_back("close " + open_);
        open_.clear();
        readOnly_ = false;
    }

private:
    void Write(const std::string& name, FakeRegistry::Value v) {
        // Logged before the refusal below, so the log shows attempts and not only values that were
        // stored.
        r_.log.push_back("write " + open_ + "\\" + name);
        if (readOnly_ || r_.refusedValues.count(name)) throw RegistryError("Failed to set data for '" + name + "'");
        r_.keys[open_][name] = v;
    }
    FakeRegistry& r_;
    std::string root_ = "hkcu";
    std::string open_;
    bool readOnly_ = false;  // opened with OpenKeyReadOnly
};

}  // namespace

std::unique_ptr<RegistryAccessor> FakeRegistry::NewAccessor() {
    ++accessorsMade;
    return std::make_unique<FakeAccessor>(*this);
}

// ---- FakeLibraryLoader ------------------------------------------------------------

FakeLibraryLoader::Library& FakeLibraryLoader::Add(const std::string& path, std::optional<std::string> version) {
    // An entry that exists is reused: only its version changes, while its load count, flags and
    // destroy calls stay. The reference lets a test set the rest.
    Library& lib = libraries[path];
    lib.version = std::move(version);
    return lib;
}

// Runs when a sealed replacement is committed: the library known at the sealed path becomes the
// one at the target. If no entry was made for it, unlisted is asked for its version.
void FakeLibraryLoader::Moved(const std::string& from, const std::string& to) {
    Library moved;
    if (auto it = libraries.find(from); it != libraries.end()) {
        moved = it->second;
        libraries.erase(it);
    } else if (unlisted) {
        moved.version = unlisted(from);
    }
    Library& now = libraries[to];
    // The new file starts out not loaded, whatever was loaded from the sealed path to probe it.
    moved.loaded = 0;
    moved.destroyCalls = now.destroyCalls;  // what the file there before was called
    now = moved;
}

// Added to what is already expected, so several calls build up one list.
void FakeLibraryLoader::ExpectProbes(const std::vector<std::string>& paths) {
    expectedProbes.insert(expectedProbes.end(), paths.begin(), paths.end());
}

LibraryHandle FakeLibraryLoader::Load(const std::string& path) {
    loadAttempts.push_back(path);
    // Asked only for a path without an entry. An answer becomes a normal entry that later loads
    // find; without one the load fails.
    if (!libraries.count(path) && unlisted)
        if (std::optional<std::string> version = unlisted(path)) Add(path, version);
    auto it = libraries.find(path);
    if (it == libraries.end()) return nullptr;
    ++it->second.loaded;
    // The handle is the address of the entry, so the entry must stay in libraries until the handle
    // is freed.
    return &it->second;
}

EntryPoint FakeLibraryLoader::FindEntry(LibraryHandle library, const char* name) {
    Library* lib = static_cast<Library*>(library);
    // Any name other than "_Version" is taken as the destroy entry.
    bool isVersion = std::string(name) == "_Version";
    if (isVersion ? !lib->hasVersion : !lib->hasDestroy) return nullptr;
    // Each entry is allocated on its own, so pointers handed out earlier stay valid when the
    // vector grows.
    entries_.push_back(std::make_unique<Entry>(Entry{lib, isVersion}));
    return entries_.back().get();
}

std::optional<std::string> FakeLibraryLoader::CallVersion(EntryPoint entry) {
    Library* lib = static_cast<Entry*>(entry)->library;
    if (lib->faults) throw LibraryFault("access violation");
    return lib->version;
}

void FakeLibraryLoader::CallDestroy(EntryPoint entry) { ++static_cast<Entry*>(entry)->library->destroyCalls; }

void FakeLibraryLoader::Free(LibraryHandle library) { --static_cast<Library*>(library)->loaded; }

void FakeLibraryLoader::ReleaseAll() {
    ++releases;
    // Drops every load at once, however many Free calls are outstanding, so heldOpen no longer
    // blocks these files.
    for (auto& [path, library] : libraries) library.loaded = 0;
}

bool FakeLibraryLoader::IsLoaded(const std::string& path) const {
    auto it = libraries.find(path);
    return it != libraries.end() && it->second.loaded > 0;
}

// ---- FakeLauncher --------------------------------------------------------------

namespace {

// A program's bytes as they were when it was held, and the count of holds.
class HeldInput : public InputFile {
public:
    HeldInput(std::unique_ptr<InputFile> input, int& holding) : input_(std::move(input)), holding_(holding) {
        // The count belongs to the launcher and covers exactly the life of this object, which is
        // how Start can tell whether a program was held.
        ++holding_;
    }
    ~HeldInput() override { --holding_; }
    std::size_t Read(void* buffer, std::size_t size) override { return input_->Read(buffer, size); }

private:
    std::unique_ptr<InputFile> input_;
    int& holding_;
};

// A started program as the fake's settings make it end.
class FakeStartedProgram : public platform::StartedProgram {
public:
    FakeStartedProgram(FakeLauncher& launcher, unsigned long id) : launcher_(launcher), id_(id) {}
    unsigned long Id() const override { return id_; }
    std::optional<std::uint32_t> WaitForExit(unsigned seconds) override {
        // Returns at once and only notes the limit it was given. The exit code is read now, so a
        // test may still set it after the start.
        launcher_.waits.push_back(seconds);
        return launcher_.exitCode;
    }

private:
    FakeLauncher& launcher_;
    unsigned long id_;
};

}  // namespace

platform::ProgramStart FakeLauncher::Start(const std::string& program, const std::vector<std::string>& args,
                                           const std::string& rawTail) {
    starts.push_back({program, args, rawTail});
    // Grows together with starts, so the same index in both describes one start, refused ones
    // included.
    startedWhileHeld.push_back(holding > 0);
    platform::ProgramStart result;
    if (startError != 0) {
        result.error = startError;
        // Error 5 gives "(error 5)", while 193 gets its sentence in front of "(error 193)". The
        // program pointer stays null on this path.
        result.why = (startError == 193 ? "Not a valid Win32 application. (error " : "(error ") +
                     std::to_string(startError) + ")";
        return result;
    }
    // The start is already in the list, so the first gets id 4001. Refused starts use up a number
    // too.
    result.program = std::make_unique<FakeStartedProgram>(*this, 4000 + static_cast<unsigned long>(starts.size()));
    return result;
}

std::unique_ptr<InputFile> FakeLauncher::Hold(const std::string& program, std::string& whyNot) {
    whyNot.clear();
    // As with CreateReplacement, null with an empty whyNot means in use; a program that cannot be
    // opened gives a text.
    if (inUse.count(program)) return nullptr;
    std::unique_ptr<InputFile> input = files ? files->OpenForReading(program) : nullptr;
    if (!input) {
        whyNot = "The system cannot find the file specified. (error 2)";
        return nullptr;
    }
    // Runs after the bytes were copied and before the hold is counted, so a file changed by the
    // hook does not alter what the holder reads.
    if (onHold) onHold(program);
    return std::make_unique<HeldInput>(std::move(input), holding);
}

// ---- FakeUi ----------------------------------------------------------------------

int FakeUi::ShowMessage(const std::string& text, const std::string& title, int flags) {
    boxes.push_back({text, title, flags});
    // Answers are used up in order, one for each box; when none are left, every box is answered
    // with OK.
    if (answers.empty()) return kIdOk;
    int answer = answers.front();
    answers.erase(answers.begin());
    return answer;
}

// ---- FakeWorld -------------------------------------------------------------------

FakeWorld::FakeWorld(const std::string& installDir) {
    files.currentDir = installDir;
    files.directories.insert(installDir);
    files.drives = {{'c', DriveKind::Fixed, "System", ""}, {'d', DriveKind::Fixed, "", ""}};
    form = std::make_unique<TModuleTester>(services, holder);
    form->Facts = &facts;
    form->UpdaterDir = "D:\\Update\\";
    ConnectFiles();
    // A payload's library answers the version its package delivers, unless
    // a test adds the sealed replacement's path with another answer.
    libraries.unlisted = [](const std::string& path) -> std::optional<std::string> {
        // Sealing an empty path gives the bare suffix, so the test below needs no second copy of
        // it. Paths that do not end in it, or consist of nothing else, have no library.
        const std::string suffix = FakeFileSystem::SealedPath("");
        if (path.size() <= suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
            return std::nullopt;
        const std::string target = path.substr(0, path.size() - suffix.size());
        // The sealed path of "D:\Update\GRT60.dll" loses its suffix and becomes "./GRT60.dll", the
        // form in which it is compared with the package targets; the caption of the matching
        // package is the version.
        const std::string name = "./" + target.substr(target.find_last_of('\\') + 1);
        for (const TUpdatePackage& package : Catalogue::Packages())
            if (package.target == name) return package.caption;
        return std::nullopt;
    };
}

void FakeWorld::ConnectFiles() {
    // Both hooks capture this world's address, so it must stay where it is while they are in use.
    files.heldOpen = [this](const std::string& path) { return libraries.IsLoaded(path); };
    files.replaced = [this](const std::string& sealed, const std::string& target) { libraries.Moved(sealed, target); };
}

void FakeWorld::AddDirectory(const std::string& dir) { files.directories.insert(dir); }

void FakeWorld::AddRuntimeV6() {
    // The folder is asked of the form, so these files land where the form itself takes its install
    // folder to be.
    for (const std::string& f : Catalogue::RuntimeSetV6()) files.AddFile(form->InstallDir() + "\\" + f);
}

void FakeWorld::AddRuntimeV5() {
    for (const std::string& f : Catalogue::RuntimeSetV5()) files.AddFile(form->InstallDir() + "\\" + f);
}

}  // namespace kav::test
