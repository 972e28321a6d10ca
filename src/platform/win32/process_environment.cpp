/*
 * Reads the process's command line as narrow text and switches off system error boxes for the
 * whole process.
 */
#include "platform/win32/process_environment.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

std::string ProcessCommandLine() { return Utf8(GetCommandLineW()); }

void SuppressSystemErrorBoxes() {
    // SetErrorMode returns the previous mode, so flags already set survive.
    SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

}  // namespace kav::platform::win32
