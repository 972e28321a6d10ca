// System DLLs that are not among the system's known DLLs, loaded when first
// needed and only from the system folder. Importing them statically would let
// a file of the same name beside the updater (a Downloads folder, usually)
// be loaded into the elevated process before its first line runs.
#pragma once

#include <windows.h>

#include <string>

namespace kav::win32 {

// One system DLL, loaded from the system folder and freed when the object goes.
class SystemLibrary {
public:
    explicit SystemLibrary(const char* name) : module_(LoadFromSystemFolder(name)) {}
    ~SystemLibrary() {
        if (module_) FreeLibrary(module_);
    }
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;

    bool Loaded() const { return module_ != nullptr; }

    // The entry point `name` as a `Function`; nullptr when absent.
    template <typename Function>
    Function Find(const char* name) const {
        if (!module_) return nullptr;
        return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    }

private:
    static HMODULE LoadFromSystemFolder(const char* name) {
        HMODULE module = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module || GetLastError() != ERROR_INVALID_PARAMETER) return module;
        // A system without the search flags (before the update that brought
        // them): the full path still keeps other folders out.
        char folder[MAX_PATH];
        UINT length = GetSystemDirectoryA(folder, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return nullptr;
        return LoadLibraryExA((std::string(folder, length) + "\\" + name).c_str(), nullptr,
                              LOAD_WITH_ALTERED_SEARCH_PATH);
    }

    HMODULE module_;
};

}  // namespace kav::win32
