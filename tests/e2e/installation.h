// What the scan and update tests put on disk and in the registry: fixture
// installations made of runtime-set files, core executables and module
// library fixtures; payloads and the installer stub beside the updater; a
// drive of the test's own; registry keys that a test creates or the program
// writes, removed afterwards.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "e2e_fixture.h"
#include "test_support.h"

namespace kav::e2e {

// ---- Files -----------------------------------------------------------------------

using kav::test::FixtureDir;
using kav::test::FixtureLibrary;

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// Exists and can be opened for reading: a file that another process has just
// renamed into place may still be held by it for a moment.
bool FileReadable(const std::string& path);

enum class RuntimeSet { V6, V5 };

// A fixture installation in `dir` (which must exist).
class Installation {
public:
    explicit Installation(std::string dir) : dir_(std::move(dir)) {}
    const std::string& Dir() const { return dir_; }

    // Every file of the set, empty: only their presence counts.
    Installation& With(RuntimeSet set);
    // An empty file, for the core executables ("MD32.exe", "GRT32.exe").
    Installation& WithFile(const std::string& name);
    // A copy of the fixture library `fixture` ("fixture_GRT_older") as `library` ("GRT60.dll").
    Installation& WithLibrary(const std::string& library, const std::string& fixture);
    std::string PathOf(const std::string& name) const { return dir_ + "\\" + name; }

private:
    std::string dir_;
};

// The payload of package `code` ("GRT", ..., "core") made from `targetPath`,
// written into `updaterDir` under the catalogue's name; returns its path.
std::string MakePayload(const std::string& code, const std::string& targetPath, const std::string& updaterDir);
// INSTDLL.EXE copied into `updaterDir`; returns its path.
std::string PlaceInstaller(const std::string& updaterDir);

// Any bytes for the installer's data file, all 256 values in it.
std::string SetupData();

// ---- Environment -------------------------------------------------------------------

// An environment variable of this process, which the program started from
// here inherits; the old value comes back when the object goes.
class EnvironmentGuard {
public:
    EnvironmentGuard(std::string name, const std::string& value);
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;
    ~EnvironmentGuard();

private:
    std::string name_;
    bool existed_ = false;
    std::string old_;
};

// ---- Registry ------------------------------------------------------------------------

// A key that a test creates or expects the program to create: when it did
// not exist before, it is removed with everything below it afterwards.
class RegistryKeyGuard {
public:
    RegistryKeyGuard(HKEY root, std::string key);
    RegistryKeyGuard(const RegistryKeyGuard&) = delete;
    RegistryKeyGuard& operator=(const RegistryKeyGuard&) = delete;
    ~RegistryKeyGuard();
    bool Existed() const { return existed_; }

private:
    HKEY root_;
    std::string key_;
    bool existed_;
};

bool KeyExists(HKEY root, const std::string& key);
// Creates the key and a string value in it.
void CreateKeyWithValue(HKEY root, const std::string& key, const std::string& name, const std::string& text);

struct RegistryValue {
    bool present = false;
    DWORD type = REG_NONE;
    DWORD number = 0;  // REG_DWORD
    std::string text;  // REG_SZ
};
RegistryValue ReadValue(HKEY root, const std::string& key, const std::string& name);

// ---- Drives --------------------------------------------------------------------------

using kav::test::ExtraDrive;

// ---- The tests' fixture ---------------------------------------------------------------

// An updater test that starts the program on an installation of its own.
// The product key that the program creates at start-up goes afterwards,
// unless it was there before.
class InstallationTest : public UpdaterTest {
protected:
    ~InstallationTest() override;
    // Records `dir` as the installation directory, starts the updater and
    // returns its window, which shows the scan of `dir` once it is visible.
    driver::MainWindowDriver& StartOn(const std::string& dir);
    // Stops the program (before the registry is cleaned up).
    void Stop();
    // Starts the updater with `arguments` and waits for it to end by itself.
    // Any window it shows meanwhile fails the test and ends the program.
    DWORD RunToTheEnd(const std::string& arguments, const std::string& standardError = {});
    // The set-up data's payload, made from SetupData(), beside the updater.
    void PlaceSetupDataPayload();
    // GRT and HVQ older, BXN current, in a version-6 installation; payloads of
    // the current GRT and HVQ, the set-up data and the installer beside the
    // updater. Returns the installer's path.
    std::string ArrangeOlderGrtAndHvq(Installation& install);

    RegistryKeyGuard productKey_{HKEY_CURRENT_USER, "Software\\Tarvex"};
    // The record that a successful update leaves for deployment tools.
    RegistryKeyGuard updateRecord_{HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\KAV Module Updater"};
};

}  // namespace kav::e2e
