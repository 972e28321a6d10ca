/* Frame-based protection of calls into module libraries.
 *
 * The handler sits on the frame that calls the library, so the system asks
 * every handler of the library first: a fault that the library (or a system
 * function it calls, such as IsBadReadPtr) handles itself never reaches us.
 * Whatever the library lets escape does: processor faults, software
 * exceptions of any code, C++ exceptions of runtimes that raise them as
 * system exceptions, a stack overflow. The escape is taken, the frames of
 * the library are unwound by the system (its cleanups run), and the call
 * reports the code.
 *
 *   x86_64: a scope-table entry in the unwind data of GuardedCall's frame,
 *           run by the C run-time's __C_specific_handler; the filter records
 *           the code and asks for the handler, the system unwinds to the
 *           end of the scope. mingw-w64's __try1 / __except1 emit that entry
 *           with fixed labels, so they appear once in this file, in one
 *           function that is never inlined or cloned.
 *   i686:   a registration on the thread's handler chain (fs:0), part of a
 *           record in GuardedCall's frame. Its handler records the code,
 *           unwinds the frames below it with RtlUnwind (which also takes the
 *           library's and the dispatcher's registrations off the chain) and
 *           jumps back into GuardedCall, which takes its own registration
 *           off again. Every way out of GuardedCall passes that line.
 */
#include "platform/win32/probe/guarded_call.h"

#include <windows.h>
#include <excpt.h>
#include <malloc.h>

typedef void (*GuardedBody)(void* argument);

enum { kPage = 4096 };

/* ---- Room for the dispatch of a stack overflow, under Wine ----------------
 *
 * Windows raises a stack overflow while enough stack is left to dispatch it
 * to a frame-based handler. Wine (8.0, as used here) raises it only on the
 * stack's last page and ignores SetThreadStackGuarantee; the dispatch, which
 * walks the frames and unwinds them, does not fit there and the process
 * ends. Under Wine the stack is therefore made to end earlier while a
 * library runs: the floor that Wine measures overflows against (the TEB's
 * DeallocationStack) is raised above a reserve of committed pages, with a
 * guard page on top of them where the overflow is then raised. Once it is,
 * the stack limit is moved down over the reserve (the unwinder refuses
 * frames below the limit), and the dispatch runs there. The floor and the
 * guard page are put back as soon as the call is over. */
enum { kDispatchReserve = 64 * 1024 };

#if defined(__x86_64__)
enum { kDeallocationStackOffset = 0x1478 };
static NT_TIB* CurrentTib(void) {
    NT_TIB* tib;
    __asm__("movq %%gs:0x30, %0" : "=r"(tib));
    return tib;
}
#else
enum { kDeallocationStackOffset = 0xE0C };
static NT_TIB* CurrentTib(void) {
    NT_TIB* tib;
    __asm__("movl %%fs:0x18, %0" : "=r"(tib));
    return tib;
}
#endif

static char** StackFloorField(void) { return (char**)((char*)CurrentTib() + kDeallocationStackOffset); }

static int RunningUnderWine(void) {
    static volatile LONG known = -1;
    if (known < 0) known = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != NULL;
    return known;
}

/* The stack as changed for one call. */
typedef struct StackReserve {
    char* bottom; /* the floor to put back; NULL when the stack was left alone */
    char* guard;  /* the guard page set above the reserve, when it was not one already */
} StackReserve;

static StackReserve SetAsideReserve(void) {
    StackReserve reserve = {NULL, NULL};
    if (!RunningUnderWine()) return reserve;
    char* bottom = *StackFloorField();
    char* guard = bottom + kPage + kDispatchReserve;
    volatile char here = 0;
    /* Only while this frame is well above the reserve. */
    if (!bottom || (char*)&here < guard + 16 * kPage) return reserve;
    DWORD old;
    if (!VirtualAlloc(bottom + kPage, kDispatchReserve + kPage, MEM_COMMIT, PAGE_READWRITE) ||
        !VirtualProtect(guard, kPage, PAGE_READWRITE | PAGE_GUARD, &old))
        return reserve;
    *StackFloorField() = bottom + kDispatchReserve;
    reserve.bottom = bottom;
    reserve.guard = (old & PAGE_GUARD) ? NULL : guard;
    return reserve;
}

/* Called while a stack overflow is being dispatched. */
static void OpenReserve(const StackReserve* reserve) {
    if (reserve->bottom) CurrentTib()->StackLimit = reserve->bottom + kPage;
}

static void PutBackReserve(const StackReserve* reserve) {
    if (!reserve->bottom) return;
    *StackFloorField() = reserve->bottom;
    DWORD old;
    if (reserve->guard) VirtualProtect(reserve->guard, kPage, PAGE_READWRITE, &old);
}

/* ---- The guarded call -----------------------------------------------------
 *
 * What a guarded call learns about an exception that escaped the library. */
typedef struct EscapeRecord {
    volatile DWORD code;
    const StackReserve* reserve;
} EscapeRecord;

static void RecordEscape(EscapeRecord* escape, DWORD code) {
    escape->code = code;
    if (code == EXCEPTION_STACK_OVERFLOW) OpenReserve(escape->reserve);
}

#if defined(__x86_64__)

/* The filter finds the EscapeRecord of the guarded call running on this thread
 * through a TLS slot, as it cannot see that frame's locals. Only a live
 * guarded call's scope can bring the filter in, and that call has just
 * pointed the slot at its own record; calls into a library do not nest. */
static INIT_ONCE g_escapeSlotOnce = INIT_ONCE_STATIC_INIT;
static DWORD g_escapeSlot = TLS_OUT_OF_INDEXES;

static BOOL CALLBACK AllocateEscapeSlot(PINIT_ONCE once, PVOID parameter, PVOID* context) {
    (void)once;
    (void)parameter;
    (void)context;
    g_escapeSlot = TlsAlloc();
    return TRUE;
}

/* GCC's 64-bit C++ runtime raises its exceptions through the system
 * (0x20474343, 'GCC' in the low bytes) but unwinds the library's frames,
 * running their cleanups, with the help of the catcher that its own search
 * found: it notes in the exception where the unwind is to end, and each
 * cleanup resumes the unwind towards that place. A frame-based handler is
 * no catcher it knows, so the filter notes the place itself, as that search
 * would have: this frame, and the end of the guarded scope. (Left unnoted,
 * the first cleanup would resume an unwind without a target and tear down
 * the whole stack.) The companion code 0x21474343 is that runtime's own
 * signal to one of the library's frames, never ours to take. */
enum { kGccThrow = 0x20474343, kGccUnwindToFrame = 0x21474343 };

/* The head of GCC's exception object (_Unwind_Exception, SEH layout). */
typedef struct GccException {
    ULONG64 exceptionClass;
    void* cleanup;
    ULONG_PTR private_[6]; /* [1] target frame, [2] target address, [3] its rdx */
} GccException;

static void* GuardedScopeEnd(void) {
    void* end;
    __asm__("leaq .l_endw(%%rip), %0" : "=r"(end)); /* the label of __except1 */
    return end;
}

static void NoteUnwindTarget(const EXCEPTION_RECORD* record, void* establisherFrame) {
    if (record->NumberParameters < 1 || !record->ExceptionInformation[0]) return;
    GccException* thrown = (GccException*)record->ExceptionInformation[0];
    thrown->private_[1] = (ULONG_PTR)establisherFrame;
    thrown->private_[2] = (ULONG_PTR)GuardedScopeEnd();
    thrown->private_[3] = 0;
}

/* Called by __C_specific_handler during the search for a handler, after
 * every frame of the library has declined the exception. Named in the
 * scope table only, hence external. */
LONG kav_guard_filter(EXCEPTION_POINTERS* pointers, void* establisherFrame);
LONG kav_guard_filter(EXCEPTION_POINTERS* pointers, void* establisherFrame) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->ExceptionCode == kGccUnwindToFrame) return EXCEPTION_CONTINUE_SEARCH;
    if (record->ExceptionCode == kGccThrow) NoteUnwindTarget(record, establisherFrame);
    EscapeRecord* escape = (EscapeRecord*)TlsGetValue(g_escapeSlot);
    if (escape) RecordEscape(escape, record->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

/* On the way in through the scope's end label, only memory and the
 * registers that the callee saves are as the body left them; the result
 * therefore travels in `escape`, which lives in memory. */
__attribute__((noipa)) static DWORD GuardedCall(GuardedBody body, void* argument, const StackReserve* reserve) {
    InitOnceExecuteOnce(&g_escapeSlotOnce, AllocateEscapeSlot, NULL, NULL);
    /* Never calls the library unprotected; a process out of TLS slots has
     * other troubles. */
    if (g_escapeSlot == TLS_OUT_OF_INDEXES) return (DWORD)STATUS_NO_MEMORY;
    EscapeRecord escape = {0, reserve};
    TlsSetValue(g_escapeSlot, &escape);
    __try1(kav_guard_filter)
    body(argument);
    __except1
    TlsSetValue(g_escapeSlot, NULL);
    return escape.code;
}

#elif defined(__i386__)

typedef struct Guard {
    EXCEPTION_REGISTRATION_RECORD registration; /* first: the handler's frame argument points here */
    void* resume[5];                            /* __builtin_setjmp buffer */
    EscapeRecord escape;
} Guard;

/* RtlUnwind(frame, 0, record, 0), keeping ebx, esi, edi and ebp: the system's
 * RtlUnwind resumes its caller from a context that need not hold them. */
void kav_unwind_to(void* frame, EXCEPTION_RECORD* record);
__asm__(".text\n"
        ".globl _kav_unwind_to\n"
        "_kav_unwind_to:\n"
        "    pushl %ebp\n"
        "    movl %esp, %ebp\n"
        "    pushl %ebx\n"
        "    pushl %esi\n"
        "    pushl %edi\n"
        "    pushl %ebp\n"
        "    pushl $0\n"       /* ReturnValue */
        "    pushl 12(%ebp)\n" /* ExceptionRecord */
        "    pushl $0\n"       /* TargetIp, unused on i686 */
        "    pushl 8(%ebp)\n"  /* TargetFrame */
        "    call _RtlUnwind@16\n"
        "    popl %ebp\n"
        "    popl %edi\n"
        "    popl %esi\n"
        "    popl %ebx\n"
        "    movl %ebp, %esp\n"
        "    popl %ebp\n"
        "    ret\n");

static EXCEPTION_DISPOSITION NTAPI GuardHandler(EXCEPTION_RECORD* record, void* frame, CONTEXT* context,
                                                void* dispatcher) {
    (void)context;
    (void)dispatcher;
    /* Called again while someone unwinds past us: nothing of ours to undo. */
    if (record->ExceptionFlags & EXCEPTION_UNWIND) return ExceptionContinueSearch;
    Guard* guard = (Guard*)frame;
    RecordEscape(&guard->escape, record->ExceptionCode);
    kav_unwind_to(frame, record);
    __builtin_longjmp(guard->resume, 1);
}

/* The head of the thread's handler chain, fs:0. */
static EXCEPTION_REGISTRATION_RECORD* ChainHead(void) {
    EXCEPTION_REGISTRATION_RECORD* head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
    return head;
}

static void SetChainHead(EXCEPTION_REGISTRATION_RECORD* head) {
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory");
}

/* Keeps a frame pointer (see CMakeLists.txt): the jump back restores the
 * frame from the setjmp buffer. */
__attribute__((noipa)) static DWORD GuardedCall(GuardedBody body, void* argument, const StackReserve* reserve) {
    Guard guard;
    guard.escape.code = 0;
    guard.escape.reserve = reserve;
    guard.registration.Next = ChainHead();
    guard.registration.Handler = GuardHandler;
    if (__builtin_setjmp(guard.resume) == 0) {
        SetChainHead(&guard.registration);
        body(argument);
    }
    SetChainHead(guard.registration.Next);
    return guard.escape.code;
}

#else
#error "guarded calls are written for x86_64 and i686"
#endif

/* Every guarded call passes here. An overflow used up the stack's guard
 * page, and without a new one the next overflow would end the process. */
static DWORD Guarded(GuardedBody body, void* argument) {
    StackReserve reserve = SetAsideReserve();
    DWORD code = GuardedCall(body, argument, &reserve);
    PutBackReserve(&reserve);
    if (code == EXCEPTION_STACK_OVERFLOW) _resetstkoflw();
    return code;
}

typedef const char* (*VersionEntry)(void);
typedef void (*DestroyEntry)(void);

typedef struct VersionCall {
    VersionEntry entry;
    KavVersionAnswer* answer;
} VersionCall;

/* Byte by byte through a volatile pointer, so that the compiler does not
 * turn the copy into a library call that reads past the cap. */
static void RunVersion(void* argument) {
    VersionCall* call = (VersionCall*)argument;
    KavVersionAnswer* answer = call->answer;
    const volatile char* text = call->entry();
    size_t n = 0;
    answer->isNull = text == NULL;
    if (text)
        for (; n < answer->capacity && text[n] != '\0'; ++n) answer->buffer[n] = text[n];
    answer->length = n;
}

static void RunDestroy(void* argument) { ((DestroyEntry)argument)(); }

unsigned long kav_guarded_version(void* entry, KavVersionAnswer* answer) {
    VersionCall call;
    call.entry = (VersionEntry)entry;
    call.answer = answer;
    answer->length = 0;
    answer->isNull = 0;
    return Guarded(RunVersion, &call);
}

unsigned long kav_guarded_destroy(void* entry) { return Guarded(RunDestroy, entry); }
