// Process entry: the command line decides between the window (no argument:
// the program as it always was), the silent run and the usage; then the
// program-lifetime objects, in the order the program's lifetime rules require.
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/exit_codes.h"
#include "app/logged_user_interface.h"
#include "app/mod_test_unit.h"
#include "app/silent_run.h"
#include "app/text_run_log.h"
#include "catalogue/catalogue.h"
#include "form/main_window_layout.h"
#include "platform/dispatch.h"
#include "platform/errors.h"
#include "platform/kav_module.h"
#include "platform/win32/dll_search.h"
#include "platform/win32/log_file.h"
#include "platform/win32/main_window.h"
#include "platform/win32/process_environment.h"
#include "platform/win32/win32_services.h"

namespace {

using kav::Switches;
using kav::ExitCode;

const char kApplicationTitle[] = "KAV updates";
const char kUsageTitle[] = "KAV updater";

std::unique_ptr<kav::win32::Win32LogFile> OpenLog(const Switches& line) {
    switch (line.log) {
    case kav::LogRequest::NewFileInTemp: return kav::win32::Win32LogFile::CreateInTemp();
    case kav::LogRequest::GivenFile: return kav::win32::Win32LogFile::Create(line.logPath);
    case kav::LogRequest::None: break;
    }
    return nullptr;
}

std::string Joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& a : arguments) {
        if (!text.empty()) text += ' ';
        text += a.find(' ') == std::string::npos ? a : "\"" + a + "\"";
    }
    return text.empty() ? "no arguments" : text;
}

void LogExitCode(kav::TextRunLog& log, ExitCode code) {
    log.Note("exit code " + std::to_string(static_cast<int>(code)) + ": " + kav::ExitCodeMeaning(code));
}

// The usage: in a box, unless the line asks for silence; then only where a
// deployment tool can read it, and in the log when the line names one.
ExitCode ShowUsage(const Switches& line, const std::vector<std::string>& arguments, ExitCode code) {
    kav::win32::Win32UserInterface ui(kApplicationTitle);
    std::unique_ptr<kav::win32::Win32LogFile> file = OpenLog(line);
    kav::TextRunLog log(file.get(), [&](const std::string& problem) {
        if (line.silent)
            kav::win32::ReportOutsideTheWindow(problem);
        else
            ui.ShowMessage(problem, kUsageTitle, kav::kMbOk);
    });
    log.Note("KAV Module Updater: " + Joined(arguments));
    for (const std::string& problem : line.problems) log.Note("bad switch " + problem);
    const std::string usage = kav::UsageText(line);
    if (line.silent)
        kav::win32::ReportOutsideTheWindow(usage);
    else
        ui.ShowMessage(usage, kUsageTitle, kav::kMbOk);
    LogExitCode(log, code);
    return code;
}

ExitCode RunSilent(const Switches& line, const std::vector<std::string>& arguments) {
    kav::Catalogue::Packages();
    kav::win32::Win32Services platform(kApplicationTitle);
    std::unique_ptr<kav::win32::Win32LogFile> file = OpenLog(line);
    kav::TextRunLog log(file.get(), kav::win32::ReportOutsideTheWindow);
    kav::SilentUserInterface ui(log);
    kav::Services services{platform.files, platform.services.newRegistry, platform.libraries, ui, platform.processes,
                           log};
    log.Note("KAV Module Updater, silent run: " + Joined(arguments));
    kav::TModule moduleHolder(platform.libraries);
    return kav::RunSilently(services, moduleHolder, line, log);
}

void RunWindow(const Switches& line, const std::vector<std::string>& arguments) {
    kav::Catalogue::Packages();  // the catalogue exists before the window
    kav::win32::Win32Services platform(kApplicationTitle);
    kav::win32::Win32UserInterface& nativeUi = platform.ui;

    // Without /log the window keeps no log, and its boxes pass straight through.
    std::unique_ptr<kav::win32::Win32LogFile> file = OpenLog(line);
    kav::TextRunLog textLog(file.get(), [&](const std::string& problem) {
        nativeUi.ShowMessage(problem, kUsageTitle, kav::kMbOk);
    });
    kav::RunLog& log = file ? static_cast<kav::RunLog&>(textLog) : kav::NoRunLog();
    kav::LoggedUserInterface ui(nativeUi, log);
    kav::Services services{platform.files, platform.services.newRegistry, platform.libraries, ui, platform.processes,
                           log};
    textLog.Note("KAV Module Updater, window: " + Joined(arguments));

    // Outlives the window: a library left loaded by a faulting probe is
    // released only after the window is gone.
    kav::TModule moduleHolder(platform.libraries);
    {
        kav::win32::InitialiseCommonControls();
        kav::TModuleTester form(services, moduleHolder);
        form.GivenInstallDir = line.installDir;
        form.HandOverToInstaller = line.handOverToInstaller;
        form.CleanReg.SetChecked(line.repairs.driver);
        form.Uninst.SetChecked(line.repairs.uninstall);
        form.Reset.SetChecked(line.repairs.reset);
        kav::win32::MainWindow window(kav::MainWindowLayout(), form.Controls(), ui);
        window.Create();
        nativeUi.AttachWindow(&window);

        kav::DispatchGuarded(ui, [&] { form.FormCreate(); });

        window.ShowCentred();
        window.RunMessageLoop([&] { return nativeUi.TerminateRequested(); });

        nativeUi.AttachWindow(nullptr);
        window.Destroy();
    }
    LogExitCode(textLog, ExitCode::Success);
    // moduleHolder's teardown follows, after the window is gone.
}

}  // namespace

int main() {
    // Before anything can load a library by name.
    kav::win32::RestrictDllSearchToSystemFolder();
    try {
        const std::vector<std::string> arguments = kav::SplitArguments(kav::win32::ProcessCommandLine());
        const Switches line = kav::ParseSwitches(arguments);
        if (line.silent) kav::win32::SuppressSystemErrorBoxes();
        if (!line.Good()) return static_cast<int>(ShowUsage(line, arguments, ExitCode::BadSwitches));
        if (line.help) return static_cast<int>(ShowUsage(line, arguments, ExitCode::Success));
        if (line.silent) return static_cast<int>(RunSilent(line, arguments));
        RunWindow(line, arguments);
    } catch (const kav::PlatformError&) {
        // Errors of the platform's family end the program quietly.
    }
    return 0;
}
