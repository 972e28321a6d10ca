// Files, directories and drives through Wine's file system.
#include "platform/win32/files/file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/errors.h"
#include "platform/win32/handles/files.h"
#include "platform/win32/handles/process.h"
#include "platform/win32/wide_text.h"
#include "test_support.h"

namespace {

using kav::platform::ControlRegistry;
using kav::platform::DirectoryListBox;
using kav::platform::DriveInfo;
using kav::platform::DriveKind;
using kav::platform::ErrorBoxText;
using kav::platform::InOutError;
using kav::platform::RestartWithdrawal;
using kav::platform::win32::ProcessInformation;
using kav::platform::win32::Win32FileSystem;
using kav::test::AbsentDriveLetter;
using kav::test::ExtraDrive;
using kav::test::ListFolder;
using kav::test::ReadFile;
using kav::test::ScratchDir;
using kav::test::WriteFile;

// The replacement of `path`; `whyNot` says why there is none.
std::unique_ptr<kav::platform::OutputFile> Replacement(Win32FileSystem& files, const std::string& path,
                                                       std::string* whyNot = nullptr) {
    // CreateReplacement takes its reason by reference, so a local one stands in when the caller
    // passes none. It is copied out on success too, so `whyNot` never keeps what it held before
    // the call.
    std::string reason;
    auto output = files.CreateReplacement(path, reason);
    if (whyNot) *whyNot = reason;
    return output;
}

// Restores the process's current directory, which these tests move.
class KeepCurrentDirectory {
public:
    // The folder is read when the object is made, so it has to be declared before the test's first
    // ChangeDirectory.
    KeepCurrentDirectory() : saved_(Win32FileSystem().CurrentDirectory()) {}
    // Running in a destructor, this also puts the folder back when a failed ASSERT leaves the test
    // early.
    ~KeepCurrentDirectory() { SetCurrentDirectoryA(saved_.c_str()); }

private:
    std::string saved_;
};

// A file answers true; a folder, a missing name and the scratch folder itself answer false.
TEST(FileSystemTest, FileExistsOnlyForFiles) {
    ScratchDir dir;
    WriteFile(dir / "GRT60.dll", "x");
    // The folder carries a library's name, so the answer has to come from what the entry is and
    // not from how it is called.
    CreateDirectoryA((dir / "BXN60.dll").c_str(), nullptr);
    Win32FileSystem files;
    EXPECT_TRUE(files.FileExists(dir / "GRT60.dll"));
    EXPECT_FALSE(files.FileExists(dir / "BXN60.dll"));
    EXPECT_FALSE(files.FileExists(dir / "HVQ60.dll"));
    EXPECT_FALSE(files.FileExists(dir.Path()));
}

TEST(FileSystemTest, ExePathIsTheRunningProgram) {
    Win32FileSystem files;
    const std::string exe = files.ExePath();
    // ExeDir() ends with its separator, since the name is simply appended. Renaming the test
    // program means changing this line as well.
    EXPECT_EQ(exe, kav::test::ExeDir() + "platform_tests.exe");
    EXPECT_TRUE(files.FileExists(exe));
}

// One call has to show in two places: the current directory, and the one remembered for the
// folder's drive letter.
TEST(FileSystemTest, ChangeDirectoryMovesTheProcess) {
    KeepCurrentDirectory keep;
    ScratchDir dir;
    Win32FileSystem files;
    files.ChangeDirectory(dir.Path());
    EXPECT_EQ(files.CurrentDirectory(), dir.Path());
    // The drive keeps it as its current directory.
    EXPECT_EQ(files.DriveCurrentDirectory(dir.Path()[0]), dir.Path());
}

// A folder too long to be a current directory is entered all the same, by
// the program: the process's own current directory stays where it was (the
// system would refuse it, or under Wine take it into a buffer of the classic
// size and damage the heap), and a folder that is not there still raises.
TEST(FileSystemTest, AFolderTooLongForACurrentDirectoryIsEnteredWithoutTheProcess) {
    KeepCurrentDirectory keep;
    ScratchDir dir;
    // Three names of 120 characters and two backslashes add 362 characters to the scratch folder,
    // well past MAX_PATH (260), while each single name stays under the 255 that a file system
    // allows for one component.
    const std::string deep = dir.MakeAll(std::string(120, 'a') + "\\" + std::string(120, 'b') + "\\" +
                                         std::string(120, 'c'));
    Win32FileSystem files;
    // The process is first put into a short folder that is known, so that the check below can tell
    // "stayed where it was" from "moved".
    files.ChangeDirectory(dir.Path());
    files.ChangeDirectory(deep);
    EXPECT_EQ(files.CurrentDirectory(), deep);
    EXPECT_EQ(files.DriveCurrentDirectory(deep[0]), deep);
    // The free function tells where the process is, while the object's method tells where the
    // program takes itself to be. For a long folder the two differ: here the scratch folder and
    // `deep`.
    EXPECT_EQ(kav::platform::win32::CurrentDirectory(), dir.Path()) << "the process stays where it can be";
    // With a null block HeapValidate walks the whole heap, so damage from an overrun shows here
    // and not in some later test.
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
    // The failed change must leave the object in `deep`, the long folder it had already entered,
    // which the next line checks.
    EXPECT_THROW(files.ChangeDirectory(deep + "\\gone"), kav::platform::InOutError);
    EXPECT_EQ(files.CurrentDirectory(), deep);
    files.ChangeDirectory(dir.Path());
    EXPECT_EQ(files.CurrentDirectory(), dir.Path()) << "a short folder is the process's again";
}

// The refusal is driven through the list box, whose SetDirectory has to let the error out and keep
// its own folder as well as the file system's.
TEST(FileSystemTest, DirectoryThatCannotBeEnteredRaisesAndTheListStaysPut) {
    KeepCurrentDirectory keep;
    ScratchDir dir;
    WriteFile(dir / "plain file", "x");
    Win32FileSystem files;
    files.ChangeDirectory(dir.Path());
    ControlRegistry controls;
    DirectoryListBox list(controls, "DirectoryListBox1", files);
    list.Populate();

    // Three ways to fail: the last name is missing, the parent is missing too, or the path exists
    // but is a file.
    const std::string refused[] = {dir / "Missing", dir / "Missing\\Deeper", dir / "plain file"};
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        try {
            list.SetDirectory(path);
            // ADD_FAILURE records the failure without returning, so the remaining paths are still
            // tried and the two checks after the catch still run.
            ADD_FAILURE() << "no error raised";
        } catch (const InOutError& e) {
            // The wording is fixed for the two missing folders only. For the plain file it is
            // enough that an InOutError is raised and that nothing moves.
            if (path.find("plain file") == std::string::npos) {
                EXPECT_STREQ(e.what(), "File not found");
                // The box shows the error's text with a full stop added.
                EXPECT_EQ(ErrorBoxText(e.what()), "File not found.");
            }
        }
        EXPECT_EQ(list.Directory(), dir.Path());
        EXPECT_EQ(files.CurrentDirectory(), dir.Path());
    }
}

TEST(FileSystemTest, AbsentDriveIsAnInvalidDrive) {
    const char letter = AbsentDriveLetter();
    // AbsentDriveLetter gives zero when no letter is free. There is then nothing to ask about, and
    // the test is skipped rather than failed.
    if (!letter) GTEST_SKIP() << "every drive letter is in use";
    Win32FileSystem files;
    try {
        files.DriveCurrentDirectory(letter);
        FAIL() << "no error raised for " << letter << ":";
    } catch (const InOutError& e) {
        EXPECT_EQ(e.Code(), 15u);
        EXPECT_STREQ(e.what(), "Invalid drive");
    }
}

TEST(FileSystemTest, SubdirectoriesLeaveOutFilesHiddenAndSystemFolders) {
    ScratchDir dir;
    // The read-only folder is expected in the list: only the hidden and system attributes keep a
    // folder out.
    const struct {
        const char* name;
        DWORD attributes;
    } folders[] = {
        {"Plain", FILE_ATTRIBUTE_NORMAL},
        {"With Blank", FILE_ATTRIBUTE_READONLY},
        {"Hidden", FILE_ATTRIBUTE_HIDDEN},
        {"System", FILE_ATTRIBUTE_SYSTEM},
    };
    for (const auto& f : folders) {
        CreateDirectoryA((dir / f.name).c_str(), nullptr);
        // CreateDirectoryA has no parameter for attributes, so they are set in a second step.
        SetFileAttributesA((dir / f.name).c_str(), f.attributes);
    }
    WriteFile(dir / "file.dll", "x");
    Win32FileSystem files;
    // The folder must give the same names with and without a closing backslash; a doubled or
    // missing separator in the search pattern would show here.
    for (const std::string& path : {dir.Path(), dir.Path() + "\\"}) {
        std::vector<std::string> names = files.Subdirectories(path);
        // The order of a directory search depends on the file system, so the names are sorted
        // before they are compared.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"Plain", "With Blank"})) << path;
    }
    // A folder that is not there gives an empty list and no error, unlike ChangeDirectory.
    EXPECT_TRUE(files.Subdirectories(dir / "Missing").empty());
    // A drive root is given with its backslash.
    EXPECT_FALSE(files.Subdirectories("C:\\").empty());
}

TEST(FileSystemTest, DrivesListPresentLettersInLowerCase) {
    Win32FileSystem files;
    std::vector<DriveInfo> drives = files.Drives();
    auto find = [&](char letter) {
        return std::find_if(drives.begin(), drives.end(), [&](const DriveInfo& d) { return d.letter == letter; });
    };
    // This has to be an ASSERT, because the next line dereferences the iterator and the end of the
    // vector must not be dereferenced.
    ASSERT_NE(find('c'), drives.end());
    EXPECT_EQ(find('c')->kind, DriveKind::Fixed);
    const char absent = AbsentDriveLetter();
    if (absent) {
        EXPECT_EQ(find(absent), drives.end());
    }
    for (const DriveInfo& d : drives) EXPECT_TRUE(d.letter >= 'a' && d.letter <= 'z');
}

TEST(FileSystemTest, DriveOfOurOwnIsListedAndKeepsItsCurrentDirectory) {
    KeepCurrentDirectory keep;
    ScratchDir dir;
    CreateDirectoryA((dir / "Tools").c_str(), nullptr);
    // The new drive's root is the scratch folder, so the Tools folder made above is also reachable
    // as Tools on that drive.
    ExtraDrive drive(dir.Path());
    if (!drive.Made()) GTEST_SKIP() << "cannot add a drive to this prefix";
    Win32FileSystem files;
    std::vector<DriveInfo> drives = files.Drives();
    EXPECT_TRUE(
        std::any_of(drives.begin(), drives.end(), [&](const DriveInfo& d) { return d.letter == drive.Letter(); }));
    // Drive letters are handed out in lower case but paths carry them in upper case: 'e' - 'a' +
    // 'A' is 'E', which gives the root E:\.
    const std::string root{static_cast<char>(drive.Letter() - 'a' + 'A'), ':', '\\'};
    // A drive on which no folder has been entered yet answers with its root.
    EXPECT_EQ(files.DriveCurrentDirectory(drive.Letter()), root);
    files.ChangeDirectory(root + "Tools");
    // Going back to the scratch folder's own path leaves the new drive, so the answer below must
    // come from what was remembered for that drive and not from the current directory.
    files.ChangeDirectory(dir.Path());
    EXPECT_EQ(files.DriveCurrentDirectory(drive.Letter()), root + "Tools");
}

TEST(FileSystemTest, OpenForReadingGivesTheBytesUnchanged) {
    ScratchDir dir;
    std::string content(100000, '\0');
    // The quotient keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256 is
    // 1, and byte 4096, the first of the second block, is 16. A lost or swapped block therefore
    // shows. The values include line feed (i = 38), carriage return (i = 75) and Ctrl+Z (i = 150),
    // which a text mode would alter.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    WriteFile(dir / "K71402.cab", content);
    Win32FileSystem files;
    // A missing file and a folder both give null rather than an exception, so callers test the
    // pointer.
    EXPECT_EQ(files.OpenForReading(dir / "Missing.cab"), nullptr);
    EXPECT_EQ(files.OpenForReading(dir.Path()), nullptr);
    auto input = files.OpenForReading(dir / "K71402.cab");
    ASSERT_NE(input, nullptr);
    std::string read;
    char block[4096];
    while (std::size_t got = input->Read(block, sizeof block)) read.append(block, got);
    EXPECT_EQ(read, content);
    // Reading on after the end keeps giving 0. The 100000 bytes make 24 full blocks and a last one
    // of 1696, so the loop also passes through a short read.
    EXPECT_EQ(input->Read(block, sizeof block), 0u);
}

// The new content is written elsewhere, and the target changes only at Commit. The two rounds
// cover a target that exists and one that does not.
TEST(FileSystemTest, CommittedReplacementTakesThePlaceOfTheTarget) {
    ScratchDir dir;
    Win32FileSystem files;
    for (bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "existing target" : "new target");
        const std::string target = dir / "GRT60.dll";
        // The first round leaves a committed GRT60.dll behind, which has to go before the second
        // can start without a target.
        DeleteFileA(target.c_str());
        // The old content is longer than the 9 new bytes, so a target overwritten in place without
        // being cut short would show its old tail.
        if (targetExists) WriteFile(target, "old content, longer than the new one");
        auto output = Replacement(files, target);
        ASSERT_NE(output, nullptr);
        output->Write("new ", 4);
        output->Write("bytes", 5);
        if (targetExists) {
            EXPECT_EQ(ReadFile(target), "old content, longer than the new one");  // not yet replaced
        }
        output->Commit();
        output.reset();
        EXPECT_EQ(ReadFile(target), "new bytes");
        // The listing shows that the file used for writing is gone and that only the target
        // remains.
        EXPECT_EQ(ListFolder(dir.Path()), "GRT60.dll");
    }
}

TEST(FileSystemTest, UncommittedReplacementLeavesNoTrace) {
    ScratchDir dir;
    Win32FileSystem files;
    std::string old(70000, 'o');
    // The NUL near the start makes sure that the comparison covers all 70000 bytes and does not
    // end as a C string would.
    old[123] = '\0';
    WriteFile(dir / "GRT60.dll", old);
    {
        auto output = Replacement(files, dir / "GRT60.dll");
        ASSERT_NE(output, nullptr);
        // The block ends without Commit, so the destructor alone has to discard what was written.
        output->Write("half", 4);
    }
    EXPECT_EQ(ReadFile(dir / "GRT60.dll"), old);
    {
        // This target does not exist, so giving up must leave neither an empty HVQ60.dll nor the
        // file being written.
        auto output = Replacement(files, dir / "HVQ60.dll");
        ASSERT_NE(output, nullptr);
        output->Write("half", 4);
    }
    EXPECT_EQ(ListFolder(dir.Path()), "GRT60.dll");
}

// A null result has two meanings, told apart by the reason: empty when the target is in use, the
// system's error text otherwise.
TEST(FileSystemTest, TargetInUseGetsNoReplacement) {
    ScratchDir dir;
    Win32FileSystem files;
    const std::string library = dir / "GRT60.dll";
    // It has to be a real library, since LoadLibraryA below must be able to map it.
    ASSERT_TRUE(CopyFileA(kav::test::FixtureLibrary("fixture_GRT_older").c_str(), library.c_str(), FALSE));
    const std::string original = ReadFile(library);
    HMODULE loaded = LoadLibraryA(library.c_str());
    ASSERT_NE(loaded, nullptr);
    // A mark that is not empty, so that the empty reason below is known to have been set by the
    // call.
    std::string whyNot = "?";
    EXPECT_EQ(Replacement(files, library, &whyNot), nullptr);
    EXPECT_EQ(whyNot, "") << "in use";
    FreeLibrary(loaded);
    EXPECT_EQ(ReadFile(library), original);

    // A file that another program holds open, even only for reading.
    WriteFile(dir / "_SETUP.1", "setup data");
    // Sharing for reading only denies others both writing and deleting, which is enough to keep
    // the file from being replaced.
    HANDLE held = CreateFileA((dir / "_SETUP.1").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Replacement(files, dir / "_SETUP.1", &whyNot), nullptr);
    EXPECT_EQ(whyNot, "") << "in use";
    CloseHandle(held);
    // The same target is accepted once the handle is closed. The result is dropped uncommitted at
    // the end of the statement, so _SETUP.1 keeps its content and the listing below has no extra
    // file.
    EXPECT_NE(Replacement(files, dir / "_SETUP.1"), nullptr);

    // Nowhere to put it: the system's reason, not "in use".
    EXPECT_EQ(Replacement(files, dir / "Missing\\GRT60.dll", &whyNot), nullptr);
    // Error 3 is the system's "path not found": the folder is missing, not just the file.
    EXPECT_NE(whyNot.find("(error 3)"), std::string::npos) << whyNot;
    EXPECT_EQ(ListFolder(dir.Path()), "GRT60.dll _SETUP.1");
}

// The name of the one replacement file in `dir` while it is being written.
std::string ReplacementIn(const std::string& dir) {
    std::string found;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((dir + "\\*.kav-new").c_str(), &entry);
    // With no match there is no search handle to close, and the caller gets an empty name.
    if (search == INVALID_HANDLE_VALUE) return found;
    found = entry.cFileName;
    // An EXPECT and not an ASSERT, so that the search handle is closed even when a second file
    // turns up.
    EXPECT_FALSE(FindNextFileA(search, &entry)) << "more than one replacement";
    FindClose(search);
    return found;
}

// Files of an earlier run, or links that someone placed, under the names a
// replacement may take: none of them is opened, written through or removed.
// A hard link is the sharp case: writing through it would change the file it
// links to, wherever that is.
TEST(FileSystemTest, ReplacementNeverWritesThroughAFileOrLinkThatIsThere) {
    ScratchDir dir;
    ScratchDir elsewhere;
    Win32FileSystem files;
    const std::string target = dir / "GRT60.dll";
    // The victim lies in a second scratch folder, so its bytes can change only through a link to
    // it.
    const std::string victim = elsewhere / "precious.dat";
    WriteFile(target, "old library");
    WriteFile(victim, "precious");
    // The name that earlier versions always used.
    ASSERT_TRUE(CreateHardLinkA((target + ".new").c_str(), victim.c_str(), nullptr));

    // The next names this process will try follow from the name it takes now.
    std::string first;
    {
        auto output = Replacement(files, target);
        ASSERT_NE(output, nullptr);
        first = ReplacementIn(dir.Path());
    }
    const size_t dash = first.rfind('-');
    ASSERT_NE(dash, std::string::npos) << first;
    const unsigned count = std::strtoul(first.substr(dash + 1).c_str(), nullptr, 16);
    std::vector<std::string> planted;
    for (unsigned next = count + 1; next <= count + 3; ++next) {
        char name[64];
        wsprintfA(name, "%s%x.kav-new", first.substr(0, dash + 1).c_str(), next);
        planted.push_back(dir / name);
        ASSERT_TRUE(CreateHardLinkA(planted.back().c_str(), victim.c_str(), nullptr)) << name;
    }

    auto output = Replacement(files, target);
    ASSERT_NE(output, nullptr);
    output->Write("new library", 11);
    output->Commit();
    output.reset();

    EXPECT_EQ(ReadFile(target), "new library");
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_EQ(ReadFile(target + ".new"), "precious");
    for (const std::string& link : planted) EXPECT_EQ(ReadFile(link), "precious") << link;
}

TEST(FileSystemTest, ReplacementKeepsTheOldFilesAttributes) {
    ScratchDir dir;
    Win32FileSystem files;
    const std::string target = dir / "GRT60.dll";
    WriteFile(target, "old library");
    // All three attributes have to come through together, so a replacement that carried over just
    // one of them would fail.
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), kept));
    auto output = Replacement(files, target);
    ASSERT_NE(output, nullptr);
    output->Write("new", 3);
    output->Commit();
    // `output` is still alive here, so Commit by itself must have finished the switch and left the
    // target readable.
    EXPECT_EQ(ReadFile(target), "new");
    // FILE_ATTRIBUTE_NORMAL only means that no other attribute is set, so it is masked out before
    // the comparison.
    EXPECT_EQ(GetFileAttributesA(target.c_str()) & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), kept);
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Both are open at once, so each needs a file of its own to write to. The later Commit wins: it
// replaces the file that the first one has just put in place.
TEST(FileSystemTest, TwoReplacementsOfOneTargetDoNotMeet) {
    ScratchDir dir;
    Win32FileSystem files;
    auto one = Replacement(files, dir / "GRT60.dll");
    auto two = Replacement(files, dir / "GRT60.dll");
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    one->Write("one", 3);
    two->Write("two", 3);
    one->Commit();
    EXPECT_EQ(ReadFile(dir / "GRT60.dll"), "one");
    two->Commit();
    EXPECT_EQ(ReadFile(dir / "GRT60.dll"), "two");
    one.reset();
    two.reset();
    EXPECT_EQ(ListFolder(dir.Path()), "GRT60.dll");
}

// The id of a process that has ended.
DWORD EndedProcessId() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // CreateProcessW may write into the command line it is given, so it gets a buffer of its own
    // and not a literal.
    std::wstring command = L"cmd.exe /c exit";
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(L"C:\\windows\\system32\\cmd.exe", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started))
        return 0;
    ProcessInformation process;
    process.Adopt(started);
    // The id is handed out only after this wait, because callers need one whose process is no
    // longer running.
    process.Wait(10000);
    return process.Id();
}

// A folder of about 300 characters, past the 260 of the classic functions:
// a file in it is created, read, replaced and, left over by an ended run,
// deleted, as anywhere else; the folder's own name is listed.
// A target that a running program holds: its replacement waits beside it
// for the next restart of Windows, scheduled once however many runs stage
// it, beside the other programs' renames, which stay as they were. Content
// that no scheduled switch uses any more is cleaned up like a leftover, and
// a later run's withdrawal takes the switch and what waited away, so that
// the restart cannot put it back over newer content.
TEST(FileSystemTest, AHeldTargetIsReplacedAtTheNextRestartOnce) {
    // This has to come before the list is first set, or the machine's own entries would already be
    // overwritten when they are saved.
    kav::test::KeepPendingRenames keep;
    const std::vector<std::string> others = {"\\??\\C:\\other\\new.tmp", "!\\??\\C:\\other\\app.dll",
                                             "\\??\\C:\\other\\gone.tmp", ""};
    kav::test::SetPendingRenames(others);
    ScratchDir dir;
    const std::string target = dir / "GRT60.dll", staged = target + ".kav-pending";
    ASSERT_TRUE(CopyFileA(kav::test::FixtureLibrary("fixture_GRT_older").c_str(), target.c_str(), FALSE));
    const std::string original = ReadFile(target);
    std::vector<std::string> scheduled = others;
    // Entries come in pairs, source then destination. Ours go after the four strings of the
    // others, which makes six, and the "!" lets the switch replace a target that exists.
    scheduled.insert(scheduled.end(), {"\\??\\" + staged, "!\\??\\" + target});

    Win32FileSystem files;
    std::string whyNot;
    {
        kav::test::ModuleHolder product(kav::test::ModuleHolder::Load, target);
        ASSERT_TRUE(product.Held()) << product.WhyNotHeld();
        // Both rounds stage under the same name. The second must put its content over the first's
        // and leave the list at the same six strings.
        for (const std::string content : {"first run", "second run"}) {
            SCOPED_TRACE(content);
            // The ordinary way is refused while the module is loaded, which is when a caller turns
            // to the restart replacement.
            EXPECT_EQ(Replacement(files, target), nullptr);
            auto waiting = files.CreateRestartReplacement(target, whyNot);
            ASSERT_NE(waiting, nullptr) << whyNot;
            waiting->Write(content.data(), content.size());
            waiting->Commit();
            EXPECT_EQ(ReadFile(staged), content);
            EXPECT_EQ(kav::test::PendingRenames(), scheduled);
            EXPECT_TRUE(files.RemoveLeftoversOf(target).empty()) << "scheduled content is no leftover";
        }
        {
            auto dropped = files.CreateRestartReplacement(target, whyNot);
            ASSERT_NE(dropped, nullptr) << whyNot;
            // Discarding this one must not touch what is already staged: the file still says
            // "second run" and its switch stays scheduled.
            dropped->Write("not committed", 13);
        }
        EXPECT_EQ(ListFolder(dir.Path()), "GRT60.dll GRT60.dll.kav-pending");
        EXPECT_EQ(ReadFile(staged), "second run");
    }
    // The holder is gone by now, yet the target is unchanged: committing only schedules the
    // switch, and nothing here performs it.
    EXPECT_EQ(ReadFile(target), original);

    // A restart that did not use it (Windows drops a switch whose source or
    // target it cannot reach): the next run's clean-up removes it.
    kav::test::SetPendingRenames(others);
    EXPECT_EQ(files.RemoveLeftoversOf(target), std::vector<std::string>{staged});
    EXPECT_EQ(ListFolder(dir.Path()), "GRT60.dll");

    // A later run decides otherwise: its switch leaves the list, the
    // others stay as they were, and what waited is gone.
    auto waiting = files.CreateRestartReplacement(target, whyNot);
    ASSERT_NE(waiting, nullptr) << whyNot;
    waiting->Write("waits", 5);
    waiting->Commit();
    EXPECT_EQ(kav::test::PendingRenames(), scheduled);
    EXPECT_TRUE(files.RestartReplacementPending(target));
    EXPECT_EQ(files.WithdrawRestartReplacement(target, whyNot), RestartWithdrawal::Withdrawn) << whyNot;
    EXPECT_EQ(kav::test::PendingRenames(), others);
    EXPECT_FALSE(files.RestartReplacementPending(target)) << "only a pair of ours counts";
    EXPECT_EQ(ListFolder(dir.Path()), "GRT60.dll") << "what waited is gone";
    // Asking again is no error: with the pair gone, the answer is that nothing was scheduled.
    EXPECT_EQ(files.WithdrawRestartReplacement(target, whyNot), RestartWithdrawal::NothingScheduled);
    auto now = Replacement(files, target);
    ASSERT_NE(now, nullptr);
    now->Write("replaced now", 12);
    now->Commit();
    EXPECT_EQ(ReadFile(target), "replaced now");
}

// Our switch taken out of the Session Manager's list wherever it stands:
// every other entry stays, in its order, deletions (an empty destination)
// and replacing switches ("!") alike, and so does a switch of ours for
// another module. A list with nothing else goes altogether.
TEST(FileSystemTest, WithdrawingASwitchLeavesEveryOtherEntryAsItWas) {
    kav::test::KeepPendingRenames keep;
    ScratchDir dir;
    const std::string target = dir / "GRT60.dll", other = dir / "HVQ60.dll";
    WriteFile(target, "the module");
    const std::vector<std::string> ours = {"\\??\\" + target + ".kav-pending", "!\\??\\" + target};
    const std::vector<std::string> deletion = {"\\??\\C:\\other\\gone.tmp", ""};
    const std::vector<std::string> replacing = {"\\??\\C:\\other\\new.tmp", "!\\??\\C:\\other\\app.dll"};
    const std::vector<std::string> ourOther = {"\\??\\" + other + ".kav-pending", "!\\??\\" + other};
    // Joins the pairs into the flat list of strings in which the renames are stored.
    const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> items;
        for (const auto& part : parts) items.insert(items.end(), part.begin(), part.end());
        return items;
    };
    const struct {
        const char* name;
        std::vector<std::string> before, after;
    } cases[] = {
        {"first", join({ours, deletion, replacing}), join({deletion, replacing})},
        {"between", join({deletion, ours, replacing}), join({deletion, replacing})},
        {"last", join({replacing, deletion, ours}), join({replacing, deletion})},
        {"beside another module of ours", join({ourOther, ours, deletion}), join({ourOther, deletion})},
        {"alone", ours, {}},
        {"not there", join({deletion, replacing}), join({deletion, replacing})},
    };
    Win32FileSystem files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kav::test::SetPendingRenames(c.before);
        std::string whyNot;
        // The expected answer follows from the case itself: a list that stays the same had nothing
        // of ours in it. "between" goes from six strings to four, so it counts as withdrawn.
        const RestartWithdrawal expected =
            c.before == c.after ? RestartWithdrawal::NothingScheduled : RestartWithdrawal::Withdrawn;
        EXPECT_EQ(files.WithdrawRestartReplacement(target, whyNot), expected) << whyNot;
        EXPECT_EQ(kav::test::PendingRenames(), c.after);
        EXPECT_EQ(ReadFile(target), "the module");
    }
}

// Staged content that another program holds cannot be removed; once its
// switch is withdrawn it is harmless: the run's clean-up schedules its
// deletion at the next restart, and a later clean-up that finds it free
// removes it and takes the deletion back out of the list.
TEST(FileSystemTest, AWithdrawnSwitchsHeldContentGoesWithALaterCleanUp) {
    kav::test::KeepPendingRenames keep;
    kav::test::SetPendingRenames({});
    ScratchDir dir;
    const std::string target = dir / "GRT60.dll", staged = target + ".kav-pending";
    WriteFile(target, "the module");
    Win32FileSystem files;
    std::string whyNot;
    {
        auto waiting = files.CreateRestartReplacement(target, whyNot);
        ASSERT_NE(waiting, nullptr) << whyNot;
        waiting->Write("waits", 5);
        waiting->Commit();
    }
    // Starting from an empty list, one switch is exactly two strings, its source and its
    // destination.
    ASSERT_EQ(kav::test::PendingRenames().size(), 2u);
    {
        // The holder opens the staged file, not the target, so the switch can be taken from the
        // list while the file itself cannot be deleted.
        kav::test::ModuleHolder reader(kav::test::ModuleHolder::Open, staged);
        ASSERT_TRUE(reader.Held()) << reader.WhyNotHeld();
        EXPECT_EQ(files.WithdrawRestartReplacement(target, whyNot), RestartWithdrawal::Withdrawn) << whyNot;
        EXPECT_TRUE(kav::test::PendingRenames().empty());
        EXPECT_EQ(ListFolder(dir.Path()), "GRT60.dll GRT60.dll.kav-pending") << "held: it stays for now";
        const std::vector<kav::platform::Leftover> settled = files.ClearLeftovers(
            target, kav::platform::LeftoverPlace::BesideTarget, kav::platform::LeftoverSweep::Remove);
        ASSERT_EQ(settled.size(), 1u);
        EXPECT_EQ(settled[0].path, staged);
        EXPECT_EQ(settled[0].fate, kav::platform::LeftoverFate::RemovedAtRestart) << settled[0].why;
        // The staged path is back in the list, now with an empty destination: the restart deletes
        // it instead of moving it over the target.
        EXPECT_EQ(kav::test::PendingRenames(), (std::vector<std::string>{"\\??\\" + staged, ""}));
        EXPECT_EQ(ListFolder(dir.Path()), "GRT60.dll GRT60.dll.kav-pending");
    }
    // The reader has let go at the end of the block, so the file can be deleted at once and its
    // path is reported as removed.
    EXPECT_EQ(files.RemoveLeftoversOf(target), std::vector<std::string>{staged});
    EXPECT_EQ(ListFolder(dir.Path()), "GRT60.dll");
    EXPECT_TRUE(kav::test::PendingRenames().empty()) << "its deletion is no longer needed";
}

TEST(FileSystemTest, FilesInAFolderPastTheClassicLimitAreCreatedReplacedAndDeleted) {
    ScratchDir dir;
    std::string relative;
    // The first level adds 40 characters and each later one 41 with its backslash. From a scratch
    // path of 60 the sums run 100, 141, 182, 223, 264 and 305, so six levels are made.
    for (int level = 1; dir.Path().size() + relative.size() < 300; ++level) {
        std::string name = "level " + std::to_string(level) + " of a deep folder";
        // Pads the name with 'd' to a fixed length: "level 1 of a deep folder" has 24 characters
        // and gets 16 more.
        name.resize(40, 'd');
        relative += (relative.empty() ? "" : "\\") + name;
    }
    const std::string deep = dir.MakeAll(relative);
    const std::string target = deep + "\\GRT60.dll";
    ASSERT_GT(deep.size(), static_cast<size_t>(MAX_PATH));
    const DWORD made = GetFileAttributesW(kav::platform::win32::WidePath(deep).c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, so the directory bit alone would also pass for
    // a folder that is missing.
    ASSERT_TRUE(made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_DIRECTORY))
        << "the test could not make " << deep;

    Win32FileSystem files;
    EXPECT_FALSE(files.FileExists(target));
    EXPECT_FALSE(files.NameTaken(target));
    // The first round creates the file and the second replaces it, both through the same calls.
    for (const char* content : {"first library", "second, the replacement"}) {
        SCOPED_TRACE(content);
        std::string whyNot;
        auto output = Replacement(files, target, &whyNot);
        ASSERT_NE(output, nullptr) << (whyNot.empty() ? "in use" : whyNot);
        output->Write(content, std::strlen(content));
        output->Commit();
        output.reset();
        EXPECT_TRUE(files.FileExists(target));
        EXPECT_TRUE(files.NameTaken(target));
        EXPECT_EQ(ReadFile(target), content);
        auto input = files.OpenForReading(target);
        ASSERT_NE(input, nullptr);
        char block[64] = {};
        // Read's result gives the string its length, so a short or overlong read fails the
        // comparison. Both contents fit into one block.
        EXPECT_EQ(std::string(block, input->Read(block, sizeof block)), content);
    }
    {
        auto dropped = Replacement(files, target);
        ASSERT_NE(dropped, nullptr);
        dropped->Write("half", 4);
    }
    EXPECT_EQ(ListFolder(deep), "GRT60.dll") << "a replacement that was not committed leaves nothing";
    EXPECT_EQ(ReadFile(target), "second, the replacement");

    const DWORD ended = EndedProcessId();
    ASSERT_NE(ended, 0u);
    char suffix[40];
    // The name carries the writing process's id in hexadecimal and then a counter: id 4660 gives
    // ".1234-0.kav-new". The id of an ended process marks the file as left over.
    wsprintfA(suffix, ".%lx-0.kav-new", ended);
    const std::string leftover = target + suffix;
    WriteFile(leftover, "half a library");
    // Makes sure that the file really is in the deep folder, so that the removal below has
    // something to remove.
    ASSERT_EQ(ReadFile(leftover), "half a library");
    EXPECT_EQ(files.RemoveLeftoversOf(target), std::vector<std::string>{leftover});
    EXPECT_EQ(ListFolder(deep), "GRT60.dll");

    const std::string parent = deep.substr(0, deep.rfind('\\'));
    // Only the last name is expected, not a path; the 1 skips the backslash after the parent. The
    // parent is itself close to or past the classic limit, so listing it needs the long form too.
    EXPECT_EQ(files.Subdirectories(parent), std::vector<std::string>{deep.substr(parent.size() + 1)});
}

}  // namespace
