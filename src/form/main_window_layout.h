// The main window's layout: caption, size, font and every control, as a
// static table.
#pragma once

#include "platform/layout.h"

namespace kav::form {

const platform::WindowLayout& MainWindowLayout();

// What the status bar says while the window's first scan runs: libraries
// that take long to answer must not leave the user before an empty screen.
inline constexpr char kFirstScanNotice[] = "Reading the installation\xE2\x80\xA6";

}  // namespace kav::form
