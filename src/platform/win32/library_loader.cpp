#include "platform/win32/library_loader.h"

#include <windows.h>
#include <malloc.h>

#include "platform/errors.h"
#include "platform/win32/handles.h"

namespace kav {

namespace {

// A call into a library that is "armed": a fault while it runs returns to
// the point of arming instead of taking the process down.
struct FaultTrap {
    void* resume[5];  // __builtin_setjmp buffer
    volatile DWORD code;  // written by the handler, read after the jump back
    // The fault may be a stack overflow, so the way back out runs on stack of
    // its own; it lies in the arming frame, above anything the call used.
    alignas(16) unsigned char landing[4096];
};

// One trap per thread, found without allocating: the handler may run while
// the faulting library holds the heap lock.
DWORD TrapSlot() {
    static const DWORD slot = TlsAlloc();
    return slot;
}

FaultTrap* ArmedTrap() {
    DWORD slot = TrapSlot();
    return slot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<FaultTrap*>(TlsGetValue(slot));
}

bool IsProcessorFault(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_STACK_OVERFLOW:
        return true;
    default:
        return false;
    }
}

std::string FaultText(DWORD code) {
    switch (code) {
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

// Runs on the trap's own stack after the fault's dispatch has finished.
[[noreturn]] __attribute__((noinline)) void LeaveFaultedCall() {
    __builtin_longjmp(ArmedTrap()->resume, 1);
}

// Vectored handlers see a fault before any frame of the faulting code. Only
// faults inside an armed call are taken; the rest go on to whoever else
// handles them. The handler does not jump out itself: it lets the dispatch
// finish and resumes the thread in LeaveFaultedCall.
LONG CALLBACK OnFault(EXCEPTION_POINTERS* info) {
    FaultTrap* trap = ArmedTrap();
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    if (!trap || !IsProcessorFault(code)) return EXCEPTION_CONTINUE_SEARCH;
    trap->code = code;
    // As if LeaveFaultedCall had just been called: 16-byte aligned stack,
    // less one return address.
    auto top = reinterpret_cast<ULONG_PTR>(trap->landing + sizeof trap->landing);
    top = (top & ~static_cast<ULONG_PTR>(15)) - sizeof(void*);
#if defined(_WIN64)
    info->ContextRecord->Rsp = top;
    info->ContextRecord->Rip = reinterpret_cast<DWORD64>(&LeaveFaultedCall);
#else
    info->ContextRecord->Esp = top;
    info->ContextRecord->Eip = reinterpret_cast<DWORD>(&LeaveFaultedCall);
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Calls `call(argument)` with the trap armed; returns 0, or the code of the
// fault that ended the call. No C++ object with a destructor may live in the
// frames that the jump back skips, so this stays a plain function.
__attribute__((noinline)) DWORD CallArmed(void (*call)(void*), void* argument) {
    FaultTrap trap;
    trap.code = 0;
    void* outer = TlsGetValue(TrapSlot());
    if (__builtin_setjmp(trap.resume) == 0) {
        TlsSetValue(TrapSlot(), &trap);
        call(argument);
        TlsSetValue(TrapSlot(), outer);
        return 0;
    }
    TlsSetValue(TrapSlot(), outer);
    // The overflow used up the guard page; without a new one the next
    // overflow would end the process.
    if (trap.code == EXCEPTION_STACK_OVERFLOW) _resetstkoflw();
    return trap.code;
}

struct VersionCall {
    const char* (*entry)();
    const char* result;
};

void RunVersion(void* argument) {
    auto* call = static_cast<VersionCall*>(argument);
    call->result = call->entry();
}

void RunDestroy(void* argument) { reinterpret_cast<void (*)()>(argument)(); }

// Entry points are plain data pointers in the interface.
template <typename Function>
Function AsFunction(EntryPoint entry) {
    return reinterpret_cast<Function>(reinterpret_cast<ULONG_PTR>(entry));
}

}  // namespace

Win32LibraryLoader::Win32LibraryLoader() : faultHandler_(AddVectoredExceptionHandler(1, &OnFault)) {}

Win32LibraryLoader::~Win32LibraryLoader() {
    if (faultHandler_) RemoveVectoredExceptionHandler(faultHandler_);
}

LibraryHandle Win32LibraryLoader::Load(const std::string& path) {
    // No "cannot load" box for a broken or foreign library; the probe just
    // finds no handle. The module's own dependencies resolve from its own
    // folder, then from the system folder; not from the updater's folder,
    // which the default directories would add and which may hold anything.
    // A system without these flags refuses them as a bad parameter and gets
    // the altered search path, which also starts in the module's folder.
    win32::ErrorMode quiet(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    win32::Library module;
    if (!module.Load(path, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32) &&
        GetLastError() == ERROR_INVALID_PARAMETER)
        module.Load(path, LOAD_WITH_ALTERED_SEARCH_PATH);
    return module.Release();  // to the module holder, which frees it or says why not
}

EntryPoint Win32LibraryLoader::FindEntry(LibraryHandle library, const char* name) {
    if (!library) return nullptr;
    return reinterpret_cast<EntryPoint>(GetProcAddress(static_cast<HMODULE>(library), name));
}

const char* Win32LibraryLoader::CallVersion(EntryPoint entry) {
    VersionCall call{AsFunction<const char* (*)()>(entry), nullptr};
    if (DWORD fault = CallArmed(&RunVersion, &call)) throw LibraryFault(FaultText(fault));
    return call.result;
}

void Win32LibraryLoader::CallDestroy(EntryPoint entry) {
    if (DWORD fault = CallArmed(&RunDestroy, entry)) throw LibraryFault(FaultText(fault));
}

void Win32LibraryLoader::Free(LibraryHandle library) { win32::Library(static_cast<HMODULE>(library)).Free(); }

}  // namespace kav
