/*
 * Gives each test its own scratch tree with a copy of the program and an empty install folder,
 * then operates that copy through its process id. app_ must be filled, by Start() or a derived
 * class, before the window and message box methods run, since they dereference it. A failed copy
 * or a window that does not show is thrown as a runtime_error.
 */
#include "e2e_fixture.h"

#include <stdexcept>

#include "platform/win32/wide_text.h"
#include "test_support.h"

namespace kav::e2e {

using platform::win32::WidePath;

namespace {

// The build passes the program's host path; under Wine the host's root is drive Z:.
std::string ProgramUnderTest() {
    std::string path = KAV_UPDATER_EXE;
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

}  // namespace

bool DirectoryExists(const std::string& path) {
    DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so the directory bit alone would accept a missing
    // path.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string DefaultInstallDir() { return "C:\\Program Files\\Tarvex\\KAV"; }

UpdaterTest::UpdaterTest()
    : runDirectory_(HKEY_CURRENT_USER, "Software\\Tarvex\\KAV", "Run Directory") {
    installDir_ = root_.Make("install");
    PlaceUpdaterIn(root_.Make("updater"));
}

void UpdaterTest::PlaceUpdaterIn(const std::string& dir) {
    updaterDir_ = dir + "\\";
    updaterExe_ = updaterDir_ + "KavUpdater.exe";
    if (!CopyFileW(WidePath(ProgramUnderTest()).c_str(), WidePath(updaterExe_).c_str(), FALSE))
        throw std::runtime_error("cannot copy " + ProgramUnderTest() + " to " + updaterExe_);
}

UpdaterTest::~UpdaterTest() {
    window_.reset();
    app_.reset();  // kills the program when a test left it running
}

void UpdaterTest::Start(const std::string& workingDirectory) {
    std::string cwd = workingDirectory.empty() ? updaterDir_.substr(0, updaterDir_.size() - 1) : workingDirectory;
    app_ = std::make_unique<driver::AppProcess>(updaterExe_, cwd);
}

driver::MainWindowDriver& UpdaterTest::Window() {
    // The driver is kept even when its handle is null, so a later call throws without waiting
    // again.
    if (!window_) window_ = std::make_unique<driver::MainWindowDriver>(app_->Id(), kStartTimeoutMs);
    if (!window_->Handle()) throw std::runtime_error("the main window did not show");
    return *window_;
}

driver::MessageBoxView UpdaterTest::NextMessageBox(int timeoutMs) {
    return driver::WaitForMessageBox(app_->Id(), timeoutMs);
}

std::vector<driver::MessageBoxView> UpdaterTest::PressUpdateAndAnswer(size_t boxes, int toQuestions) {
    std::vector<driver::MessageBoxView> seen;
    // Posted, because a sent click would block on the modal box answered below.
    Window().Click("Update", driver::Delivery::Post);
    for (size_t i = 0; i < boxes; ++i) {
        driver::MessageBoxView box = NextMessageBox();
        // No box in time ends the loop, so callers must check the returned size.
        if (!box) break;
        seen.push_back(box);
        if (!driver::Answer(box, driver::HasButton(box, IDNO) ? toQuestions : IDOK, kStartTimeoutMs)) break;
    }
    return seen;
}

}  // namespace kav::e2e
