/*
 * Serves both sides of process start: it reads the command line this process was given, and builds
 * the environment block for programs it starts.
 */
#include "platform/win32/system/process_environment.h"

#include <windows.h>

#include <cwchar>
#include <string_view>

#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

std::string ProcessCommandLine() { return Utf8(GetCommandLineW()); }

namespace {

// "=D:=D:\\folder": a drive's remembered folder.
bool IsDriveFolder(std::wstring_view entry) {
    return entry.size() >= 4 && entry[0] == L'=' && entry[2] == L':' && entry[3] == L'=';
}

}  // namespace

std::wstring ChildEnvironment() {
    std::wstring block;
    wchar_t* all = GetEnvironmentStringsW();
    if (!all) return block;
    // Entries lie end to end, each closed by a null; an empty one ends the block.
    for (const wchar_t* entry = all; *entry; entry += std::wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        if (IsDriveFolder(text) && !FitsACurrentDirectory(Utf8(text.substr(4)))) continue;
        block.append(text);
        block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(all);
    block.push_back(L'\0');
    return block;
}

void SuppressSystemErrorBoxes() {
    // SetErrorMode returns the previous mode, so the inner call fetches it and flags already set
    // survive.
    SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

}  // namespace kav::platform::win32
