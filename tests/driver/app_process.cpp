#include "app_process.h"

#include <stdexcept>
#include <vector>

namespace kav::driver {

AppProcess::AppProcess(const std::string& exePath, const std::string& workingDirectory, const std::string& arguments,
                       const std::string& standardError) {
    std::string commandLine = "\"" + exePath + "\"";
    if (!arguments.empty()) commandLine += " " + arguments;
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    HANDLE errorFile = INVALID_HANDLE_VALUE;
    if (!standardError.empty()) {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        errorFile = CreateFileA(standardError.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (errorFile == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + standardError);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = errorFile;
    }
    PROCESS_INFORMATION info{};
    const BOOL started = CreateProcessA(exePath.c_str(), buffer.data(), nullptr, nullptr, errorFile != INVALID_HANDLE_VALUE,
                                        0, nullptr, workingDirectory.empty() ? nullptr : workingDirectory.c_str(),
                                        &startup, &info);
    const DWORD error = GetLastError();
    if (errorFile != INVALID_HANDLE_VALUE) CloseHandle(errorFile);  // the child holds its own
    if (!started) throw std::runtime_error("cannot start " + exePath + ": error " + std::to_string(error));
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
    return WaitForSingleObject(process_, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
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
