#include "platform/win32/process_launcher.h"

#include <windows.h>

#include "platform/win32/handles.h"

namespace kav::platform::win32 {

namespace {

// A directory argument arrives already quoted. When it ends in a backslash
// (a drive root, "C:\"), that backslash would escape the closing quote in
// the child's argument parsing; doubled, it reads as one backslash.
std::string WithClosingQuoteKept(const std::string& quotedArg) {
    size_t close = quotedArg.size() - 1;
    size_t backslashes = 0;
    while (backslashes < close && quotedArg[close - 1 - backslashes] == '\\') ++backslashes;
    return quotedArg.substr(0, close) + std::string(backslashes, '\\') + '"';
}

}  // namespace

std::string CommandLine(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty()) line += ' ';
        const bool quoted = arg.find('"') != std::string::npos;
        if (quoted && arg.size() >= 2 && arg.back() == '"')
            line += WithClosingQuoteKept(arg);
        else if (!quoted && (arg.empty() || arg.find_first_of(" \t") != std::string::npos))
            line += '"' + arg + '"';
        else
            line += arg;
    }
    return line;
}

void Win32ProcessLauncher::StartNoWait(const std::string& program, const std::vector<std::string>& args) {
    const std::string line = CommandLine(args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Not waited for: the handles go, the process runs on.
    ProcessInformation process;
    process.Start(program, line, startup);
}

}  // namespace kav::platform::win32
