// Where a module library's own dependencies are looked for: in its folder
// and the system folder, never in the folder of the program that loads it.
#include "platform/win32/probe/library_loader.h"

#include <windows.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using kav::platform::LibraryHandle;
using kav::platform::win32::Win32LibraryLoader;
using kav::test::ExeDir;
using kav::test::ScratchDir;

void Copy(const std::string& name, const std::string& to) {
    ASSERT_TRUE(CopyFileA((ExeDir() + name).c_str(), to.c_str(), FALSE)) << name;
}

TEST(DllSearchTest, AModuleFindsItsRuntimeInItsOwnFolderOnly) {
    Win32LibraryLoader loader;
    {
        ScratchDir install;
        Copy("dll_search_module.dll", install / "GRT60.dll");
        Copy("dll_search_runtime.dll", install / "dll_search_runtime.dll");
        LibraryHandle module = loader.Load(install / "GRT60.dll");
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(loader.CallVersion(loader.FindEntry(module, "Version")), std::optional<std::string>("runtime found"));
        loader.Free(module);
    }
    // The runtime sits beside this test program, the process's own folder,
    // as a planted file would sit beside the updater.
    ScratchDir install;
    Copy("dll_search_module.dll", install / "GRT60.dll");
    ASSERT_NE(GetFileAttributesA((ExeDir() + "dll_search_runtime.dll").c_str()), INVALID_FILE_ATTRIBUTES);
    LibraryHandle module = loader.Load(install / "GRT60.dll");
    EXPECT_EQ(module, nullptr) << "the module's dependency came from the program's folder";
    loader.Free(module);
}

}  // namespace
