// A main window over the real Win32 adapters, with fake message boxes and
// process start, for tests that need real libraries, files and registry.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fakes.h"
#include "platform/win32/files/file_system.h"
#include "platform/win32/probe/library_loader.h"
#include "platform/win32/system/registry_accessor.h"
#include "test_support.h"

namespace kav::test {

// Path of a module library fixture, e.g. Fixture("GRT_older").
std::string Fixture(const std::string& name);
void CopyFixture(const std::string& name, const std::string& to);

struct RealWorld {
    platform::win32::Win32FileSystem files;
    platform::win32::Win32LibraryLoader libraries;
    FakeUi ui;
    FakeLauncher launcher;
    platform::Services services{
        files, [] { return std::unique_ptr<platform::RegistryAccessor>(new platform::win32::Win32Registry()); },
        libraries, ui, launcher};
    platform::TModule holder{libraries};
    kav::test::ScratchDir install;
    kav::test::ScratchDir updater;
    std::unique_ptr<app::TModuleTester> form;

    RealWorld();
    ~RealWorld();
    void AddRuntimeV6();
};

}  // namespace kav::test

namespace kav::test {

void DeleteTestFile(const std::string& path);
void SetEnvironment(const std::string& name, const std::string& value);

}  // namespace kav::test
