// The native main window: built from a WindowLayout over the controls of a
// ControlRegistry. Each control gets a native child window of the standard
// class and a peer that mirrors its state; native events are fed back into
// the controls inside DispatchGuarded.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/controls.h"
#include "platform/layout.h"
#include "platform/services.h"

namespace kav::platform::win32 {

// Prepares the process for its windows: declares that it scales them for
// each monitor's DPI itself, and registers the common control classes
// (status bar, tooltips). Call once before the first window is built.
void InitialiseCommonControls();

class MainWindow {
public:
    MainWindow(const WindowLayout& layout, const ControlRegistry& controls, UserInterface& ui);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    ~MainWindow();

    // Creates the window and its controls, hidden, and attaches the peers.
    void Create();
    // Centres the window on its monitor, shows it and gives the focus to the
    // first control in tab order.
    void ShowCentred();
    // Runs the message loop until the window is closed or `terminated`
    // returns true after a message has been handled.
    void RunMessageLoop(const std::function<bool()>& terminated);
    // Detaches the peers and destroys the native window.
    void Destroy();

    // Paints the window and its controls now.
    void Repaint();
    // Shows `text` in the status bar until EndNotice(), whatever the status
    // bar's own text becomes meanwhile; then its own text comes back.
    void ShowNotice(const std::string& text);
    void EndNotice() { ShowNotice({}); }
    // The HWND, for owning message boxes; nullptr before Create().
    void* NativeHandle() const;

    // Brings the main window of an updater that runs already, or the box it
    // shows, to the front, restoring it when it is minimised. False when no
    // such window appears within `waitMs` (it may be starting, or belong to
    // another user's session).
    static bool BringRunningToFront(unsigned waitMs);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kav::platform::win32
