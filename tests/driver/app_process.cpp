#include "app_process.h"

#include "platform/win32/handles/files.h"
#include "platform/win32/wide_text.h"
#include "wait.h"

#include <stdexcept>

namespace kav::driver {

using platform::win32::Wide;
using platform::win32::WidePath;

// The wide functions throughout: the program, its folder, its arguments and
// where its errors go may have names that no ANSI code page spells.
AppProcess::AppProcess(const std::string& exePath, const std::string& workingDirectory, const std::string& arguments,
                       const std::string& standardError) {
    std::wstring commandLine = L"\"" + Wide(exePath) + L"\"";
    if (!arguments.empty()) commandLine += L" " + Wide(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    platform::win32::File errorFile;  // the child gets its own handle
    if (!standardError.empty()) {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        errorFile.Reset(CreateFileW(WidePath(standardError).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!errorFile.IsOpen()) throw std::runtime_error("cannot create " + standardError);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = errorFile.Get();
    }
    // A current directory never takes the extended form.
    const std::wstring directory = Wide(workingDirectory);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(WidePath(exePath).c_str(), commandLine.data(), nullptr, nullptr, errorFile.IsOpen(), 0, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &started))
        throw std::runtime_error("cannot start " + exePath + ": error " + std::to_string(GetLastError()));
    process_.Adopt(started);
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
