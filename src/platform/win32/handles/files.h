// Owners of open files and directory searches.
#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/handles/handle_owner.h"
#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

struct FileTraits {
    using Handle = HANDLE;
    static Handle Empty() { return INVALID_HANDLE_VALUE; }
    static bool Close(Handle h) { return CloseHandle(h) != 0; }
};

class File : public HandleOwner<FileTraits> {
public:
    using HandleOwner::HandleOwner;

    // CreateFileW on a UTF-8 path of any length; false, with the reason in
    // GetLastError(), when it fails.
    bool Create(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                SECURITY_ATTRIBUTES* security = nullptr) {
        Close();  // first, so that GetLastError() tells of the open
        handle_ = CreateFileW(WidePath(path).c_str(), access, share, security, disposition, flags, nullptr);
        return IsOpen();
    }
    bool Read(void* buffer, DWORD size, DWORD& got) { return ReadFile(handle_, buffer, size, &got, nullptr) != 0; }
    bool Write(const void* data, DWORD size, DWORD& written) {
        return WriteFile(handle_, data, size, &written, nullptr) != 0;
    }
    bool Flush() { return FlushFileBuffers(handle_) != 0; }
};

struct SearchTraits {
    using Handle = HANDLE;
    static Handle Empty() { return INVALID_HANDLE_VALUE; }
    static bool Close(Handle h) { return FindClose(h) != 0; }
};

// A directory search: First() and then Next() until it answers false. The
// entry's name is UTF-16; Utf8(entry.cFileName) gives the program's text.
class FileSearch : public HandleOwner<SearchTraits> {
public:
    bool First(const std::string& pattern, WIN32_FIND_DATAW& entry) {
        Close();
        handle_ = FindFirstFileW(WidePath(pattern).c_str(), &entry);
        return IsOpen();
    }
    bool Next(WIN32_FIND_DATAW& entry) { return FindNextFileW(handle_, &entry) != 0; }
};

}  // namespace kav::platform::win32
