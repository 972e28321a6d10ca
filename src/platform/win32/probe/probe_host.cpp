#include "platform/win32/probe/probe_host.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstdlib>
#include <cwchar>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/probe_protocol.h"
#include "platform/services.h"
#include "platform/win32/probe/guarded_call.h"
#include "platform/win32/probe/library_loader.h"
#include "platform/win32/probe/probe_pipe.h"
#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

namespace {

ProbeMessage Answer(std::uint64_t number) { return {ProbeMessageKind::Answer, number, {}}; }

// A fault that nothing in the host handled (a library's thread, say, left
// running after its library was freed) ends the host at once: no debugger
// is started for it and no error report, and the updater sees the host end.
LONG WINAPI EndAtOnce(EXCEPTION_POINTERS* fault) {
    TerminateProcess(GetCurrentProcess(), fault && fault->ExceptionRecord ? fault->ExceptionRecord->ExceptionCode : 1);
    return EXCEPTION_EXECUTE_HANDLER;
}

HANDLE HandleOf(const std::string& value) {
    char* end = nullptr;
    const unsigned long long number = std::strtoull(value.c_str(), &end, 10);
    if (value.empty() || *end) return nullptr;
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(number));
}

// The folder of a library, as the current directory while it loads: its
// own dependencies are found there as in the updater's own probe. A folder
// too long for a current directory is left out; the load's own search of
// the library's folder finds them then.
void EnterFolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return;
    const std::string folder = path.substr(0, slash + 1);
    if (FitsACurrentDirectory(folder)) SetCurrentDirectoryW(Wide(folder).c_str());
}

// What the host is when it starts: its folder (the system folder, where the
// updater starts it) and the modules it has loaded before any library.
// A host that the updater keeps from one scan to the next holds neither a
// library nor a library's folder in between.
struct Start {
    std::wstring folder;
    std::set<HMODULE> modules;
    std::wstring windows;  // the system's own files are under it; a library's are not
};

// The modules loaded now, as the loader lists them, each with its path.
std::vector<std::pair<HMODULE, std::wstring>> ModulesNow() {
    std::vector<std::pair<HMODULE, std::wstring>> modules;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return modules;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry))
        modules.emplace_back(entry.hModule, entry.szExePath);
    CloseHandle(snapshot);
    return modules;
}

Start TheStart() {
    Start start;
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, folder);
    if (length && length <= MAX_PATH) start.folder.assign(folder, length);
    for (const auto& module : ModulesNow()) start.modules.insert(module.first);
    wchar_t windows[MAX_PATH + 1];
    const UINT windowsLength = GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
    if (windowsLength && windowsLength <= MAX_PATH) {
        start.windows.assign(windows, windowsLength);
        if (start.windows.back() != L'\\') start.windows += L'\\';
    }
    return start;
}

// How many modules the host has loaded since its start, outside the
// system's folder: the libraries it was asked to load and has not let go of
// (one that pinned itself, one left loaded after its call failed) and
// whatever of theirs stays. Counted from the loader's own list, so that a
// free that left a library loaded is seen, not assumed. When the list
// cannot be read, nothing is known to be let go.
std::uint64_t ModulesHeld(const Start& start) {
    const std::vector<std::pair<HMODULE, std::wstring>> now = ModulesNow();
    if (now.empty() || start.modules.empty() || start.windows.empty()) return ~std::uint64_t{0};
    std::uint64_t held = 0;
    for (const auto& [module, path] : now) {
        if (start.modules.count(module)) continue;
        const bool system = path.size() > start.windows.size() &&
                            _wcsnicmp(path.c_str(), start.windows.c_str(), start.windows.size()) == 0;
        if (!system) ++held;
    }
    return held;
}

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
ProbeMessage Handle(Win32LibraryLoader& libraries, const Start& start, const ProbeMessage& request) {
    switch (request.kind) {
    case ProbeMessageKind::Load: {
        EnterFolderOf(request.text);
        const ProbeMessage loaded = Answer(Token(libraries.Load(request.text)));
        // Back to where it started: a host kept for the next scan holds no
        // folder of this one.
        if (!start.folder.empty()) SetCurrentDirectoryW(start.folder.c_str());
        return loaded;
    }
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
    case ProbeMessageKind::Holds: return Answer(ModulesHeld(start));
    default: return Answer(0);
    }
}

}  // namespace

bool IsProbeHostCommandLine(const std::vector<std::string>& arguments) {
    return arguments.size() == 3 && arguments[0] == kProbeHostSwitch;
}

std::string ProbeHostArguments(void* requests, void* answers) {
    return std::string(kProbeHostSwitch) + " " + std::to_string(reinterpret_cast<std::uintptr_t>(requests)) + " " +
           std::to_string(reinterpret_cast<std::uintptr_t>(answers));
}

int RunProbeHost(const std::vector<std::string>& arguments) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(EndAtOnce);
    if (!IsProbeHostCommandLine(arguments)) return 2;
    const HANDLE input = HandleOf(arguments[1]);
    const HANDLE output = HandleOf(arguments[2]);
    // Ours alone from now on: a process that a library starts, with
    // inheritance or without, never holds the protocol's pipes.
    if (!SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0) || !SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0))
        return 2;
    Win32LibraryLoader libraries;
    const Start start = TheStart();
    while (const std::optional<ProbeMessage> request = ReadProbeMessage(input)) {
        ProbeMessage answer = Handle(libraries, start, *request);
        answer.sequence = request->sequence;
        if (!WriteProbeMessage(output, answer)) return 1;
    }
    // The updater closed its end: the libraries still loaded go with the process.
    return 0;
}

}  // namespace kav::platform::win32
