// Owners of Win32 handles: one small non-copyable class per handle kind, with
// the API's verbs as its methods, so that every handle is given back on every
// way out. The adapters, the test support and the test driver share them.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

// What all owners share: the handle, moved but never copied, and closed by
// `Traits::Close` when the owner goes. `Traits::Empty()` is the kind's "no
// handle" value (a null pointer, or INVALID_HANDLE_VALUE).
template <typename Traits>
class HandleOwner {
public:
    using Handle = typename Traits::Handle;

    HandleOwner() = default;
    explicit HandleOwner(Handle handle) : handle_(handle) {}
    ~HandleOwner() { Close(); }
    HandleOwner(const HandleOwner&) = delete;
    HandleOwner& operator=(const HandleOwner&) = delete;
    HandleOwner(HandleOwner&& other) noexcept : handle_(other.Detach()) {}
    HandleOwner& operator=(HandleOwner&& other) noexcept {
        if (this != &other) Reset(other.Detach());
        return *this;
    }

    bool IsOpen() const { return handle_ != Traits::Empty(); }
    Handle Get() const { return handle_; }
    // Closes the handle now; true when there was none or closing succeeded.
    bool Close() {
        if (!IsOpen()) return true;
        const bool closed = Traits::Close(handle_);
        handle_ = Traits::Empty();
        return closed;
    }
    // Takes `handle` over, closing the one held before.
    void Reset(Handle handle) {
        Close();
        handle_ = handle;
    }
    // Hands the handle to a new owner; this one then holds none.
    Handle Detach() {
        Handle handle = handle_;
        handle_ = Traits::Empty();
        return handle;
    }

protected:
    Handle handle_ = Traits::Empty();
};

// ---- Files and searches -------------------------------------------------------

struct FileTraits {
    using Handle = HANDLE;
    static Handle Empty() { return INVALID_HANDLE_VALUE; }
    static bool Close(Handle h) { return CloseHandle(h) != 0; }
};

class File : public HandleOwner<FileTraits> {
public:
    using HandleOwner::HandleOwner;

    // CreateFileW on a UTF-8 path of any length; false, with the reason in
    // GetLastError(), when it fails.
    bool Create(const std::string& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                SECURITY_ATTRIBUTES* security = nullptr) {
        Close();  // first, so that GetLastError() tells of the open
        handle_ = CreateFileW(WidePath(path).c_str(), access, share, security, disposition, flags, nullptr);
        return IsOpen();
    }
    bool Read(void* buffer, DWORD size, DWORD& got) { return ReadFile(handle_, buffer, size, &got, nullptr) != 0; }
    bool Write(const void* data, DWORD size, DWORD& written) {
        return WriteFile(handle_, data, size, &written, nullptr) != 0;
    }
    bool Flush() { return FlushFileBuffers(handle_) != 0; }
};

struct SearchTraits {
    using Handle = HANDLE;
    static Handle Empty() { return INVALID_HANDLE_VALUE; }
    static bool Close(Handle h) { return FindClose(h) != 0; }
};

// A directory search: First() and then Next() until it answers false. The
// entry's name is UTF-16; Utf8(entry.cFileName) gives the program's text.
class FileSearch : public HandleOwner<SearchTraits> {
public:
    bool First(const std::string& pattern, WIN32_FIND_DATAW& entry) {
        Close();
        handle_ = FindFirstFileW(WidePath(pattern).c_str(), &entry);
        return IsOpen();
    }
    bool Next(WIN32_FIND_DATAW& entry) { return FindNextFileW(handle_, &entry) != 0; }
};

// ---- Registry -------------------------------------------------------------------

struct KeyTraits {
    using Handle = HKEY;
    static Handle Empty() { return nullptr; }
    static bool Close(Handle h) { return RegCloseKey(h) == ERROR_SUCCESS; }
};

// A key opened or created below `base` (a root such as HKEY_CURRENT_USER,
// which is never closed, or another open key). The verbs answer the
// registry's own status codes.
class RegistryKey : public HandleOwner<KeyTraits> {
public:
    LONG Open(HKEY base, const std::string& path, REGSAM access) {
        HKEY key = nullptr;
        LONG status = RegOpenKeyExW(base, Wide(path).c_str(), 0, access, &key);
        if (status == ERROR_SUCCESS) Reset(key);
        return status;
    }
    // Creates the key and missing parents, or opens it when it exists.
    LONG Create(HKEY base, const std::string& path, REGSAM access) {
        HKEY key = nullptr;
        LONG status = RegCreateKeyExW(base, Wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                                      nullptr);
        if (status == ERROR_SUCCESS) Reset(key);
        return status;
    }
    // Raw value data as stored: strings (REG_SZ, REG_EXPAND_SZ) are UTF-16;
    // QueryText and WriteText carry them as UTF-8.
    LONG Query(const std::string& name, DWORD* type, BYTE* data, DWORD* size) const {
        return RegQueryValueExW(handle_, Wide(name).c_str(), nullptr, type, data, size);
    }
    LONG Write(const std::string& name, DWORD type, const void* data, DWORD size) {
        return RegSetValueExW(handle_, Wide(name).c_str(), 0, type, static_cast<const BYTE*>(data), size);
    }
    // A string value (REG_SZ or REG_EXPAND_SZ) up to its first terminator:
    // stored text need not carry one, or may carry several. An empty value
    // of any type is empty text; ERROR_UNSUPPORTED_TYPE for another type.
    LONG QueryText(const std::string& name, std::string& text) const {
        const std::wstring wideName = Wide(name);
        text.clear();
        for (;;) {
            DWORD kind = 0, size = 0;
            LONG status = RegQueryValueExW(handle_, wideName.c_str(), nullptr, &kind, nullptr, &size);
            if (status != ERROR_SUCCESS || size == 0) return status;
            if (kind != REG_SZ && kind != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
            std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
            DWORD got = size;
            status = RegQueryValueExW(handle_, wideName.c_str(), nullptr, &kind, reinterpret_cast<BYTE*>(data.data()),
                                      &got);
            if (status == ERROR_MORE_DATA) continue;  // it grew in between
            if (status != ERROR_SUCCESS) return status;
            if (kind != REG_SZ && kind != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
            data.resize(got / sizeof(wchar_t));
            text = Utf8(data.c_str());
            return ERROR_SUCCESS;
        }
    }
    LONG WriteText(const std::string& name, const std::string& text, DWORD type = REG_SZ) {
        const std::wstring data = Wide(text);
        return Write(name, type, data.c_str(), static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    }
    LONG DeleteValue(const std::string& name) { return RegDeleteValueW(handle_, Wide(name).c_str()); }
};

// ---- Libraries ------------------------------------------------------------------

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

// ---- GDI ------------------------------------------------------------------------

struct GdiObjectTraits {
    using Handle = HGDIOBJ;
    static Handle Empty() { return nullptr; }
    static bool Close(Handle h) { return DeleteObject(h) != 0; }
};

// A font, bitmap, brush or pen that this program made; deleted when the owner
// goes, which must be after every window and DC that uses it has let it go.
template <typename Object>
class GdiObject : public HandleOwner<GdiObjectTraits> {
public:
    using HandleOwner::HandleOwner;
    Object Get() const { return static_cast<Object>(handle_); }
    bool Delete() { return Close(); }
};

// A device context, given back as it was got: the object first replaced by
// Select() is put back, then the DC is released or deleted.
class DeviceContext {
public:
    // The DC of a window's client area; of the screen for a null window.
    static DeviceContext OfWindow(HWND window) { return DeviceContext(GetDC(window), window, false); }
    // A memory DC that matches `dc`.
    static DeviceContext CompatibleWith(HDC dc) { return DeviceContext(CreateCompatibleDC(dc), nullptr, true); }

    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;
    DeviceContext(DeviceContext&& other) noexcept
        : dc_(other.dc_), window_(other.window_), memory_(other.memory_), original_(other.original_) {
        other.dc_ = nullptr;
    }
    DeviceContext& operator=(DeviceContext&&) = delete;
    ~DeviceContext() {
        if (!dc_) return;
        if (original_) SelectObject(dc_, original_);
        if (memory_)
            DeleteDC(dc_);
        else
            ReleaseDC(window_, dc_);
    }

    bool IsOpen() const { return dc_ != nullptr; }
    HDC Get() const { return dc_; }
    // Selects `object` into the DC until the end, or until the next Select.
    void Select(HGDIOBJ object) {
        HGDIOBJ previous = SelectObject(dc_, object);
        if (!original_) original_ = previous;
    }

private:
    DeviceContext(HDC dc, HWND window, bool memory) : dc_(dc), window_(window), memory_(memory) {}

    HDC dc_;
    HWND window_;
    bool memory_;
    HGDIOBJ original_ = nullptr;
};

// ---- Error mode -----------------------------------------------------------------

// Adds `flags` to the process's error mode for the owner's life (no "insert a
// disk" or "cannot load" box while a drive or a library is probed), then
// puts the previous mode back.
class ErrorMode {
public:
    explicit ErrorMode(UINT flags) : previous_(SetErrorMode(flags)) { SetErrorMode(previous_ | flags); }
    ~ErrorMode() { SetErrorMode(previous_); }
    ErrorMode(const ErrorMode&) = delete;
    ErrorMode& operator=(const ErrorMode&) = delete;

private:
    UINT previous_;  // read by setting: GetErrorMode is missing on older systems
};

// ---- Named kernel objects ---------------------------------------------------------

struct KernelObjectTraits {
    using Handle = HANDLE;
    static Handle Empty() { return nullptr; }
    static bool Close(Handle h) { return CloseHandle(h) != 0; }
};

// A named mutex, used by its existence: it lives while any process holds a
// handle to it, and the system closes the handles of a process that ends in
// any way, killed included.
class NamedMutex : public HandleOwner<KernelObjectTraits> {
public:
    // Creates it or opens the one of that name. True only when this call made
    // it; GetLastError() then tells why not (ERROR_ALREADY_EXISTS, or a
    // failure such as ERROR_ACCESS_DENIED for one made with more rights).
    bool CreateNew(const char* name) {
        Reset(CreateMutexW(nullptr, FALSE, Wide(name).c_str()));
        return IsOpen() && GetLastError() != ERROR_ALREADY_EXISTS;
    }
    // Opens an existing one; false, with the reason in GetLastError(), when
    // there is none or it cannot be opened.
    bool OpenExisting(const char* name) {
        Reset(OpenMutexW(SYNCHRONIZE, FALSE, Wide(name).c_str()));
        return IsOpen();
    }
};

// An event, a thread or another kernel object owned only to be waited on
// and closed.
using KernelObject = HandleOwner<KernelObjectTraits>;

// A job: every process put in it, and every process those start, ends when
// the job is terminated or its last handle closes, and an unhandled fault in
// any of them ends that process without a debugger or an error report.
class JobObject : public HandleOwner<KernelObjectTraits> {
public:
    bool Create() {
        Reset(CreateJobObjectW(nullptr, nullptr));
        if (!IsOpen()) return false;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
        return SetInformationJobObject(handle_, JobObjectExtendedLimitInformation, &limits, sizeof limits) != 0;
    }
    bool Assign(HANDLE process) { return AssignProcessToJobObject(handle_, process) != 0; }
    // Ends every process in the job now.
    bool TerminateAll(UINT exitCode) { return TerminateJobObject(handle_, exitCode) != 0; }
};

// ---- Processes ------------------------------------------------------------------

// A process this program started or opened, and its first thread when
// started; both handles closed when the owner goes. The process itself goes
// on running.
class ProcessInformation {
public:
    ProcessInformation() = default;
    ProcessInformation(const ProcessInformation&) = delete;
    ProcessInformation& operator=(const ProcessInformation&) = delete;
    ~ProcessInformation() { Close(); }

    // CreateProcessW without a window of its own; an empty `directory` keeps
    // the caller's, an empty `environment` passes ours on (else a block for
    // CREATE_UNICODE_ENVIRONMENT). False, with the reason in GetLastError(),
    // when the process could not be started.
    bool Start(const std::string& program, const std::string& commandLine, STARTUPINFOW& startup,
               bool inheritHandles = false, const std::string& directory = {},
               const std::wstring& environment = {}) {
        Close();
        std::wstring line = Wide(commandLine);  // the call may write into it
        std::wstring block = environment;
        return CreateProcessW(Wide(program).c_str(), line.data(), nullptr, nullptr, inheritHandles,
                              block.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT, block.empty() ? nullptr : block.data(),
                              directory.empty() ? nullptr : Wide(directory).c_str(), &startup, &info_) != 0;
    }
    // A process started by other means; its handles are owned from now on.
    void Adopt(const PROCESS_INFORMATION& started) {
        Close();
        info_ = started;
    }
    // An existing process, with the rights `access`.
    bool Open(DWORD processId, DWORD access) {
        Close();
        info_.hProcess = OpenProcess(access, FALSE, processId);
        info_.dwProcessId = info_.hProcess ? processId : 0;
        return info_.hProcess != nullptr;
    }

    HANDLE Process() const { return info_.hProcess; }
    DWORD Id() const { return info_.dwProcessId; }
    // True when the process has ended within `timeoutMs`.
    bool Wait(DWORD timeoutMs) const { return WaitForSingleObject(info_.hProcess, timeoutMs) == WAIT_OBJECT_0; }
    bool Running() const { return info_.hProcess && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
    // STILL_ACTIVE while it runs.
    DWORD ExitCode() const {
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }
    bool Terminate(UINT exitCode) { return TerminateProcess(info_.hProcess, exitCode) != 0; }
    void Close() {
        if (info_.hThread) CloseHandle(info_.hThread);
        if (info_.hProcess) CloseHandle(info_.hProcess);
        info_ = PROCESS_INFORMATION{};
    }

private:
    PROCESS_INFORMATION info_{};
};

}  // namespace kav::platform::win32
