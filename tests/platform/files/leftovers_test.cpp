// What the updater leaves for the next restart of Windows and what it
// leaves behind, against Wine's registry and files: our entries land whole
// in a Session Manager's list that another program left malformed, and are
// read back as the system reads it while it starts; the files of ours that
// runs left behind go (at the restart when another program holds them),
// and nothing else does.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/pending_renames.h"
#include "platform/win32/files/file_system.h"
#include "platform/win32/handles/process.h"
#include "platform/win32/wide_text.h"
#include "test_support.h"

namespace {

using kav::platform::Leftover;
using kav::platform::LeftoverFate;
using kav::platform::LeftoverPlace;
using kav::platform::LeftoverSweep;
using kav::platform::PendingRename;
using kav::platform::RenamesMeantBy;
using kav::platform::RenamesPerformedAtStart;
using kav::platform::win32::ProcessInformation;
using kav::platform::win32::Win32FileSystem;
using kav::test::GoneProcessId;
using kav::test::LeftoverName;
using kav::test::ListFolder;
using kav::test::ReadFile;
using kav::test::ScratchDir;
using kav::test::WriteFile;

const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingRenames[] = L"PendingFileRenameOperations";

// The list's bytes exactly as stored, and its type.
std::vector<std::uint8_t> StoredList(DWORD* type = nullptr) {
    HKEY key = nullptr;
    std::vector<std::uint8_t> data;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return data;
    DWORD kind = 0, size = 0;
    if (RegQueryValueExW(key, kPendingRenames, nullptr, &kind, nullptr, &size) == ERROR_SUCCESS) {
        data.resize(size);
        RegQueryValueExW(key, kPendingRenames, nullptr, &kind, data.data(), &size);
        data.resize(size);
    }
    if (type) *type = kind;
    RegCloseKey(key);
    return data;
}

void StoreList(const std::vector<std::uint8_t>& data, DWORD type = REG_MULTI_SZ) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, kPendingRenames, 0, type, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// UTF-16 little-endian bytes of `text`, which may hold NULs, with one byte
// more when `oddByte` is given.
std::vector<std::uint8_t> Bytes(const std::wstring& text, int oddByte = -1) {
    std::vector<std::uint8_t> data;
    for (const wchar_t c : text) {
        data.push_back(static_cast<std::uint8_t>(c & 0xFF));
        data.push_back(static_cast<std::uint8_t>((c >> 8) & 0xFF));
    }
    if (oddByte >= 0) data.push_back(static_cast<std::uint8_t>(oddByte));
    return data;
}

std::u16string Utf16(const std::string& utf8) {
    const std::wstring wide = kav::platform::win32::Wide(utf8);
    return std::u16string(wide.begin(), wide.end());
}

// Another program's replacing switch and deletion, each string with its NUL
// but for the deletion's empty destination and the list's closing one.
const std::wstring kOthers = std::wstring(L"\\??\\C:\\other\\new.tmp") + L'\0' + L"!\\??\\C:\\other\\app.dll" + L'\0' +
                             L"\\??\\C:\\other\\gone.tmp" + L'\0';
const std::vector<PendingRename> kOtherEntries = {{u"\\??\\C:\\other\\new.tmp", u"!\\??\\C:\\other\\app.dll"},
                                                  {u"\\??\\C:\\other\\gone.tmp", u""}};

// Another program's list, malformed in each of the ways programs leave it.
struct MalformedList {
    const char* name;
    std::vector<std::uint8_t> data;
};
const MalformedList kMalformed[] = {
    {"no closing empty string", Bytes(kOthers + std::wstring(1, L'\0'))},
    {"an odd byte length", Bytes(kOthers + std::wstring(2, L'\0'), 0)},
    {"the closing NUL cut in half", Bytes(kOthers + std::wstring(1, L'\0'), 0)},
    {"no closing NULs at all",
     Bytes(kOthers + L'\0' + L"\\??\\C:\\other\\a.tmp" + L'\0' + L"\\??\\C:\\other\\b.tmp")},
};

}  // namespace

// A held target's switch, scheduled into each malformed list: the system,
// reading the list as it starts, performs every other entry in its order
// and then ours, whole.
TEST(RestartStagingTest, OurSwitchLandsWholeInAListThatAnotherProgramLeftMalformed) {
    kav::test::KeepPendingRenames keep;
    ScratchDir dir;
    const std::string target = dir / "GRT60.dll", staged = target + ".kav-pending";
    WriteFile(target, "old library");
    Win32FileSystem files;
    for (const MalformedList& list : kMalformed) {
        SCOPED_TRACE(list.name);
        StoreList(list.data);
        std::vector<PendingRename> expected = RenamesMeantBy(list.data);
        ASSERT_GE(expected.size(), 1u);
        expected.push_back({u"\\??\\" + Utf16(staged), u"!\\??\\" + Utf16(target)});
        for (int run = 1; run <= 2; ++run) {  // a second run schedules nothing twice
            std::string whyNot;
            auto waiting = files.CreateRestartReplacement(target, whyNot);
            ASSERT_NE(waiting, nullptr) << whyNot;
            waiting->Write("new library", 11);
            waiting->Commit();
            EXPECT_EQ(RenamesPerformedAtStart(StoredList()), expected) << "run " << run;
        }
        EXPECT_EQ(ReadFile(staged), "new library");
    }
}

// A list that is no list of strings cannot be read back as the system reads
// it: the switch fails with the reason, the staged content goes, and the
// value stays as it was, with nothing of ours.
TEST(RestartStagingTest, AListThatCannotHoldOurSwitchFailsItAndKeepsNothingOfOurs) {
    kav::test::KeepPendingRenames keep;
    ScratchDir dir;
    const std::string target = dir / "GRT60.dll";
    WriteFile(target, "old library");
    const std::vector<std::uint8_t> binary = Bytes(kOthers + std::wstring(1, L'\0'));
    StoreList(binary, REG_BINARY);
    Win32FileSystem files;
    std::string whyNot;
    auto waiting = files.CreateRestartReplacement(target, whyNot);
    ASSERT_NE(waiting, nullptr) << whyNot;
    waiting->Write("new library", 11);
    EXPECT_THROW(waiting->Commit(), kav::platform::PlatformError);
    waiting.reset();
    DWORD type = 0;
    EXPECT_EQ(StoredList(&type), binary);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(ListFolder(dir.Path()), "GRT60.dll");
}

// A leftover that another program holds is deleted at the next restart: the
// deletion (an empty destination) lands whole in a malformed list too, and
// /check's sweep only finds it.
TEST(LeftoverTest, AHeldLeftoverIsDeletedAtTheRestartAndCheckOnlyFindsIt) {
    kav::test::KeepPendingRenames keep;
    ScratchDir dir;
    const std::string target = dir / "GRT60.dll";
    WriteFile(target, "old library");
    const DWORD gone = GoneProcessId();
    ASSERT_NE(gone, 0u);
    const std::string leftover = LeftoverName(target, gone, 0);
    WriteFile(leftover, "half a library");
    StoreList(kMalformed[0].data);
    Win32FileSystem files;
    kav::test::ModuleHolder reader(kav::test::ModuleHolder::Open, leftover);
    ASSERT_TRUE(reader.Held()) << reader.WhyNotHeld();

    std::vector<Leftover> settled = files.ClearLeftovers(target, LeftoverPlace::BesideTarget, LeftoverSweep::OnlyFind);
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].fate, LeftoverFate::Found);
    EXPECT_EQ(StoredList(), kMalformed[0].data) << "/check changes nothing";

    settled = files.ClearLeftovers(target, LeftoverPlace::BesideTarget, LeftoverSweep::Remove);
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].path, leftover);
    EXPECT_EQ(settled[0].fate, LeftoverFate::RemovedAtRestart) << settled[0].why;
    std::vector<PendingRename> expected = kOtherEntries;
    expected.push_back({u"\\??\\" + Utf16(leftover), u""});
    EXPECT_EQ(RenamesPerformedAtStart(StoredList()), expected);
    EXPECT_EQ(ReadFile(leftover), "half a library");
}

// Beside a report only the names that the report's writing gives its new
// file are taken: this program's, with a process that is gone, and those of
// earlier updaters (no process in the name). A folder under such a name
// stays and is said; a live process's file and other names are not listed.
TEST(LeftoverTest, BesideAReportOnlyItsOwnNamesGo) {
    ScratchDir dir;
    const std::string report = dir / "report.json";
    WriteFile(report, "{}");
    const DWORD gone = GoneProcessId();
    ASSERT_NE(gone, 0u);
    const std::vector<std::string> ours = {report + ".kav-new", report + ".kav-new-3", LeftoverName(report, gone, 0)};
    const std::vector<std::string> notOurs = {report + ".kav-new-03", report + ".kav-new-100", report + ".old",
                                              LeftoverName(report, GetCurrentProcessId(), 0)};
    for (const std::string& path : ours) WriteFile(path, "half a report");
    for (const std::string& path : notOurs) WriteFile(path, "keep");
    const std::string folder = report + ".kav-new-5";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    const std::string before = ListFolder(dir.Path());

    Win32FileSystem files;
    const auto fates = [](const std::vector<Leftover>& settled) {
        std::vector<std::string> said;
        for (const Leftover& leftover : settled) said.push_back(leftover.path + " " + std::to_string(static_cast<int>(leftover.fate)));
        std::sort(said.begin(), said.end());
        return said;
    };
    const auto expected = [&](LeftoverFate fate) {
        std::vector<std::string> said;
        for (const std::string& path : ours) said.push_back(path + " " + std::to_string(static_cast<int>(fate)));
        said.push_back(folder + " " + std::to_string(static_cast<int>(LeftoverFate::Kept)));
        std::sort(said.begin(), said.end());
        return said;
    };
    EXPECT_EQ(fates(files.ClearLeftovers(report, LeftoverPlace::BesideReport, LeftoverSweep::OnlyFind)),
              expected(LeftoverFate::Found));
    EXPECT_EQ(ListFolder(dir.Path()), before);
    const std::vector<Leftover> settled = files.ClearLeftovers(report, LeftoverPlace::BesideReport, LeftoverSweep::Remove);
    EXPECT_EQ(fates(settled), expected(LeftoverFate::Removed));
    for (const Leftover& leftover : settled) {
        if (leftover.path == folder) {
            EXPECT_EQ(leftover.why, "it is a folder");
        }
    }
    for (const std::string& path : ours) EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << path;
    for (const std::string& path : notOurs) EXPECT_EQ(ReadFile(path), "keep") << path;
    EXPECT_EQ(ReadFile(report), "{}");
    RemoveDirectoryA(folder.c_str());
}
