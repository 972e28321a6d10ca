// The application object's user-facing services: message boxes owned by the
// main window, the standard error box, the termination request and repaints.
#pragma once

#include <string>

#include "platform/services.h"

namespace kav::platform::win32 {

class MainWindow;

class Win32UserInterface : public kav::platform::UserInterface {
public:
    // `applicationTitle` titles the error box.
    explicit Win32UserInterface(std::string applicationTitle);

    // Message boxes are owned by this window from now on; nullptr detaches.
    void AttachWindow(MainWindow* window) { window_ = window; }

    int ShowMessage(const std::string& text, const std::string& title, int flags) override;
    void ShowError(const std::string& message) override;
    void Terminate() override;
    void Repaint() override;

    // Whether Terminate() has been requested; the message loop ends on it.
    bool TerminateRequested() const { return terminateRequested_; }

private:
    std::string applicationTitle_;
    MainWindow* window_ = nullptr;
    bool terminateRequested_ = false;
};

}  // namespace kav::platform::win32
