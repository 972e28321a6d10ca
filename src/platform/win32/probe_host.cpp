#include "platform/win32/probe_host.h"

#include <windows.h>

#include <string>

#include "platform/probe_protocol.h"
#include "platform/services.h"
#include "platform/win32/guarded_call.h"
#include "platform/win32/library_loader.h"
#include "platform/win32/probe_pipe.h"

namespace kav::platform::win32 {

namespace {

ProbeMessage Answer(std::uint64_t number) { return {ProbeMessageKind::Answer, number, {}}; }

template <typename T>
std::uint64_t Token(T* pointer) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

template <typename T>
T* Pointer(std::uint64_t token) {
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(token));
}

// After a library's fault the updater asks whether the host is still whole:
// a library that wrote over the heap would bring down whichever request
// comes next, and with it a healthy library's probe. A damaged heap hangs
// or faults here, under a short deadline of the updater's, instead.
bool HeapsWork() {
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i) {
        if (!HeapValidate(heaps[i], 0, nullptr)) return false;
        void* block = HeapAlloc(heaps[i], 0, 64);
        if (block) HeapFree(heaps[i], 0, block);
    }
    std::string probe(4096, 'x');  // the C++ run-time's allocator too
    return probe.size() == 4096;
}

// The updater names libraries and entry points by the values this host gave
// it, and asks nothing else: the host trusts its one peer, the process that
// started it and holds the other ends of its pipes.
ProbeMessage Handle(Win32LibraryLoader& libraries, const ProbeMessage& request) {
    switch (request.kind) {
    case ProbeMessageKind::Load: return Answer(Token(libraries.Load(request.text)));
    case ProbeMessageKind::FindEntry:
        return Answer(Token(libraries.FindEntry(Pointer<void>(request.number), request.text.c_str())));
    case ProbeMessageKind::CallVersion: {
        std::string text(kVersionTextLimit, '\0');
        KavVersionAnswer answer{&text[0], text.size(), 0, 0};
        if (const unsigned long code = kav_guarded_version(Pointer<void>(request.number), &answer))
            return {ProbeMessageKind::Fault, code, {}};
        if (answer.isNull) return {ProbeMessageKind::NullText, 0, {}};
        text.resize(answer.length);
        return {ProbeMessageKind::Text, 0, text};
    }
    case ProbeMessageKind::CallDestroy:
        if (const unsigned long code = kav_guarded_destroy(Pointer<void>(request.number)))
            return {ProbeMessageKind::Fault, code, {}};
        return Answer(0);
    case ProbeMessageKind::Free:
        libraries.Free(Pointer<void>(request.number));
        return Answer(0);
    case ProbeMessageKind::Check: return Answer(HeapsWork() ? 1 : 0);
    default: return Answer(0);
    }
}

}  // namespace

int RunProbeHost() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    Win32LibraryLoader libraries;
    while (const std::optional<ProbeMessage> request = ReadProbeMessage(input)) {
        if (!WriteProbeMessage(output, Handle(libraries, *request))) return 1;
    }
    // The updater closed its end: the libraries still loaded go with the process.
    return 0;
}

}  // namespace kav::platform::win32
