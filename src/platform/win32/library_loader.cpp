#include "platform/win32/library_loader.h"

#include <windows.h>

#include "platform/errors.h"
#include "platform/win32/guarded_call.h"

namespace kav {

namespace {

// C++ exceptions of Microsoft's runtime, and of any that raise theirs the same way.
const DWORD kMicrosoftCxxException = 0xE06D7363;

// The probe swallows these errors; the text is for whoever else meets one.
std::string FaultText(DWORD code) {
    switch (code) {
    case kMicrosoftCxxException: return "C++ exception in a module library";
    case EXCEPTION_ACCESS_VIOLATION: return "Access violation in a module library";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "Division by zero in a module library";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "Illegal instruction in a module library";
    case EXCEPTION_PRIV_INSTRUCTION: return "Privileged instruction in a module library";
    case EXCEPTION_STACK_OVERFLOW: return "Stack overflow in a module library";
    default: {
        char text[64];
        wsprintfA(text, "Exception %08lX in a module library", static_cast<unsigned long>(code));
        return text;
    }
    }
}

// A guarded call into a library, returning 0 or the code of what escaped
// it. A C++ exception of GCC's own runtime comes out of the guard as a C++
// exception: its runtime runs the library's cleanups only when unwinding to
// a C++ handler, and this is that handler. Nothing of ours runs inside.
template <typename GuardedCall>
DWORD CallIntoLibrary(GuardedCall call) {
    try {
        return call();
    } catch (...) {
        return kMicrosoftCxxException;  // reported like every other C++ exception
    }
}

}  // namespace

LibraryHandle Win32LibraryLoader::Load(const std::string& path) {
    // No "cannot load" box for a broken or foreign library; the probe just
    // finds no handle. The altered search path makes the module's own
    // dependencies resolve from its directory.
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    SetErrorMode(previous | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    SetErrorMode(previous);
    return module;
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
    if (DWORD code = CallIntoLibrary([&] { return kav_guarded_version(entry, &answer); }))
        throw LibraryFault(FaultText(code));
    if (answer.isNull) return std::nullopt;
    text.resize(answer.length);
    return text;
}

void Win32LibraryLoader::CallDestroy(EntryPoint entry) {
    if (DWORD code = CallIntoLibrary([&] { return kav_guarded_destroy(entry); })) throw LibraryFault(FaultText(code));
}

void Win32LibraryLoader::Free(LibraryHandle library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace kav
