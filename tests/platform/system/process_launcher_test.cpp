// Starting a program, with the quoted installation directory arriving as
// one argument; a start that fails says why; waiting for a started one.
#include "platform/win32/system/process_launcher.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "platform/win32/system/process_environment.h"
#include "test_support.h"

namespace {

using kav::platform::ProgramStart;
using kav::platform::win32::ChildEnvironment;
using kav::platform::win32::Win32ProcessLauncher;
using kav::test::ReadFile;

// A directory with blanks, and a drive root whose backslash must not
// swallow the closing quote.
TEST(ProcessLauncherTest, QuotedDirectoryArrivesAsOneArgument) {
    for (const std::string directory : {"C:\\Program Files\\Tarvex\\KAV", "D:\\"}) {
        kav::test::ScratchDir dir;
        // The installer's own path holds blanks too.
        CreateDirectoryA((dir / "Update Folder").c_str(), nullptr);
        const std::string program = dir / "Update Folder\\INSTDLL.EXE";
        ASSERT_TRUE(CopyFileA((kav::test::ExeDir() + "argv_recorder.exe").c_str(), program.c_str(), FALSE));
        const std::string record = dir / "argv.txt";
        SetEnvironmentVariableA("KAV_ARGV_FILE", record.c_str());

        Win32ProcessLauncher launcher;
        launcher.Start(program, {program, "\"" + directory + "\""});
        SetEnvironmentVariableA("KAV_ARGV_FILE", nullptr);

        // Not waited for by the launcher; the test waits for the record.
        std::string recorded = ReadFile(record);
        for (int i = 0; i < 200 && recorded == "<missing>"; ++i) {
            Sleep(50);
            recorded = ReadFile(record);
        }
        EXPECT_EQ(recorded, program + "\n" + directory + "\n");
        Sleep(200);  // let the helper end before its folder goes
    }
}

// A program that cannot start is reported with the system's reason and
// code, the program named where the system's message has a placeholder for
// it: no file at all, and a file that is no program (random bytes, as a
// damaged download leaves).
TEST(ProcessLauncherTest, AProgramThatCannotStartIsReportedWithTheSystemsError) {
    kav::test::ScratchDir dir;
    std::string noise;
    for (int i = 0; i < 5000; ++i) noise += static_cast<char>((i * 7919 + 13) & 0xFF);
    const std::string damaged = dir / "INSTDLL.EXE";
    kav::test::WriteFile(damaged, noise);
    const struct {
        std::string program;
        std::uint32_t error;
    } cases[] = {{dir / "missing.exe", ERROR_FILE_NOT_FOUND}, {damaged, ERROR_BAD_EXE_FORMAT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        Win32ProcessLauncher launcher;
        const ProgramStart start = launcher.Start(c.program, {c.program, "\"C:\\KAV\""});
        EXPECT_EQ(start.program, nullptr);
        EXPECT_EQ(start.error, c.error);
        EXPECT_NE(start.why.find("(error " + std::to_string(c.error) + ")"), std::string::npos) << start.why;
        EXPECT_EQ(start.why.find("%1"), std::string::npos) << start.why;
    }
}

// A started program can be waited for: its exit code when it ends in time,
// nothing when it still runs at the deadline, which leaves it running.
TEST(ProcessLauncherTest, AStartedProgramIsWaitedForUpToItsDeadline) {
    kav::test::ScratchDir dir;
    const std::string program = kav::test::FixtureDir() + "\\INSTDLL.EXE";
    // Each its own record: two stubs that write one file at once race for it.
    Win32ProcessLauncher launcher;
    SetEnvironmentVariableA("KAV_INSTALLER_LOG", (dir / "ends.txt").c_str());
    ProgramStart ends = launcher.Start(program, {program, "\"C:\\KAV\""}, "/exit=3010");
    SetEnvironmentVariableA("KAV_INSTALLER_LOG", (dir / "runs.txt").c_str());
    ProgramStart runs = launcher.Start(program, {program, "\"C:\\KAV\""}, "/sleep=120000");
    SetEnvironmentVariableA("KAV_INSTALLER_LOG", nullptr);
    ASSERT_NE(ends.program, nullptr) << ends.why;
    ASSERT_NE(runs.program, nullptr) << runs.why;
    EXPECT_EQ(ends.program->WaitForExit(60), std::optional<std::uint32_t>(3010));
    EXPECT_EQ(runs.program->WaitForExit(1), std::nullopt);
    HANDLE still = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, runs.program->Id());
    ASSERT_NE(still, nullptr) << "left running";
    runs.program.reset();
    EXPECT_EQ(WaitForSingleObject(still, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "letting go ends nothing";
    TerminateProcess(still, 1);
    WaitForSingleObject(still, 10000);
    CloseHandle(still);
}

// A started program gets our environment, but no drive folder too long to
// be a current directory: Wine's process start dies of one.
TEST(ProcessLauncherTest, TheChildsEnvironmentLeavesOutDriveFoldersTooLongForACurrentDirectory) {
    const std::wstring longFolder = L"Y:\\" + std::wstring(300, L'd');
    ASSERT_TRUE(SetEnvironmentVariableW(L"=Y:", longFolder.c_str()));
    ASSERT_TRUE(SetEnvironmentVariableW(L"=X:", L"X:\\short"));
    ASSERT_TRUE(SetEnvironmentVariableW(L"KAV_CHILD_ENVIRONMENT", longFolder.c_str()));
    const std::wstring block = ChildEnvironment();
    SetEnvironmentVariableW(L"=Y:", nullptr);
    SetEnvironmentVariableW(L"=X:", nullptr);
    SetEnvironmentVariableW(L"KAV_CHILD_ENVIRONMENT", nullptr);

    ASSERT_GE(block.size(), 2u);
    EXPECT_EQ(block.substr(block.size() - 2), std::wstring(2, L'\0')) << "the block ends in two terminators";
    const auto has = [&](const std::wstring& entry) { return block.find(entry + L'\0') != std::wstring::npos; };
    EXPECT_FALSE(has(L"=Y:=" + longFolder));
    EXPECT_TRUE(has(L"=X:=X:\\short"));
    EXPECT_TRUE(has(L"KAV_CHILD_ENVIRONMENT=" + longFolder)) << "other variables pass whatever their length";
}

// Between its check and its start, the installer is held: it cannot be
// written, replaced, renamed or removed, no folder on its path can be
// renamed (so its path cannot come to name another file), and it still
// starts.
TEST(ProcessLauncherTest, AHeldProgramCannotBeChangedAndStillStarts) {
    kav::test::ScratchDir top;
    const std::string folder = top.MakeAll("outer\\Update");
    kav::test::ScratchDir dir;
    const std::string program = folder + "\\INSTDLL.EXE";
    const std::string other = folder + "\\other.exe";
    ASSERT_TRUE(CopyFileA((kav::test::ExeDir() + "argv_recorder.exe").c_str(), program.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(program.c_str(), other.c_str(), FALSE));
    const std::string record = dir / "argv.txt";
    SetEnvironmentVariableA("KAV_ARGV_FILE", record.c_str());

    Win32ProcessLauncher launcher;
    std::string whyNot;
    std::unique_ptr<kav::platform::InputFile> held = launcher.Hold(program, whyNot);
    ASSERT_TRUE(held);
    char head[2] = {};
    EXPECT_EQ(held->Read(head, sizeof head), 2u);
    EXPECT_EQ(std::string(head, 2), "MZ");

    HANDLE writer = CreateFileA(program.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(MoveFileExA(other.c_str(), program.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(ReplaceFileA(program.c_str(), other.c_str(), nullptr, 0, nullptr, nullptr));
    EXPECT_FALSE(MoveFileA(program.c_str(), (folder + "\\moved.exe").c_str()));
    EXPECT_FALSE(DeleteFileA(program.c_str()));
    for (const std::string& onThePath : {folder, top / "outer"}) {
        EXPECT_FALSE(MoveFileExA(onThePath.c_str(), (onThePath + " moved").c_str(), 0)) << onThePath;
        MoveFileExA((onThePath + " moved").c_str(), onThePath.c_str(), 0);
    }

    launcher.Start(program, {program, "\"C:\\KAV\""});
    SetEnvironmentVariableA("KAV_ARGV_FILE", nullptr);
    std::string recorded = ReadFile(record);
    for (int i = 0; i < 200 && recorded == "<missing>"; ++i) {
        Sleep(50);
        recorded = ReadFile(record);
    }
    EXPECT_EQ(recorded, program + "\nC:\\KAV\n") << "started while held";
    held.reset();
    Sleep(200);  // let the helper end before its folder goes
}

// A program that another program has open for writing cannot be held, and
// says so as "in use" (no reason), unlike one that is not there.
TEST(ProcessLauncherTest, AProgramOpenForWritingElsewhereIsInUse) {
    kav::test::ScratchDir dir;
    const std::string program = dir / "INSTDLL.EXE";
    ASSERT_TRUE(CopyFileA((kav::test::ExeDir() + "argv_recorder.exe").c_str(), program.c_str(), FALSE));
    Win32ProcessLauncher launcher;
    std::string whyNot = "unset";
    {
        HANDLE writer = CreateFileA(program.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        EXPECT_EQ(launcher.Hold(program, whyNot), nullptr);
        EXPECT_EQ(whyNot, "");
        CloseHandle(writer);
    }
    EXPECT_NE(launcher.Hold(program, whyNot), nullptr);
    EXPECT_EQ(launcher.Hold(dir / "missing.exe", whyNot), nullptr);
    EXPECT_NE(whyNot, "");
}

}  // namespace
