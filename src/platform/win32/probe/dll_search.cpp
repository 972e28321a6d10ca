#include "platform/win32/probe/dll_search.h"

#include <windows.h>

namespace kav::platform::win32 {

void RestrictDllSearchToSystemFolder() {
    // Looked up rather than imported: a system without it must still start.
    using SetDefaultDirectories = BOOL(WINAPI*)(DWORD);
    auto setDefault = reinterpret_cast<SetDefaultDirectories>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
    // Without it, at least the current directory drops out of the search.
    SetDllDirectoryW(L"");
}

}  // namespace kav::platform::win32
