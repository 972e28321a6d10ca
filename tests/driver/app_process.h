// The program under test as a child process: started with a chosen working
// directory, always killed when the object goes.
#pragma once

#include <string>

#include "platform/win32/handles/process.h"

namespace kav::driver {

class AppProcess {
public:
    // Starts `exePath` (a Windows path) in `workingDirectory` with
    // `arguments` after its quoted name, its standard error going to the
    // file `standardError` when one is named; throws std::runtime_error
    // when it cannot be started. Every text is UTF-8.
    AppProcess(const std::string& exePath, const std::string& workingDirectory, const std::string& arguments = {},
               const std::string& standardError = {});
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;
    ~AppProcess();

    DWORD Id() const { return process_.Id(); }
    bool Running() const;
    // True when the process ended within the time.
    bool WaitForExit(int timeoutMs);
    DWORD ExitCode() const;
    void Kill();

private:
    platform::win32::ProcessInformation process_;
};

}  // namespace kav::driver
