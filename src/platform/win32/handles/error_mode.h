// The process's error mode, changed for a while.
#pragma once

#include <windows.h>

namespace kav::platform::win32 {

// Adds `flags` to the process's error mode for the owner's life (no "insert a
// disk" or "cannot load" box while a drive or a library is probed), then
// puts the previous mode back.
class ErrorMode {
public:
    explicit ErrorMode(UINT flags) : previous_(SetErrorMode(flags)) { SetErrorMode(previous_ | flags); }
    ~ErrorMode() { SetErrorMode(previous_); }
    ErrorMode(const ErrorMode&) = delete;
    ErrorMode& operator=(const ErrorMode&) = delete;

private:
    UINT previous_;  // read by setting: GetErrorMode is missing on older systems
};

}  // namespace kav::platform::win32
