// Starts a program and says whether it started; the caller may wait for it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/services.h"

namespace kav::platform::win32 {

class Win32ProcessLauncher : public ProcessLauncher {
public:
    Win32ProcessLauncher() = default;
    Win32ProcessLauncher(const Win32ProcessLauncher&) = delete;
    Win32ProcessLauncher& operator=(const Win32ProcessLauncher&) = delete;

    ProgramStart Start(const std::string& program, const std::vector<std::string>& args,
                       const std::string& rawTail = {}) override;
    std::unique_ptr<InputFile> Hold(const std::string& program, std::string& whyNot) override;
};

// The command line that hands `args` to a program one by one: an argument
// that already holds quotes goes as it is, one with blanks is quoted.
std::string CommandLine(const std::vector<std::string>& args);

}  // namespace kav::platform::win32
