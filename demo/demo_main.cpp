// KavDemo: a user's session with the updater, for a machine without a screen.
// Starts the updater, waits for its scan, presses Update, answers every box,
// waits for the rescan and closes the window; prints what the window showed
// before and after and saves screenshots along the way.
//
//   KavDemo.exe <updater exe> <screenshot folder>
//
// The updater runs in its own folder, as a user would start it. Screenshots:
// 1-before.bmp, 2-installer.bmp (the box announcing the installer), 3-after.bmp.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "app_process.h"
#include "form/main_window_layout.h"
#include "screenshot.h"
#include "wait.h"
#include "window_driver.h"

namespace {

using kav::driver::AppProcess;
using kav::driver::Delivery;
using kav::driver::MainWindowDriver;
using kav::driver::MessageBoxView;
using kav::form::MainWindowLayout;
using kav::platform::ControlKind;
using kav::platform::ControlLayout;

constexpr int kStartTimeoutMs = 20000;
constexpr int kStepTimeoutMs = 30000;

// Gives the program's thread a moment to paint what it just changed before
// the screen is captured.
void LetItPaint() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

void Shoot(const std::string& folder, const char* name) {
    std::string path = folder + "\\" + name;
    std::printf("screenshot %s: %s\n", name, kav::demo::SaveScreenshot(path) ? "saved" : "FAILED");
}

// The module update check boxes, in the window's tab order.
std::vector<std::string> ModuleCheckBoxes() {
    std::vector<std::string> names;
    for (const ControlLayout& c : MainWindowLayout().controls)
        if (c.kind == ControlKind::CheckBox && c.parent && std::string(c.parent) == "GroupBox1")
            names.push_back(c.name);
    return names;
}

bool AnyModuleShown(const MainWindowDriver& window) {
    for (const std::string& box : ModuleCheckBoxes())
        if (window.Visible(box)) return true;
    return false;
}

// One line per module: the installed version (the indicator beside the box)
// and the box itself.
void PrintWindow(const MainWindowDriver& window, const char* when) {
    std::printf("--- the window %s\n", when);
    for (const std::string& box : ModuleCheckBoxes()) {
        std::string code = box.substr(5, box.size() - 6);  // CheckGRT6 -> GRT
        std::string label = "Label" + code + "6";
        std::printf("  %-4s installed %-26s %-8s box %-18s %-7s %s\n", code.c_str(),
                    ("\"" + window.Text(label) + "\"").c_str(), window.Enabled(label) ? "" : "(none)",
                    ("\"" + window.Text(box) + "\"").c_str(), window.Visible(box) ? "shown" : "hidden",
                    window.Checked(box) ? "ticked" : "unticked");
    }
    std::printf("  Ktool installed \"%s\"\n", window.Text("LabelKWZ6").c_str());
    std::printf("  status bar: \"%s\"\n", window.Text("StatusBar1").c_str());
    std::fflush(stdout);
}

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = '|';
    return text;
}

bool IsInstallerAnnouncement(const MessageBoxView& box) { return box.text.find("InstallShield") != std::string::npos; }

// The last box of an update run: the installer announcement, the report of a
// missing installer, or the error box that ends a run early.
bool EndsTheRun(const MessageBoxView& box) {
    return IsInstallerAnnouncement(box) || box.text.find(" does not exist") != std::string::npos ||
           box.title == "KAV updates";
}

int Run(const std::string& exe, const std::string& shots) {
    std::string folder = exe.substr(0, exe.find_last_of('\\'));
    std::printf("starting %s in %s\n", exe.c_str(), folder.c_str());
    AppProcess app(exe, folder);
    MainWindowDriver window(app.Id(), kStartTimeoutMs);
    if (!window.Handle()) {
        MessageBoxView box = kav::driver::WaitForMessageBox(app.Id(), 0);
        std::printf("the main window did not show%s%s\n", box ? "; a box did: " : "", OneLine(box.text).c_str());
        return 1;
    }
    bool scanned = kav::driver::WaitUntil([&] { return window.Responsive(1000) && AnyModuleShown(window); },
                                          kStartTimeoutMs);
    std::printf("main window up; %s\n", scanned ? "the scan shows module boxes" : "no module box shows");
    LetItPaint();
    Shoot(shots, "1-before.bmp");
    PrintWindow(window, "before Update");

    std::printf("--- pressing Update\n");
    window.Click("Update", Delivery::Post);
    bool announced = false;
    for (;;) {
        MessageBoxView box = kav::driver::WaitForMessageBox(app.Id(), kStepTimeoutMs);
        if (!box) {
            std::printf("no further box within %d s\n", kStepTimeoutMs / 1000);
            break;
        }
        std::printf("box \"%s\": %s -> OK\n", box.title.c_str(), OneLine(box.text).c_str());
        if (IsInstallerAnnouncement(box)) {
            announced = true;
            LetItPaint();
            Shoot(shots, "2-installer.bmp");
        }
        if (!kav::driver::Answer(box, IDOK, kStepTimeoutMs)) {
            std::printf("the box did not go away\n");
            return 1;
        }
        if (EndsTheRun(box)) break;
    }
    // The rescan ran before the installer was announced; once the handler
    // has returned, the window shows it.
    kav::driver::WaitUntil([&] { return window.Responsive(1000) && AnyModuleShown(window); }, kStepTimeoutMs);
    LetItPaint();
    Shoot(shots, "3-after.bmp");
    PrintWindow(window, "after Update");

    std::printf("--- closing the window\n");
    PostMessageA(window.Handle(), WM_CLOSE, 0, 0);
    bool ended = app.WaitForExit(kStepTimeoutMs);
    if (ended)
        std::printf("the updater ended, exit code %lu\n", static_cast<unsigned long>(app.ExitCode()));
    else
        std::printf("the updater did not end after WM_CLOSE\n");
    return announced && ended ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: KavDemo <updater exe> <screenshot folder>\n");
        return 2;
    }
    try {
        int status = Run(argv[1], argv[2]);
        std::fflush(stdout);
        return status;
    } catch (const std::exception& e) {
        std::printf("demo failed: %s\n", e.what());
        return 1;
    }
}
