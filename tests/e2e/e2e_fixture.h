// Shared set-up of the end-to-end tests: a temporary updater folder holding a
// copy of the program, an empty installation folder, the recorded
// installation directory in the registry, and the running program.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_process.h"
#include "registry_value.h"
#include "test_support.h"
#include "wait.h"
#include "window_driver.h"

namespace kav::e2e {

// Waits that cost time only when they fail: a minute, so that a busy
// machine's slow start is not taken for a failure.
constexpr int kStartTimeoutMs = 60000;

using test::ScratchDir;

class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest();
    ~UpdaterTest() override;

    // A copy of the program in `dir` (which must exist), from now on the
    // updater that Start() starts; the constructor places one in "updater".
    void PlaceUpdaterIn(const std::string& dir);
    // Starts the updater copy with `workingDirectory` (its own folder when empty).
    void Start(const std::string& workingDirectory = {});
    // The main window, once visible; fails the test when it does not show.
    driver::MainWindowDriver& Window();
    driver::MessageBoxView NextMessageBox(int timeoutMs = kStartTimeoutMs);
    // Presses Update and answers up to `boxes` message boxes with OK, or a
    // box that asks Yes or No with `toQuestions`; returns them in the order
    // they came.
    std::vector<driver::MessageBoxView> PressUpdateAndAnswer(size_t boxes, int toQuestions = IDNO);

    ScratchDir root_{"kav_e2e_"};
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
