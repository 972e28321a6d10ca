#include "platform/win32/process_launcher.h"

#include <windows.h>

namespace kav {

std::string CommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty()) line += ' ';
        const bool quoted = arg.find('"') != std::string::npos;
        if (!quoted && (arg.empty() || arg.find_first_of(" \t") != std::string::npos))
            line += '"' + arg + '"';
        else
            line += arg;
    }
    return line;
}

void Win32ProcessLauncher::StartNoWait(const std::string& program, const std::vector<std::string>& args) {
    std::string line = CommandLine(args);  // CreateProcessA may write into it
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

}  // namespace kav
