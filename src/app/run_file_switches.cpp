#include "app/run_file_switches.h"

#include "app/run_files.h"
#include "platform/win32/files/file_system.h"
#include "platform/win32/files/report_file.h"
#include "platform/win32/wide_text.h"

namespace kav::app {

using platform::win32::ExistingLog;
using platform::win32::FullPathOf;
using platform::win32::NameTheSameFile;
using platform::win32::WhyNotALogName;
using platform::win32::WhyNotAReportName;
using platform::win32::Win32FileSystem;
using platform::win32::Win32LogFile;

std::unique_ptr<Win32LogFile> OpenLog(const Switches& line, ExistingLog existing, std::string& refusal) {
    refusal.clear();
    switch (line.log) {
    case LogRequest::NewFileInTemp: return Win32LogFile::CreateInTemp();
    case LogRequest::GivenFile: {
        const std::string exePath = Win32FileSystem().ExePath();
        return Win32LogFile::Create(
            line.logPath, existing, [&](const std::string& name) { return IsRunFileName(name, exePath); }, refusal);
    }
    case LogRequest::None: break;
    }
    return nullptr;
}

// A /log=FILE that the system resolves to a device, a folder or another name
// of a run file ("_SETUP.1.", a short name), or in a folder that is not
// there, is a bad switch, as the plain name of a run file is; both before the
// lock, which a bad line never takes. The same for /report=FILE, which is
// also never the log's file; a good one is made a full path here. The
// report is judged on its own name, whatever became of the log's: a line
// refused for its log still writes its report where that may be written.
bool RefuseUnfitLog(Switches& line, const std::string& exePath) {
    const auto isRunFile = [&](const std::string& name) { return IsRunFileName(name, exePath); };
    const bool reportIsRunFile = !line.reportPath.empty() && isRunFile(FileNameOf(line.reportPath));
    RefuseRunFileAsLog(line, exePath);
    if (line.log == LogRequest::GivenFile && !isRunFile(FileNameOf(line.logPath))) {
        const std::string why = WhyNotALogName(line.logPath, isRunFile);
        if (!why.empty()) RefuseLog(line, why);
    }
    if (line.reportPath.empty() || reportIsRunFile) return false;
    // As files: a second drive letter for the log's folder, or a folder link
    // or junction to it, names the log's file too.
    if (line.log == LogRequest::GivenFile && NameTheSameFile(line.reportPath, line.logPath)) {
        RefuseReport(line, "it is the log's file");
        return false;
    }
    const std::string why = WhyNotAReportName(line.reportPath, isRunFile);
    if (!why.empty()) {
        RefuseReport(line, why);
        return false;
    }
    // Judged here against the folder the run starts in, and written there
    // when it ends, whichever folder the scan has made current meanwhile; as
    // the log's file, which is opened now.
    line.reportPath = FullPathOf(line.reportPath);
    return true;
}

}  // namespace kav::app
