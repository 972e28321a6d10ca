// The library service through the probe host: what healthy libraries answer
// comes back as it would in-process, and a library that hangs, ends or
// damages its process costs one failed request, never the updater; the host
// runs without the updater's rights and never outlives it.
#include "platform/win32/probe/probe_host_client.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/kav_module.h"
#include "platform/win32/files/file_system.h"
#include "platform/win32/handles/process.h"
#include "platform/win32/wide_text.h"
#include "test_support.h"
#include "wait.h"

namespace {

using kav::platform::LibraryFault;
using kav::platform::TModule;
using kav::platform::win32::ProbeHostLibraryLoader;
using kav::platform::win32::ProcessInformation;
using kav::platform::win32::Win32FileSystem;
using kav::platform::win32::WidePath;
using kav::test::FixtureLibrary;
using kav::test::ListFolder;
using kav::test::ReadFile;
using kav::test::ScratchDir;
using kav::test::WriteFile;

// The updater's executable, which is the host.
std::string UpdaterExe() {
    std::string path = KAV_UPDATER_EXE;
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

bool ProcessRuns(DWORD id) {
    ProcessInformation process;
    return id && process.Open(id, SYNCHRONIZE) && process.Running();
}

// What a probe of the library at `path` shows: its text, or what the
// failure says; as the scan probes, a library whose probe fails stays held.
std::string ProbeAt(TModule& holder, const std::string& path) {
    try {
        if (!holder.Load(path)) return "<not loaded>";
        const std::string text = holder.Version().value_or("<null>");
        holder.Release();
        return text;
    } catch (const LibraryFault& e) {
        return std::string("failed: ") + e.what();
    }
}

std::string Probe(TModule& holder, const std::string& fixture) { return ProbeAt(holder, FixtureLibrary(fixture)); }

TEST(ProbeHostTest, HealthyLibrariesAnswerAsInTheUpdatersOwnProcess) {
    ProbeHostLibraryLoader libraries(UpdaterExe());
    TModule holder(libraries);
    EXPECT_EQ(Probe(holder, "fixture_GRT_older"), "GRT : 6.7.7.2 dated 2006");
    EXPECT_EQ(Probe(holder, "fixture_GRT_returns_null"), "<null>");
    EXPECT_EQ(Probe(holder, "fixture_GRT_no_version"), "No Version info available");
    EXPECT_EQ(Probe(holder, "fixture_GRT_long_text").size(), 255u);
    EXPECT_EQ(Probe(holder, "fixture_GRT_self_handled_fault"), "GRT : 6.7.7.2 dated 2006");
    EXPECT_EQ(Probe(holder, "no such library"), "<not loaded>");
    const DWORD host = libraries.HostProcessId();
    EXPECT_NE(host, 0u);
    EXPECT_NE(host, GetCurrentProcessId());
    EXPECT_EQ(Probe(holder, "fixture_BXN_current"), "BXN : 6.8.0.16");
    EXPECT_EQ(libraries.HostProcessId(), host) << "one host serves every healthy probe";
}

// A module's replacement is asked its version in the host before it moves:
// sealed, the host loads it, and nobody can write, rename or delete it
// meanwhile; let go of, it takes the module's place.
TEST(ProbeHostTest, ASealedReplacementAnswersInTheHostAndCannotBeChanged) {
    ScratchDir dir;
    const std::string target = dir / "GRT60.dll";
    WriteFile(target, "old");
    const std::string library = ReadFile(FixtureLibrary("fixture_GRT_current"));
    Win32FileSystem files;
    std::string whyNot;
    auto output = files.CreateReplacement(target, whyNot);
    ASSERT_NE(output, nullptr) << whyNot;
    output->Write(library.data(), library.size());
    const std::string sealed = output->Seal();

    ProbeHostLibraryLoader libraries(UpdaterExe());
    TModule holder(libraries);
    ASSERT_TRUE(holder.Load(sealed));
    EXPECT_EQ(holder.Version().value_or("<null>"), "GRT : 6.8.0.1");
    holder.Release();
    HANDLE writer = CreateFileW(WidePath(sealed).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(MoveFileW(WidePath(sealed).c_str(), WidePath(dir / "elsewhere.dll").c_str()));
    EXPECT_FALSE(DeleteFileW(WidePath(sealed).c_str()));
    libraries.ReleaseAll();

    output->Commit();
    EXPECT_TRUE(ReadFile(target) == library);
    EXPECT_EQ(ListFolder(dir.Path()), "GRT60.dll");
}

// Each bad library fails its own probe with what it did; the next probe
// finds a host that answers.
TEST(ProbeHostTest, ALibraryThatHangsEndsOrDamagesItsProcessFailsAloneAndSaysWhat) {
    ProbeHostLibraryLoader libraries(UpdaterExe());
    libraries.SetDeadline(3);
    TModule holder(libraries);
    struct Case {
        const char* fixture;
        const char* said;
    } cases[] = {
        {"fixture_GRT_version_hangs", "failed: did not answer within 3 s"},
        {"fixture_GRT_dllmain_hangs", "failed: did not answer within 3 s"},
        {"fixture_GRT_exits_process", "failed: ended the probe host"},
        {"fixture_GRT_terminates_process", "failed: ended the probe host"},
        {"fixture_GRT_fault_null_deref", "failed: raised 0xC0000005"},
        {"fixture_GRT_thread_faults", "failed: ended the probe host"},
        {"fixture_GRT_raises_software", "failed: raised 0x0EEDFADE"},
        {"fixture_GRT_corrupts_heap", "failed: raised 0xC0000005 and damaged the probe host"},
        {"fixture_GRT_stack_overflow", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string said = Probe(holder, c.fixture);
        if (*c.said)
            EXPECT_EQ(said, c.said);
        else
            EXPECT_EQ(said.rfind("failed: ", 0), 0u) << said;
        holder.LeaveLoaded();
        EXPECT_EQ(Probe(holder, "fixture_GRT_current"), "GRT : 6.8.0.1") << "after " << c.fixture;
    }
}

// Once a library of a scan has missed its deadline, the libraries after it
// are asked side by side in hosts of their own: those that hang fail as
// failed queries, the others answer as they would have, and the scan takes
// every answer in its own order. A library whose fault leaves it loaded
// holds its file until everything is let go, and then no host is left.
TEST(ProbeHostTest, AfterAMissedDeadlineTheRestAreAskedSideBySideAndAnswerInTheScansOrder) {
    ScratchDir dir;
    const std::string faulting = dir / "GRT60.dll";
    ASSERT_TRUE(CopyFileA(FixtureLibrary("fixture_GRT_fault_null_deref").c_str(), faulting.c_str(), FALSE));
    // Beyond a healthy library's reach in a fresh host, also under emulation
    // with the other hosts starting beside it.
    const unsigned deadline = static_cast<unsigned>(kav::driver::Stretched(3000) / 1000);
    const std::string missed = "failed: did not answer within " + std::to_string(deadline) + " s";
    const struct {
        std::string path;
        std::string said;
    } probes[] = {
        {FixtureLibrary("fixture_GRT_older"), "GRT : 6.7.7.2 dated 2006"},
        {FixtureLibrary("fixture_GRT_version_hangs"), missed},  // the first miss: the rest are asked ahead
        {FixtureLibrary("fixture_GRT_version_hangs"), missed},
        {FixtureLibrary("fixture_GRT_dllmain_hangs"), missed},
        {FixtureLibrary("fixture_GRT_current"), "GRT : 6.8.0.1"},
        {FixtureLibrary("fixture_GRT_version_hangs"), missed},
        {faulting, "failed: raised 0xC0000005"},
        {FixtureLibrary("fixture_GRT_exits_process"), "failed: ended the probe host"},
        {FixtureLibrary("fixture_GRT_no_version"), "No Version info available"},
        {FixtureLibrary("fixture_GRT_returns_null"), "<null>"},
        {FixtureLibrary("no such library"), "<not loaded>"},
        {FixtureLibrary("fixture_BXN_current"), "BXN : 6.8.0.16"},
    };
    {
        ProbeHostLibraryLoader libraries(UpdaterExe());
        libraries.SetDeadline(deadline);
        TModule holder(libraries);
        std::vector<std::string> paths;
        for (const auto& probe : probes) paths.push_back(probe.path);
        libraries.ExpectProbes(paths);
        for (const auto& probe : probes) EXPECT_EQ(ProbeAt(holder, probe.path), probe.said) << probe.path;

        HANDLE exclusive = CreateFileA(faulting.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(exclusive, INVALID_HANDLE_VALUE) << "the faulting library stays loaded in its host";
        if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);
        libraries.ReleaseAll();
        EXPECT_EQ(kav::test::ProcessesNamed("KavUpdater.exe"), 0) << "a host outlived ReleaseAll";
        exclusive = CreateFileA(faulting.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(exclusive, INVALID_HANDLE_VALUE) << "held after ReleaseAll: " << GetLastError();
        if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);
    }
}

// Letting go ends a host that still holds a library (one whose call failed
// stays loaded): no library file stays held, and the next probe starts a
// host that sees the files as they are now.
TEST(ProbeHostTest, ReleaseAllEndsAHostThatHoldsALibraryAndTheNextProbeStartsAnother) {
    kav::test::ScratchDir dir;
    const std::string library = dir / "GRT60.dll";
    ASSERT_TRUE(CopyFileA(FixtureLibrary("fixture_GRT_fault_null_deref").c_str(), library.c_str(), FALSE));
    ProbeHostLibraryLoader libraries(UpdaterExe());
    TModule holder(libraries);
    ASSERT_TRUE(holder.Load(library));
    EXPECT_THROW(holder.Version(), LibraryFault);
    const DWORD first = libraries.HostProcessId();
    // The failed library stays loaded in the host, which holds its file.
    HANDLE exclusive = CreateFileA(library.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(exclusive, INVALID_HANDLE_VALUE) << "held by the host";
    if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);

    holder.TearDown();
    libraries.ReleaseAll();
    EXPECT_EQ(libraries.HostProcessId(), 0u);
    EXPECT_FALSE(ProcessRuns(first));
    ASSERT_TRUE(CopyFileA(FixtureLibrary("fixture_GRT_current").c_str(), library.c_str(), FALSE)) << GetLastError();

    ASSERT_TRUE(holder.Load(library));
    EXPECT_EQ(holder.Version().value_or(""), "GRT : 6.8.0.1");
    EXPECT_NE(libraries.HostProcessId(), first);
    holder.Release();
}

// One host per run: a host that has freed every library is kept by
// ReleaseAll, yet holds none of their files, and a library replaced while
// it runs (as the update replaces it: a sealed replacement, asked first,
// then ReplaceFile) answers with its new bytes, never as the module the
// host loaded before from that path.
TEST(ProbeHostTest, AKeptHostLetsGoOfTheFilesAndAsksAReplacedLibraryAnew) {
    ScratchDir dir;
    const std::string target = dir / "GRT60.dll";
    ASSERT_TRUE(CopyFileA(FixtureLibrary("fixture_GRT_older").c_str(), target.c_str(), FALSE));
    ProbeHostLibraryLoader libraries(UpdaterExe());
    TModule holder(libraries);
    ASSERT_EQ(ProbeAt(holder, target), "GRT : 6.7.7.2 dated 2006");
    const DWORD host = libraries.HostProcessId();
    ASSERT_NE(host, 0u);
    libraries.ReleaseAll();
    EXPECT_EQ(libraries.HostProcessId(), host) << "a host that let go of everything is kept";

    // Nothing holds the file, nor the folder the host loaded it from.
    HANDLE exclusive = CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(exclusive, INVALID_HANDLE_VALUE) << "held by the kept host: " << GetLastError();
    if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);

    // The replacement proves its version in the same host, is let go of,
    // and takes the module's place.
    const std::string current = ReadFile(FixtureLibrary("fixture_GRT_current"));
    Win32FileSystem files;
    std::string whyNot;
    auto output = files.CreateReplacement(target, whyNot);
    ASSERT_NE(output, nullptr) << whyNot;
    output->Write(current.data(), current.size());
    const std::string sealed = output->Seal();
    ASSERT_EQ(ProbeAt(holder, sealed), "GRT : 6.8.0.1");
    libraries.ReleaseAll();
    EXPECT_EQ(libraries.HostProcessId(), host);
    output->Commit();
    ASSERT_TRUE(ReadFile(target) == current);

    // Asked again at the same path: the new library's answer, in the same host.
    EXPECT_EQ(ProbeAt(holder, target), "GRT : 6.8.0.1") << "the module loaded before was answered again";
    EXPECT_EQ(libraries.HostProcessId(), host);

    // Replaced once more by a plain copy over it, asked once more.
    libraries.ReleaseAll();
    ASSERT_TRUE(CopyFileA(FixtureLibrary("fixture_GRT_older").c_str(), target.c_str(), FALSE)) << GetLastError();
    EXPECT_EQ(ProbeAt(holder, target), "GRT : 6.7.7.2 dated 2006");
    EXPECT_EQ(libraries.HostProcessId(), host);
    EXPECT_TRUE(ProcessRuns(host));
}

// A library that a free leaves loaded (it pinned itself) is not taken on
// the free's word: the host's own loader still lists it, so ReleaseAll ends
// that host, the file is free, and the next probe loads the new library.
TEST(ProbeHostTest, AHostThatStillHasAFreedLibraryLoadedIsEndedBeforeItsFileIsReplaced) {
    ScratchDir dir;
    const std::string target = dir / "GRT60.dll";
    ASSERT_TRUE(CopyFileA(FixtureLibrary("fixture_GRT_stays_loaded").c_str(), target.c_str(), FALSE));
    ProbeHostLibraryLoader libraries(UpdaterExe());
    TModule holder(libraries);
    ASSERT_EQ(ProbeAt(holder, target), "GRT : 6.7.7.2 dated 2006");
    const DWORD first = libraries.HostProcessId();
    HANDLE exclusive = CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(exclusive, INVALID_HANDLE_VALUE) << "freed, yet still loaded in the host";
    if (exclusive != INVALID_HANDLE_VALUE) CloseHandle(exclusive);

    libraries.ReleaseAll();
    EXPECT_EQ(libraries.HostProcessId(), 0u);
    EXPECT_FALSE(ProcessRuns(first));
    ASSERT_TRUE(CopyFileA(FixtureLibrary("fixture_GRT_current").c_str(), target.c_str(), FALSE)) << GetLastError();
    EXPECT_EQ(ProbeAt(holder, target), "GRT : 6.8.0.1");
    EXPECT_NE(libraries.HostProcessId(), first);
}

// The host runs with the Administrators group for deny only and without
// privileges (Windows also lowers it to medium integrity, which Wine ignores).
TEST(ProbeHostTest, TheHostRunsWithoutTheUpdatersRights) {
    ProbeHostLibraryLoader libraries(UpdaterExe());
    TModule holder(libraries);
    ASSERT_EQ(Probe(holder, "fixture_GRT_older"), "GRT : 6.7.7.2 dated 2006");
    ProcessInformation host;
    ASSERT_TRUE(host.Open(libraries.HostProcessId(), PROCESS_QUERY_INFORMATION));
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(host.Process(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
    std::vector<BYTE> groups(size);
    ASSERT_TRUE(GetTokenInformation(token, TokenGroups, groups.data(), size, &size));
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD adminsSize = sizeof admins;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize));
    const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
    bool adminsDenyOnly = true;
    for (DWORD i = 0; i < list->GroupCount; ++i)
        if (EqualSid(list->Groups[i].Sid, admins))
            adminsDenyOnly = (list->Groups[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY) != 0;
    EXPECT_TRUE(adminsDenyOnly);
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> privileges(size ? size : sizeof(TOKEN_PRIVILEGES));
    ASSERT_TRUE(GetTokenInformation(token, TokenPrivileges, privileges.data(), size, &size));
    EXPECT_EQ(reinterpret_cast<const TOKEN_PRIVILEGES*>(privileges.data())->PrivilegeCount, 0u);
    CloseHandle(token);
}

// What careless libraries do to their process (start processes, write and
// read its standard handles, answer the protocol themselves, leave threads
// that end it later) costs no other library its answer, and ending the host
// ends every process they started.
TEST(ProbeHostTest, WhatALibraryDoesToItsProcessCostsNoOtherLibraryItsAnswer) {
    {
        ProbeHostLibraryLoader libraries(UpdaterExe());
        libraries.SetDeadline(10);
        TModule holder(libraries);
        const struct {
            const char* fixture;
            const char* answer;
        } probes[] = {
            {"fixture_GRT_answers_requests", "GRT : 6.7.7.2 dated 2006"},
            {"fixture_HVQ_older", "HVQ : 6.7.5.3 dated 2006"},
            {"fixture_WKE_writes_frames", "WKE : 6.7.5.3 dated 2006"},
            {"fixture_HVQ_older", "HVQ : 6.7.5.3 dated 2006"},
            {"fixture_ZOL_writes_text", "ZOL : 6.7.5.3 dated 2006"},
            {"fixture_DUV_reads_input", "DUV : 6.7.5.3 dated 2006"},
            {"fixture_Ktool_thread_outlives_library", "Ktool : 6.7.5.3 dated 2006"},
            {"fixture_BXN_older", "BXN : 6.7.5.3 dated 2006"},
            {"fixture_XOD_ends_host_on_next_load", "XOD : 6.7.5.3 dated 2006"},
            {"fixture_BXN_older", "BXN : 6.7.5.3 dated 2006"},
            // Last: a host that ends takes their children along.
            {"fixture_VUQ_spawns_inheriting_child", "VUQ : 6.7.5.3 dated 2006"},
            {"fixture_QEB_spawns_child", "QEB : 6.7.5.3 dated 2006"},
        };
        for (const auto& probe : probes) EXPECT_EQ(Probe(holder, probe.fixture), probe.answer) << probe.fixture;
        EXPECT_EQ(kav::test::ProcessesNamed("fixture_lingering_child.exe"), 2) << "both children run while their host does";
        libraries.ReleaseAll();
        EXPECT_EQ(kav::test::ProcessesNamed("fixture_lingering_child.exe"), 0) << "ending the host ends its children";
    }
}

// The host goes with the loader, and with a process that is killed.
TEST(ProbeHostTest, TheHostNeverOutlivesItsUpdater) {
    DWORD host = 0;
    {
        ProbeHostLibraryLoader libraries(UpdaterExe());
        TModule holder(libraries);
        ASSERT_EQ(Probe(holder, "fixture_GRT_older"), "GRT : 6.7.7.2 dated 2006");
        host = libraries.HostProcessId();
        ASSERT_TRUE(ProcessRuns(host));
    }
    EXPECT_FALSE(ProcessRuns(host));
}

}  // namespace
