// The log file of a run: each line stamped with the local time and written
// through at once, so a run that is cut short leaves its log up to there.
#pragma once

#include <memory>
#include <string>

#include "platform/run_log.h"

namespace kav::platform::win32 {

class File;  // handles.h; windows.h stays out of this header

class Win32LogFile : public LogLines {
public:
    // Creates `path`, emptying a file of that name. When it cannot be made,
    // the object still exists and every WriteLine() fails, so that the
    // failure is reported where the lines go.
    static std::unique_ptr<Win32LogFile> Create(const std::string& path);
    // A new file in the user's temporary folder, named after the time of
    // the run; a file that already exists there is never opened.
    static std::unique_ptr<Win32LogFile> CreateInTemp();

    ~Win32LogFile() override;
    Win32LogFile(const Win32LogFile&) = delete;
    Win32LogFile& operator=(const Win32LogFile&) = delete;

    bool WriteLine(const std::string& text) override;
    std::string Where() const override { return path_; }

private:
    Win32LogFile(std::unique_ptr<File> file, std::string path);
    std::unique_ptr<File> file_;  // not open when it could not be made
    std::string path_;
};

// For a run without a window: standard error, when the process was given
// one (a deployment tool that captures output), and the debugger's output.
void ReportOutsideTheWindow(const std::string& text);

}  // namespace kav::platform::win32
