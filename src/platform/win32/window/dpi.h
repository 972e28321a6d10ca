// The screen's pixel density as a window sees it. The program scales its own
// layout, so it tells Windows not to stretch its bitmap, and asks each window
// for its monitor's DPI. The calls for both came with Windows 8.1 and 10 and
// are looked up when needed, so the program still starts on Windows 7.
#pragma once

#include <windows.h>

namespace kav::platform::win32 {

// Declares the process per-monitor DPI aware, as the manifest does: for a
// start where the manifest was not read. A system that refuses or lacks a
// form of the declaration gets the next older one; nothing is reported.
void DeclareDpiAwareness();

// The DPI of the monitor `window` is on; the system's where windows have no
// DPI of their own (before Windows 10).
int WindowDpi(HWND window);

// The outer size of a window of these styles whose client area is `client`
// at `dpi`: the frame's metrics are those of that DPI where the system knows
// them per DPI.
SIZE FrameSize(SIZE client, DWORD style, DWORD exStyle, int dpi);

}  // namespace kav::platform::win32
