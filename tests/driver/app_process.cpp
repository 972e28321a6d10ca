#include "app_process.h"

#include "wait.h"

#include <stdexcept>

namespace kav::driver {

AppProcess::AppProcess(const std::string& exePath, const std::string& workingDirectory, const std::string& arguments,
                       const std::string& standardError) {
    std::string commandLine = "\"" + exePath + "\"";
    if (!arguments.empty()) commandLine += " " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    platform::win32::File errorFile;  // the child gets its own handle
    if (!standardError.empty()) {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        if (!errorFile.Create(standardError, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              &inherited))
            throw std::runtime_error("cannot create " + standardError);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = errorFile.Get();
    }
    if (!process_.Start(exePath, commandLine, startup, errorFile.IsOpen(),
                        workingDirectory))
        throw std::runtime_error("cannot start " + exePath + ": error " + std::to_string(GetLastError()));
}

AppProcess::~AppProcess() { Kill(); }

bool AppProcess::Running() const { return process_.Running(); }

bool AppProcess::WaitForExit(int timeoutMs) { return process_.Wait(static_cast<DWORD>(Stretched(timeoutMs))); }

DWORD AppProcess::ExitCode() const { return process_.ExitCode(); }

void AppProcess::Kill() {
    if (process_.Running()) {
        process_.Terminate(255);
        process_.Wait(5000);
    }
}

}  // namespace kav::driver
