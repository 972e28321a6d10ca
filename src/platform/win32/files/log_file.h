// The log file of a run: each line stamped with the local time and written
// through at once, so a run that is cut short leaves its log up to there.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/run_log.h"

namespace kav::platform::win32 {

class File;  // handles/files.h; windows.h stays out of this header

// How a log given by name may treat a file that has the name already.
enum class ExistingLog { Replace, Keep };

class Win32LogFile : public LogLines {
public:
    // Creates `path`, or with ExistingLog::Replace empties a file of that
    // name. The log writes only its own file: a name that WhyNotALogName
    // refuses, or that leads through a link (symbolic, hard, or another
    // reparse point) or to no plain file, is refused: nullptr, `refusal`
    // says why, and nothing was changed. With ExistingLog::Keep an existing
    // file is not used (nullptr, `refusal` empty). When the file cannot be
    // made for other reasons (no rights, a full disk), the object still
    // exists and every WriteLine() fails, so that the failure is reported
    // where the lines go.
    static std::unique_ptr<Win32LogFile> Create(const std::string& path, ExistingLog existing,
                                                const std::function<bool(const std::string&)>& isRunFile,
                                                std::string& refusal);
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

// Why `path` cannot name a log, judged by the name that the system makes of
// it before anything is opened: the full path, trailing dots and blanks
// dropped, short (8.3) names in their long form, a stream ("run.log:x") as
// the file it belongs to. That name must not be a device (NUL, CON, COM1,
// also "NUL.txt" and in any folder, wherever Windows takes it for one), a
// folder, or a file whose name `isRunFile` claims, existing or not; and its
// folder must be there (a log or a report in a folder that does not exist is
// a bad line, not a run that goes on without it). Empty when the name may be
// the log's.
std::string WhyNotALogName(const std::string& path, const std::function<bool(const std::string&)>& isRunFile);

// For a run without a window: standard error, when the process was given
// one (a deployment tool that captures output), and the debugger's output.
void ReportOutsideTheWindow(const std::string& text);

}  // namespace kav::platform::win32
