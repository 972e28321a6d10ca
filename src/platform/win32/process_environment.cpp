#include "platform/win32/process_environment.h"

#include <windows.h>

namespace kav::platform::win32 {

std::string ProcessCommandLine() {
    const char* line = GetCommandLineA();
    return line ? line : "";
}

void SuppressSystemErrorBoxes() {
    SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

}  // namespace kav::platform::win32
