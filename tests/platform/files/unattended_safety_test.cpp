// What keeps an unattended run safe on a machine that someone else has
// arranged: the log writes only a file of its own, the checksum list's name
// cannot be taken by something that is no file, the replacements a killed run
// left behind are cleaned up (and nothing else is), and what waits for the
// restart reaches nothing else. One update at a time: system/update_lock_test.cpp.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/win32/files/file_system.h"
#include "platform/win32/files/log_file.h"
#include "platform/win32/files/report_file.h"
#include "platform/win32/handles/process.h"
#include "test_support.h"

namespace {

using kav::platform::win32::ExistingLog;
using kav::platform::win32::NameTheSameFile;
using kav::platform::win32::ProcessInformation;
using kav::platform::win32::Win32FileSystem;
using kav::platform::win32::Win32LogFile;
using kav::test::ExtraDrive;
using kav::test::GoneProcessId;
using kav::test::LeftoverName;
using kav::test::ListFolder;
using kav::test::ReadFile;
using kav::test::ScratchDir;
using kav::test::UnixLink;
using kav::test::WriteFile;

bool NoRunFile(const std::string&) { return false; }

// ---- The log ------------------------------------------------------------------

struct LogOpening {
    std::unique_ptr<Win32LogFile> log;
    std::string refusal;
};

LogOpening OpenLog(const std::string& path, ExistingLog existing = ExistingLog::Replace,
                   bool (*isRunFile)(const std::string&) = NoRunFile) {
    LogOpening opening;
    opening.log = Win32LogFile::Create(path, existing, isRunFile, opening.refusal);
    return opening;
}

TEST(LogFileTest, ANewFileOrAPlainOneOfItsOwnIsWrittenAndEmptiedFirst) {
    ScratchDir dir;
    LogOpening fresh = OpenLog(dir / "new.log");
    ASSERT_TRUE(fresh.log) << fresh.refusal;
    EXPECT_TRUE(fresh.log->WriteLine("first"));

    WriteFile(dir / "old.log", "an earlier run's log, longer than the new one");
    LogOpening replaced = OpenLog(dir / "old.log");
    ASSERT_TRUE(replaced.log) << replaced.refusal;
    EXPECT_TRUE(replaced.log->WriteLine("second"));
    replaced.log.reset();
    const std::string text = ReadFile(dir / "old.log");
    EXPECT_EQ(text.size(), 25 + 6 + 2u) << text;  // stamp, "second", CR LF
    EXPECT_EQ(text.find("earlier"), std::string::npos);

    // A line that is refused keeps an existing file, and still writes a new one.
    EXPECT_FALSE(OpenLog(dir / "old.log", ExistingLog::Keep).log);
    EXPECT_EQ(ReadFile(dir / "old.log"), text);
    EXPECT_TRUE(OpenLog(dir / "other.log", ExistingLog::Keep).log);
}

// Each of these names reaches another file: the log refuses it and leaves
// every file as it was.
TEST(LogFileTest, NeverWritesThroughALinkOrOverAFileOfTheRun) {
    ScratchDir dir;
    const std::string precious = dir / "GRT60.dll";
    WriteFile(precious, "a module library");

    ASSERT_TRUE(CreateHardLinkA((dir / "hard.log").c_str(), precious.c_str(), nullptr));
    LogOpening hard = OpenLog(dir / "hard.log");
    EXPECT_FALSE(hard.log);
    EXPECT_EQ(hard.refusal, "it is a hard link to a file that has other names");

    ASSERT_TRUE(DeleteFileA((dir / "hard.log").c_str()));

    const auto isModule = [](const std::string& name) { return lstrcmpiA(name.c_str(), "GRT60.dll") == 0; };
    LogOpening module = OpenLog(precious, ExistingLog::Replace, isModule);
    EXPECT_FALSE(module.log);
    EXPECT_EQ(module.refusal, "it names GRT60.dll, a file that the update reads or writes");

    // The short (8.3) name of a file of the run is that file.
    WriteFile(dir / "KavUpdater.exe", "the updater");
    char shortName[MAX_PATH];
    const DWORD length = GetShortPathNameA((dir / "KavUpdater.exe").c_str(), shortName, sizeof shortName);
    if (length > 0 && lstrcmpiA(shortName, (dir / "KavUpdater.exe").c_str()) != 0) {
        const auto isUpdater = [](const std::string& name) { return lstrcmpiA(name.c_str(), "KavUpdater.exe") == 0; };
        LogOpening alias = OpenLog(shortName, ExistingLog::Replace, isUpdater);
        EXPECT_FALSE(alias.log) << shortName;
    }
    EXPECT_EQ(ReadFile(dir / "KavUpdater.exe"), "the updater");

    UnixLink symbolic(dir / "link.log", precious);
    UnixLink sameName(dir / "sub.log", dir.Make("other") + "\\sub.log");
    UnixLink nowhere(dir / "nowhere.log", "");
    if (!symbolic.Made()) GTEST_SKIP() << "symbolic links are made through Wine";
    WriteFile(dir / "other\\sub.log", "another folder's log");
    LogOpening linked = OpenLog(dir / "link.log");
    EXPECT_FALSE(linked.log);
    EXPECT_EQ(linked.refusal, "it is a link to another file");
    LogOpening elsewhere = OpenLog(dir / "sub.log");
    EXPECT_FALSE(elsewhere.log);
    EXPECT_EQ(elsewhere.refusal, "it is a link to another file");
    LogOpening dangling = OpenLog(dir / "nowhere.log");
    EXPECT_FALSE(dangling.log);
    EXPECT_EQ(dangling.refusal, "it is a link that leads nowhere");
    EXPECT_EQ(ReadFile(precious), "a module library");
    EXPECT_EQ(ReadFile(dir / "other\\sub.log"), "another folder's log");
}

// Names that the system makes into a device, a folder, or a file of the run
// by another spelling, whether that file exists yet or not: refused before
// anything is opened, and nothing is made or changed.
TEST(LogFileTest, NamesTheSystemMakesIntoNoFileOfTheLogsOwnAreRefused) {
    ScratchDir dir;
    dir.Make("folder");
    WriteFile(dir / "KavUpdater.exe", "the updater");
    const auto isRunFile = [](const std::string& name) {
        return lstrcmpiA(name.c_str(), "_SETUP.1") == 0 || lstrcmpiA(name.c_str(), "KavUpdater.exe") == 0;
    };
    const std::string device = "it is a device, not a file";
    const std::string folder = "it is a folder";
    const std::string setupData = "it names _SETUP.1, a file that the update reads or writes";
    struct Case {
        std::string path;
        std::string refusal;
    };
    std::vector<Case> cases = {
        {"NUL", device},          {"nul.txt", device},          {dir / "NUL", device},
        {dir / "Nul .log", device}, {"CON", device},            {"CONOUT$", device},
        {dir / "COM1.log", device}, {dir / "lpt1", device},       {"AUX", device},
        {"PRN", device},          {dir / "folder", folder},     {dir / "folder\\", folder},
        {dir / "folder\\.", folder}, {dir / "folder. ", folder},  {dir / "no such folder\\", folder},
        {dir / "_SETUP.1.", setupData}, {dir / "_SETUP.1 . ", setupData}, {dir / "_SETUP.1:log", setupData},
        // A folder that is not there is made by nobody: a bad line, not a run without its log.
        {dir / "no such folder\\run.log", "its folder " + dir / "no such folder" + " does not exist"},
        {dir / "KavUpdater.exe\\run.log", "its folder " + dir / "KavUpdater.exe" + " is a file, not a folder"},
    };
    if (const char absent = kav::test::AbsentDriveLetter())
        cases.push_back({std::string(1, absent) + ":\\Logs\\run.log",
                         "its folder " + std::string(1, absent) + ":\\Logs does not exist"});
    char shortName[MAX_PATH];
    const DWORD length = GetShortPathNameA((dir / "KavUpdater.exe").c_str(), shortName, sizeof shortName);
    if (length > 0 && lstrcmpiA(shortName, (dir / "KavUpdater.exe").c_str()) != 0)
        cases.push_back({shortName, "it names KavUpdater.exe, a file that the update reads or writes"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(kav::platform::win32::WhyNotALogName(c.path, isRunFile), c.refusal);
        LogOpening opening = OpenLog(c.path, ExistingLog::Replace, isRunFile);
        EXPECT_FALSE(opening.log);
        EXPECT_EQ(opening.refusal, c.refusal);
    }
    EXPECT_EQ(ListFolder(dir.Path()), "KavUpdater.exe folder") << "nothing was made";
    EXPECT_EQ(ReadFile(dir / "KavUpdater.exe"), "the updater");
    EXPECT_EQ(kav::platform::win32::WhyNotALogName(dir / "run.log.", isRunFile), "");
}

// ---- The report beside the log ---------------------------------------------------

// A report must never be the log's file, by whatever way its name leads
// there: the files are compared, or, while neither is there yet, their
// folders and their names.
TEST(ReportFileTest, NamesTheLogsFileByAnyWayThereAsTheSameFile) {
    ScratchDir dir;
    const std::string log = dir / "run.log";
    ExtraDrive drive(dir.Path());
    UnixLink folderLink(dir / "linked", dir.Path());
    std::vector<std::string> ways = {dir / "RUN.LOG", dir.Path() + "\\.\\run.log"};
    if (drive.Made()) ways.push_back(drive.Root() + "run.log");
    if (folderLink.Made()) ways.push_back(dir / "linked\\run.log");
    for (const bool there : {false, true}) {
        if (there) WriteFile(log, "the log");
        for (const std::string& way : ways) {
            SCOPED_TRACE(way + (there ? ", the log there" : ", the log still to be made"));
            EXPECT_TRUE(NameTheSameFile(way, log));
            EXPECT_TRUE(NameTheSameFile(log, way));
        }
    }
    // Another file, there or not, and the log's name in another folder.
    WriteFile(dir / "report.json", "{}");
    dir.Make("other");
    for (const std::string& other : {dir / "report.json", dir / "new.json", dir / "other\\run.log"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(NameTheSameFile(other, log));
        if (drive.Made()) {
            EXPECT_FALSE(NameTheSameFile(other, drive.Root() + "run.log"));
        }
    }
    // Both are made wherever the tests run under Wine, as the e2e suite's are.
    EXPECT_TRUE(drive.Made() && folderLink.Made()) << "no second drive letter or folder link in this prefix";
}

// ---- The checksum list's name ---------------------------------------------------

TEST(FileSystemTest, NameTakenSeesFoldersAndLinksThatLeadNowhere) {
    ScratchDir dir;
    Win32FileSystem files;
    WriteFile(dir / "SHA256SUMS", "");
    EXPECT_TRUE(files.NameTaken(dir / "SHA256SUMS"));
    EXPECT_TRUE(files.NameTaken(dir.Make("folder")));
    EXPECT_FALSE(files.NameTaken(dir / "nothing"));
    EXPECT_FALSE(files.NameTaken(dir / "no folder\\nothing"));
    EXPECT_EQ(ListFolder(dir.Path()), "SHA256SUMS folder") << "asking leaves nothing behind";

    EXPECT_EQ(files.OpenForReading(dir / "folder"), nullptr);
    UnixLink nowhere(dir / "nowhere", "");
    if (!nowhere.Made()) GTEST_SKIP() << "symbolic links are made through Wine";
    EXPECT_FALSE(files.FileExists(dir / "nowhere"));
    EXPECT_EQ(files.OpenForReading(dir / "nowhere"), nullptr);
    EXPECT_TRUE(files.NameTaken(dir / "nowhere"));
}

// ---- Leftovers of killed runs ------------------------------------------------------

TEST(FileSystemTest, RemovesOnlyTheLeftoversOfProcessesThatAreGone) {
    kav::test::KeepPendingRenames keep;
    kav::test::SetPendingRenames({});
    ScratchDir dir;
    Win32FileSystem files;
    const std::string target = dir / "GRT60.dll";
    WriteFile(target, "old library");
    const DWORD gone = GoneProcessId();
    ASSERT_NE(gone, 0u);

    const std::string leftover = LeftoverName(target, gone, 0);
    const std::string second = LeftoverName(target, gone, 0x1f);
    WriteFile(leftover, "half a library");
    WriteFile(second, "another half");
    // Kept: a live process's replacement at work, names that are not this
    // program's, a file that is held open (its deletion waits for the next
    // restart), a hard link to another file.
    // The live process: a program started suspended, running until the end
    // of the test, so that its id cannot be let go meanwhile.
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION running{};
    char command[] = "cmd.exe /c exit";
    ASSERT_TRUE(CreateProcessA("C:\\windows\\system32\\cmd.exe", command, nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                               nullptr, nullptr, &startup, &running));
    CloseHandle(running.hThread);
    struct Ender {
        HANDLE process;
        ~Ender() {
            TerminateProcess(process, 0);
            CloseHandle(process);
        }
    } ender{running.hProcess};
    const std::string live = LeftoverName(target, running.dwProcessId, 0);
    const std::string ours = LeftoverName(target, GetCurrentProcessId(), 0);
    const std::string foreign = target + ".backup.kav-new";
    const std::string zeros = target + ".0" + LeftoverName("", gone, 2).substr(1);
    const std::string held = LeftoverName(target, gone, 3);
    const std::string hardLink = LeftoverName(target, gone, 4);
    const std::string precious = dir / "precious.dat";
    for (const std::string& path : {live, ours, foreign, zeros, held, precious}) WriteFile(path, "keep");
    ASSERT_TRUE(CreateHardLinkA(hardLink.c_str(), precious.c_str(), nullptr));
    HANDLE open = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(open, INVALID_HANDLE_VALUE);

    std::vector<std::string> removed = files.RemoveLeftoversOf(target);
    CloseHandle(open);
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected{leftover, second};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (const std::string& path : {leftover, second}) EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
    for (const std::string& path : {live, ours, foreign, zeros, held, hardLink}) EXPECT_EQ(ReadFile(path), "keep") << path;
    EXPECT_EQ(kav::test::PendingRenames(), (std::vector<std::string>{"\\??\\" + held, ""}));
    EXPECT_EQ(ReadFile(target), "old library");
    DeleteFileA(held.c_str());
    DeleteFileA(live.c_str());

    UnixLink link(LeftoverName(target, gone, 5), precious);
    if (!link.Made()) GTEST_SKIP() << "symbolic links are made through Wine";
    EXPECT_TRUE(files.RemoveLeftoversOf(target).empty()) << "a link is not removed, nor what it leads to";
    EXPECT_EQ(ReadFile(precious), "keep");
}

// Whatever someone placed under the name that waits for the restart: a link
// to another file is neither written through nor cleaned up with what it
// leads to, and staging puts a file of its own in the link's place; a folder
// there makes the staging fail with the system's reason and changes nothing.
TEST(RestartStagingTest, ALinkOrAFolderUnderTheStagingNameReachesNothingElse) {
    kav::test::KeepPendingRenames keep;
    ScratchDir dir;
    Win32FileSystem files;
    const std::string target = dir / "GRT60.dll", staged = target + ".kav-pending";
    const std::string precious = dir.Make("elsewhere") + "\\precious.dll";
    WriteFile(target, "old library");
    WriteFile(precious, "keep");
    std::string whyNot;
    {
        UnixLink link(staged, precious);
        if (!link.Made()) GTEST_SKIP() << "symbolic links are made through Wine";
        EXPECT_TRUE(files.RemoveLeftoversOf(target).empty()) << "a link is not removed, nor what it leads to";
        auto waiting = files.CreateRestartReplacement(target, whyNot);
        ASSERT_NE(waiting, nullptr) << whyNot;
        waiting->Write("new library", 11);
        waiting->Commit();
        EXPECT_EQ(ReadFile(precious), "keep") << "not written through";
        EXPECT_EQ(ReadFile(staged), "new library");
    }
    kav::test::SetPendingRenames(keep.Before());
    DeleteFileA(staged.c_str());
    ASSERT_TRUE(CreateDirectoryA(staged.c_str(), nullptr));
    auto waiting = files.CreateRestartReplacement(target, whyNot);
    ASSERT_NE(waiting, nullptr) << whyNot;
    waiting->Write("new library", 11);
    EXPECT_THROW(waiting->Commit(), kav::platform::PlatformError);
    waiting.reset();
    EXPECT_EQ(kav::test::PendingRenames(), keep.Before()) << "nothing scheduled";
    EXPECT_EQ(ListFolder(dir.Path()), "GRT60.dll GRT60.dll.kav-pending elsewhere");
    EXPECT_EQ(ReadFile(target), "old library");
}

}  // namespace
