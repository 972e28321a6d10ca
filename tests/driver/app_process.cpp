#include "app_process.h"

#include "platform/win32/wide_text.h"
#include "wait.h"

#include <stdexcept>

namespace kav::driver {

using platform::win32::Wide;
using platform::win32::WidePath;

namespace {

// Arguments are UTF-8. Bytes that are not are taken as the ANSI code page's,
// as a program that starts the updater with the A functions hands them
// over: a test may mean exactly that (a dash typed in a Western word
// processor, byte 0x96).
std::wstring WideArguments(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
    if (size > 0 || text.empty()) return Wide(text);
    std::wstring wide(static_cast<size_t>(text.size()), L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                                        wide.data(), static_cast<int>(wide.size()))));
    return wide;
}

}  // namespace

// The wide functions throughout: the program, its folder, its arguments and
// where its errors go may have names that no ANSI code page spells.
AppProcess::AppProcess(const std::string& exePath, const std::string& workingDirectory, const std::string& arguments,
                       const std::string& standardError) {
    std::wstring commandLine = L"\"" + Wide(exePath) + L"\"";
    if (!arguments.empty()) commandLine += L" " + WideArguments(arguments);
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
