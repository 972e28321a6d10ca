// What depends on the updater's own architecture. The product is 32-bit: its
// module libraries are 32-bit DLLs, and on 64-bit Windows it reads the
// registry through the 32-bit view, where HKLM\SOFTWARE is redirected to
// WOW6432Node while the services key and HKCU\Software are shared. Only the
// i686 build meets both; on x86_64 these tests pin why it cannot.
#include "platform/win32/probe/library_loader.h"
#include "platform/win32/system/registry_accessor.h"

#include <windows.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using kav::platform::LibraryHandle;
using kav::platform::RegistryRoot;
using kav::platform::win32::Win32LibraryLoader;
using kav::platform::win32::Win32Registry;

constexpr bool kIs32Bit = sizeof(void*) == 4;

// The fixtures are built like the tests; other_arch_lib.dll is built for the
// other architecture (32-bit beside the x86_64 tests, 64-bit beside the i686
// ones).
TEST(ArchitectureTest, OnlyALibraryOfTheProcesssOwnArchitectureLoads) {
    Win32LibraryLoader loader;
    LibraryHandle own = loader.Load(kav::test::FixtureLibrary("fixture_GRT_current"));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(loader.CallVersion(loader.FindEntry(own, "_Version")), "GRT : 6.8.0.1");
    loader.Free(own);
    // To the probe a library that does not load is an absent module: the
    // x86_64 build would show every 32-bit module of an installation absent.
    EXPECT_EQ(loader.Load(kav::test::ExeDir() + "other_arch_lib.dll"), nullptr);
}

bool ValueVisible(HKEY root, const std::string& path, const char* value, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    const bool found = RegQueryValueExA(key, value, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

// A 32-bit process on 64-bit Windows (or in a 64-bit Wine prefix).
bool RunningUnderWow64() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// There are three worlds: a 32-bit-only prefix (as on 32-bit Windows) has one
// view and every entry is visible; under WOW64 a 32-bit updater's writes to
// HKLM\SOFTWARE are redirected to SOFTWARE\WOW6432Node, which is where the
// 32-bit product reads them; an x86_64 updater writes past the product.
TEST(ArchitectureTest, RegistryEntriesLandInTheViewA32BitProductReads) {
    const bool wow64 = RunningUnderWow64();
    RecordProperty("registry_views", !kIs32Bit ? "64-bit process" : wow64 ? "32-bit process under WOW64" : "one view");
    const struct {
        RegistryRoot root;
        HKEY key;
        const char* parent;
        const char* path;
        const char* pathUnderWow64;  // where a 64-bit reader finds a 32-bit process's entry
    } cases[] = {
        {RegistryRoot::LocalMachine, HKEY_LOCAL_MACHINE, "SOFTWARE", "SOFTWARE\\KavUpdaterTests",
         "SOFTWARE\\WOW6432Node\\KavUpdaterTests"},
        {RegistryRoot::LocalMachine, HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services",
         "SYSTEM\\CurrentControlSet\\Services\\KavUpdaterTests",
         "SYSTEM\\CurrentControlSet\\Services\\KavUpdaterTests"},
        {RegistryRoot::CurrentUser, HKEY_CURRENT_USER, "Software", "Software\\KavUpdaterTests\\View",
         "Software\\KavUpdaterTests\\View"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const bool redirected = std::string(c.path) != c.pathUnderWow64;
        Win32Registry registry;
        registry.SetRoot(c.root);
        ASSERT_TRUE(registry.OpenKey(c.path, true));
        registry.WriteString("Written by", kIs32Bit ? "i686" : "x86_64");
        registry.CloseKey();

        EXPECT_EQ(ValueVisible(c.key, c.path, "Written by", KEY_WOW64_32KEY), kIs32Bit || !redirected);
        // What a 64-bit reader sees: a 32-bit-only prefix ignores the flag.
        const std::string seenFrom64Bit = wow64 ? c.pathUnderWow64 : c.path;
        EXPECT_TRUE(ValueVisible(c.key, seenFrom64Bit, "Written by", KEY_WOW64_64KEY));
        if (wow64 && redirected) {
            EXPECT_FALSE(ValueVisible(c.key, c.path, "Written by", KEY_WOW64_64KEY));
        }

        ASSERT_TRUE(registry.OpenKey(c.parent, false));
        registry.DeleteKey(std::string(c.path).substr(std::string(c.parent).size() + 1));
        registry.CloseKey();
        SHDeleteEmptyKeyA(HKEY_CURRENT_USER, "Software\\KavUpdaterTests");
    }
}

}  // namespace
