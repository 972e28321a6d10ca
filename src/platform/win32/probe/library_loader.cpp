#include "platform/win32/probe/library_loader.h"

#include <windows.h>

#include <cstdio>

#include "platform/errors.h"
#include "platform/win32/handles/error_mode.h"
#include "platform/win32/handles/library.h"
#include "platform/win32/probe/guarded_call.h"

namespace kav::platform::win32 {

namespace {

// C++ exceptions as GCC's 64-bit runtime and Microsoft's (and those that
// follow it) raise them.
const DWORD kGccCxxException = 0x20474343;
const DWORD kMicrosoftCxxException = 0xE06D7363;

// The probe swallows these errors; the text is for whoever else meets one.
std::string FaultText(DWORD code) {
    switch (code) {
    case kGccCxxException:
    case kMicrosoftCxxException: return "C++ exception in a module library";
    case EXCEPTION_ACCESS_VIOLATION: return "Access violation in a module library";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "Division by zero in a module library";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "Illegal instruction in a module library";
    case EXCEPTION_PRIV_INSTRUCTION: return "Privileged instruction in a module library";
    case EXCEPTION_STACK_OVERFLOW: return "Stack overflow in a module library";
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "Exception %08lX in a module library", static_cast<unsigned long>(code));
        return text;
    }
    }
}

}  // namespace

LibraryHandle Win32LibraryLoader::Load(const std::string& path) {
    // No "cannot load" box for a broken or foreign library; the probe just
    // finds no handle. The module's own dependencies resolve from its own
    // folder, then from the system folder; not from the updater's folder,
    // which the default directories would add and which may hold anything.
    // A system without these flags refuses them as a bad parameter and gets
    // the altered search path, which also starts in the module's folder.
    ErrorMode quiet(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    Library module;
    if (!module.Load(path, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32) &&
        GetLastError() == ERROR_INVALID_PARAMETER)
        module.Load(path, LOAD_WITH_ALTERED_SEARCH_PATH);
    return module.Detach();  // to the module holder, which frees it or says why not
}

EntryPoint Win32LibraryLoader::FindEntry(LibraryHandle library, const char* name) {
    if (!library) return nullptr;
    return reinterpret_cast<EntryPoint>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::optional<std::string> Win32LibraryLoader::CallVersion(EntryPoint entry) {
    // Filled inside the protection; allocated before it, so that nothing of
    // ours allocates while the library runs.
    std::string text(kVersionTextLimit, '\0');
    KavVersionAnswer answer{&text[0], text.size(), 0, 0};
    if (DWORD code = kav_guarded_version(entry, &answer)) throw LibraryFault(FaultText(code));
    if (answer.isNull) return std::nullopt;
    text.resize(answer.length);
    return text;
}

void Win32LibraryLoader::CallDestroy(EntryPoint entry) {
    if (DWORD code = kav_guarded_destroy(entry)) throw LibraryFault(FaultText(code));
}

void Win32LibraryLoader::Free(LibraryHandle library) { Library(static_cast<HMODULE>(library)).Free(); }

}  // namespace kav::platform::win32
