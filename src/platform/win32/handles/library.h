// The owner of a loaded library.
#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/handles/handle_owner.h"
#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

struct LibraryTraits {
    using Handle = HMODULE;
    static Handle Empty() { return nullptr; }
    static bool Close(Handle h) { return FreeLibrary(h) != 0; }
};

// A loaded library, freed when the owner goes unless LeaveLoaded() says
// otherwise.
class Library : public HandleOwner<LibraryTraits> {
public:
    using HandleOwner::HandleOwner;

    // LoadLibraryExW; false, with the reason in GetLastError(), when it fails.
    bool Load(const std::string& path, DWORD flags) {
        Close();
        handle_ = LoadLibraryExW(WidePath(path).c_str(), nullptr, flags);
        return IsOpen();
    }
    // A system DLL that is not among the system's known DLLs, from the system
    // folder only: importing it, or loading it by name, would let a file of
    // the same name beside the updater (a Downloads folder, usually) into the
    // elevated process.
    bool LoadFromSystemFolder(const char* name) {
        if (Load(name, LOAD_LIBRARY_SEARCH_SYSTEM32) || GetLastError() != ERROR_INVALID_PARAMETER) return IsOpen();
        // A system without the search flags (before the update that brought
        // them): the full path still keeps other folders out.
        const std::string folder = SystemFolder();
        if (folder.empty()) return false;
        return Load(folder + "\\" + name, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    // The entry point `name` as a `Function`; nullptr when absent.
    template <typename Function>
    Function FindEntry(const char* name) const {
        if (!IsOpen()) return nullptr;
        return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle_, name)));
    }
    bool Free() { return Close(); }
    // Gives the library up without freeing it: it stays loaded until the
    // process ends. For a library whose code may still be needed after its
    // owner has gone.
    void LeaveLoaded() { Detach(); }
};

}  // namespace kav::platform::win32
