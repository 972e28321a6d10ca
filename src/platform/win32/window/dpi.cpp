#include "platform/win32/window/dpi.h"

#include "platform/win32/handles/gdi.h"
#include "platform/win32/handles/library.h"

namespace kav::platform::win32 {

namespace {

using SetContextFunction = BOOL(WINAPI*)(HANDLE);
using SetAwarenessFunction = HRESULT(WINAPI*)(int);
using DpiForWindowFunction = UINT(WINAPI*)(HWND);
using AdjustForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 and PROCESS_PER_MONITOR_DPI_AWARE.
const HANDLE kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
const int kPerMonitorAware = 2;

template <typename Function>
Function User32Entry(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

}  // namespace

void DeclareDpiAwareness() {
    // Windows 10 1703 and later. Wine knows the call but rejects the v2 context
    // with ERROR_INVALID_PARAMETER; access denied means the manifest's
    // declaration holds already.
    if (auto setContext = User32Entry<SetContextFunction>("SetProcessDpiAwarenessContext")) {
        if (setContext(kPerMonitorAwareV2) || GetLastError() == ERROR_ACCESS_DENIED) return;
    }
    // Windows 8.1: shcore is not among every system's known DLLs, so only the
    // system folder's copy is taken.
    Library shcore;
    if (shcore.LoadFromSystemFolder("shcore.dll")) {
        if (auto setAwareness = shcore.FindEntry<SetAwarenessFunction>("SetProcessDpiAwareness")) {
            setAwareness(kPerMonitorAware);
            return;
        }
    }
    // Windows 7: one DPI for every monitor.
    SetProcessDPIAware();
}

int WindowDpi(HWND window) {
    static const auto dpiForWindow = User32Entry<DpiForWindowFunction>("GetDpiForWindow");
    if (dpiForWindow && window) {
        if (UINT dpi = dpiForWindow(window)) return static_cast<int>(dpi);
    }
    DeviceContext screen = DeviceContext::OfWindow(nullptr);
    return GetDeviceCaps(screen.Get(), LOGPIXELSX);
}

SIZE FrameSize(SIZE client, DWORD style, DWORD exStyle, int dpi) {
    static const auto adjustForDpi = User32Entry<AdjustForDpiFunction>("AdjustWindowRectExForDpi");
    RECT frame{0, 0, client.cx, client.cy};
    if (!adjustForDpi || !adjustForDpi(&frame, style, FALSE, exStyle, static_cast<UINT>(dpi)))
        AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

}  // namespace kav::platform::win32
