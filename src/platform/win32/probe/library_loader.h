// Module libraries loaded by full path, and their entry points called behind
// a frame-based exception handler (guarded_call.h), so that whatever escapes
// a library becomes a LibraryFault instead of ending the program.
#pragma once

#include <optional>
#include <string>

#include "platform/services.h"

namespace kav::platform::win32 {

class Win32LibraryLoader : public LibraryLoader {
public:
    Win32LibraryLoader() = default;
    Win32LibraryLoader(const Win32LibraryLoader&) = delete;
    Win32LibraryLoader& operator=(const Win32LibraryLoader&) = delete;

    LibraryHandle Load(const std::string& path) override;
    EntryPoint FindEntry(LibraryHandle library, const char* name) override;
    std::optional<std::string> CallVersion(EntryPoint entry) override;
    void CallDestroy(EntryPoint entry) override;
    void Free(LibraryHandle library) override;
};

}  // namespace kav::platform::win32
