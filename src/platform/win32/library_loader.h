// Module libraries loaded by full path, and their entry points called so that
// a processor fault inside them becomes a LibraryFault instead of ending the
// program.
#pragma once

#include <string>

#include "platform/services.h"

namespace kav {

class Win32LibraryLoader : public LibraryLoader {
public:
    Win32LibraryLoader();
    ~Win32LibraryLoader() override;
    Win32LibraryLoader(const Win32LibraryLoader&) = delete;
    Win32LibraryLoader& operator=(const Win32LibraryLoader&) = delete;

    LibraryHandle Load(const std::string& path) override;
    EntryPoint FindEntry(LibraryHandle library, const char* name) override;
    const char* CallVersion(EntryPoint entry) override;
    void CallDestroy(EntryPoint entry) override;
    void Free(LibraryHandle library) override;

private:
    void* faultHandler_;  // the registered vectored exception handler
};

}  // namespace kav
