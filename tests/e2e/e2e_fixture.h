// Shared set-up of the end-to-end tests: a temporary updater folder holding a
// copy of the program, an empty installation folder, the recorded
// installation directory in the registry, and the running program.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app_process.h"
#include "registry_value.h"
#include "wait.h"
#include "window_driver.h"

namespace kav::e2e {

constexpr int kStartTimeoutMs = 15000;

// A folder under the temp directory, removed with everything in it.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix);
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    // Without a trailing backslash.
    const std::string& Path() const { return path_; }
    std::string Make(const std::string& relative) const;  // a subfolder; returns its path
    void Touch(const std::string& relative) const;         // an empty file

private:
    std::string path_;
};

class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest();
    ~UpdaterTest() override;

    // Starts the updater copy with `workingDirectory` (its own folder when empty).
    void Start(const std::string& workingDirectory = {});
    // The main window, once visible; fails the test when it does not show.
    driver::MainWindowDriver& Window();
    driver::MessageBoxView NextMessageBox(int timeoutMs = kStartTimeoutMs);

    TempFolder root_{"kav_e2e"};
    std::string updaterDir_;  // with its trailing backslash, as the program computes it
    std::string updaterExe_;
    std::string installDir_;
    driver::RegistryValueGuard runDirectory_;
    std::unique_ptr<driver::AppProcess> app_;
    std::unique_ptr<driver::MainWindowDriver> window_;
};

std::string DefaultInstallDir();
bool DirectoryExists(const std::string& path);

}  // namespace kav::e2e
