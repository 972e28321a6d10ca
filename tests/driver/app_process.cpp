#include "app_process.h"

#include "wait.h"

#include <stdexcept>
#include <vector>

namespace kav::driver {

AppProcess::AppProcess(const std::string& exePath, const std::string& workingDirectory) {
    std::string commandLine = "\"" + exePath + "\"";
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(exePath.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup, &info))
        throw std::runtime_error("cannot start " + exePath + ": error " + std::to_string(GetLastError()));
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    id_ = info.dwProcessId;
}

AppProcess::~AppProcess() {
    Kill();
    if (process_) CloseHandle(process_);
}

bool AppProcess::Running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

bool AppProcess::WaitForExit(int timeoutMs) {
    return WaitForSingleObject(process_, static_cast<DWORD>(Stretched(timeoutMs))) == WAIT_OBJECT_0;
}

DWORD AppProcess::ExitCode() const {
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_, &code);
    return code;
}

void AppProcess::Kill() {
    if (process_ && Running()) {
        TerminateProcess(process_, 255);
        WaitForSingleObject(process_, 5000);
    }
}

}  // namespace kav::driver
