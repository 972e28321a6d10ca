// The owner of a started or opened process.
#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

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
    // The first thread's handle is of no use once started.
    void CloseThread() {
        if (info_.hThread) CloseHandle(info_.hThread);
        info_.hThread = nullptr;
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
