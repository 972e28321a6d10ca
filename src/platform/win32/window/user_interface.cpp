#include "platform/win32/window/user_interface.h"

#include "platform/errors.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/window/main_window.h"

#include <windows.h>

namespace kav::platform::win32 {

namespace {

HWND Owner(MainWindow* window) { return window ? static_cast<HWND>(window->NativeHandle()) : nullptr; }

}  // namespace

Win32UserInterface::Win32UserInterface(std::string applicationTitle)
    : applicationTitle_(std::move(applicationTitle)) {}

int Win32UserInterface::ShowMessage(const std::string& text, const std::string& title, int flags) {
    const UINT type = flags == kMbYesNo ? MB_YESNO : flags == kMbOkCancel ? MB_OKCANCEL : MB_OK;
    switch (MessageBoxW(Owner(window_), Wide(text).c_str(), Wide(title).c_str(), type)) {
    case IDCANCEL: return kIdCancel;
    case IDYES: return kIdYes;
    case IDNO: return kIdNo;
    default: return kIdOk;
    }
}

void Win32UserInterface::ShowError(const std::string& message) {
    MessageBoxW(Owner(window_), Wide(ErrorBoxText(message)).c_str(), Wide(applicationTitle_).c_str(),
                MB_ICONERROR | MB_OK);
}

// A WM_QUIT posted now would close every message box that the rest of the
// current handler still shows (a modal loop gives up on WM_QUIT). So the
// request is only recorded, and the main loop ends once the handler returns;
// the posted message wakes the loop should it be waiting.
void Win32UserInterface::Terminate() {
    terminateRequested_ = true;
    if (HWND owner = Owner(window_))
        PostMessageW(owner, WM_NULL, 0, 0);
    else
        PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
}

void Win32UserInterface::Repaint() {
    if (window_) window_->Repaint();
}

}  // namespace kav::platform::win32
