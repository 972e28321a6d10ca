/*
 * Gathers facts about the machine and the account the process runs under, and makes identifiers
 * for runs. ThisMachine calls the helpers in turn and fills one record; none needs another's
 * result. A query that fails gives an empty string or leaves its fields as they were, and no error
 * is reported, so callers must expect a partly filled record.
 */
#include "platform/win32/system/machine_facts.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <vector>

#include "platform/win32/handles/kernel_objects.h"
#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

namespace {

std::string ComputerNameOf(COMPUTER_NAME_FORMAT format) {
    DWORD size = 0;
    // With no buffer the call fails by design and sets the size, terminator included; on success
    // the second call sets it without. For "PC01" that is 5, then 4, so the resize drops the
    // terminator.
    GetComputerNameExW(format, nullptr, &size);
    if (size == 0) return "";
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(format, name.data(), &size)) return "";
    name.resize(size);
    return Utf8(name);
}

// TokenUser and friends come in a buffer of the size the system asks for.
std::vector<BYTE> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<BYTE> data(size);
    // An empty result means failure.
    if (size == 0 || !GetTokenInformation(token, kind, data.data(), size, &size)) data.clear();
    return data;
}

void ReadAccount(MachineFacts& machine) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return;
    const HandleOwner<KernelObjectTraits> token(raw);
    const std::vector<BYTE> user = TokenInformation(token.Get(), TokenUser);
    if (!user.empty()) {
        // The SID lies inside the buffer of `user`, which must outlive each use of `sid`.
        PSID sid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
        // Decided by SID, not by name: account names are localized, and the lookup below may fail.
        machine.system = IsWellKnownSid(sid, WinLocalSystemSid) != 0;
        wchar_t name[256], domain[256];
        DWORD nameSize = 256, domainSize = 256;
        SID_NAME_USE use;
        if (LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use))
            machine.account = Utf8(domain) + (domainSize ? "\\" : "") + Utf8(name);
    }
    TOKEN_ELEVATION elevation{};
    DWORD size = sizeof elevation;
    // Asked separately, so elevation is still read when the user query fails.
    if (GetTokenInformation(token.Get(), TokenElevation, &elevation, size, &size))
        machine.elevated = elevation.TokenIsElevated != 0;
}

// The kernel's own version: GetVersionEx answers what the manifest claims.
std::string OsVersion() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    // Zero is the NTSTATUS for success. Three 32-bit numbers take at most 10 digits each, so 33
    // characters with dots and terminator fit the buffer.
    if (!rtlGetVersion || rtlGetVersion(&info) != 0) return "";
    char text[48];
    std::snprintf(text, sizeof text, "%lu.%lu.%lu", info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
    return text;
}

const char* ArchitectureName(USHORT machine) {
    switch (machine) {
    case IMAGE_FILE_MACHINE_I386: return "x86";
    case IMAGE_FILE_MACHINE_AMD64: return "x64";
    case 0xAA64: return "arm64";  // IMAGE_FILE_MACHINE_ARM64, missing from older headers
    default: return "";
    }
}

// The machine's processor, not the one the updater was built for: an x86
// build under WOW64 on x64, or under emulation on ARM64, says the machine's.
std::string OsArchitecture() {
    using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    // Looked up at run time because older Windows lacks this function, and a direct import would
    // keep the program from starting there.
    const auto isWow64Process2 = reinterpret_cast<IsWow64Process2Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process2")));
    USHORT process = 0, native = 0;
    if (isWow64Process2 && isWow64Process2(GetCurrentProcess(), &process, &native)) {
        // A machine type without a name here falls through to the older query below.
        if (*ArchitectureName(native)) return ArchitectureName(native);
    }
    SYSTEM_INFO info;
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
    case PROCESSOR_ARCHITECTURE_AMD64: return "x64";
    case 12: return "arm64";  // PROCESSOR_ARCHITECTURE_ARM64
    default: return "";
    }
}

}  // namespace

MachineFacts ThisMachine() {
    MachineFacts machine;
    machine.netbiosName = ComputerNameOf(ComputerNameNetBIOS);
    machine.dnsHostName = ComputerNameOf(ComputerNameDnsHostname);
    machine.dnsDomain = ComputerNameOf(ComputerNameDnsDomain);
    ReadAccount(machine);
    machine.osVersion = OsVersion();
    machine.osArchitecture = OsArchitecture();
    return machine;
}

std::string NewRunId() {
    GUID id{};
    CoCreateGuid(&id);
    char text[40];
    // The usual GUID form in lowercase without braces: 32 digits and 4 hyphens, 37 characters with
    // the terminator. The first two bytes of Data4 make the fourth group.
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(id.Data1), id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                  id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
    return text;
}

}  // namespace kav::platform::win32
