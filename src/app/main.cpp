// Process entry: the command line decides between the window (no argument:
// the program as it always was), the silent run and the usage; then the
// program-lifetime objects, in the order the program's lifetime rules require.
#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/run_file_switches.h"
#include "app/exit_codes.h"
#include "app/logged_user_interface.h"
#include "app/mod_test_unit.h"
#include "app/publisher_keys.h"
#include "app/run_ending.h"
#include "app/run_log_pair.h"
#include "app/run_facts.h"
#include "app/run_report.h"
#include "app/run_files.h"
#include "app/silent_run.h"
#include "app/text_run_log.h"
#include "catalogue/catalogue.h"
#include "form/main_window_layout.h"
#include "platform/dispatch.h"
#include "platform/errors.h"
#include "platform/kav_module.h"
#include "platform/win32/files/file_system.h"
#include "platform/win32/files/log_file.h"
#include "platform/win32/files/report_file.h"
#include "platform/win32/probe/dll_search.h"
#include "platform/win32/probe/probe_host.h"
#include "platform/win32/system/process_environment.h"
#include "platform/win32/system/update_lock.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_services.h"
#include "platform/win32/window/main_window.h"

namespace {

using kav::app::BuiltInPublisherKeys;
using kav::app::ExitCode;
using kav::app::ExitCodeMeaning;
using kav::app::LogRequest;
using kav::app::LoggedUserInterface;
using kav::app::OpenLog;
using kav::app::ParseSwitches;
using kav::app::ProgramNameAndVersion;
using kav::app::RefuseLog;
using kav::app::ReportFacts;
using kav::app::RunEnding;
using kav::app::RunLogPair;
using kav::app::RunMode;
using kav::app::RunFacts;
using kav::app::EndingContext;
using kav::app::StopOfTheUpdate;
using kav::app::RefuseUnfitLog;
using kav::app::RunSilently;
using kav::app::SilentUserInterface;
using kav::app::SplitArguments;
using kav::app::Switches;
using kav::app::TModuleTester;
using kav::app::TextRunLog;
using kav::app::FinishRun;
using kav::app::UsageText;
using kav::catalogue::Catalogue;
using kav::form::MainWindowLayout;
using kav::form::kFirstScanNotice;
using kav::platform::DispatchGuarded;
using kav::platform::PlatformError;
using kav::platform::Services;
using kav::platform::TModule;
using kav::platform::kMbOk;
using kav::platform::win32::ComputerName;
using kav::platform::win32::ExistingLog;
using kav::platform::win32::UpdaterArchitecture;
using kav::platform::win32::UtcNow;
using kav::platform::win32::InitialiseCommonControls;
using kav::platform::win32::MainWindow;
using kav::platform::win32::ProcessCommandLine;
using kav::platform::win32::IsProbeHostCommandLine;
using kav::platform::win32::RunProbeHost;
using kav::platform::win32::ReportOutsideTheWindow;
using kav::platform::win32::RestrictDllSearchToSystemFolder;
using kav::platform::win32::SuppressSystemErrorBoxes;
using kav::platform::win32::UpdateLock;
using kav::platform::win32::Win32FileSystem;
using kav::platform::win32::Win32LogFile;
using kav::platform::win32::Win32Services;
using kav::platform::win32::Win32UserInterface;

const char kApplicationTitle[] = "KAV updates";
const char kUsageTitle[] = "KAV updater";

std::string Joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& a : arguments) {
        if (!text.empty()) text += ' ';
        text += a.find(' ') == std::string::npos ? a : "\"" + a + "\"";
    }
    return text.empty() ? "no arguments" : text;
}

// Line 1 of every log: the program, its version and kind, how it was started
// and with what; then whether it checks the publisher's signature.
void LogStart(TextRunLog& log, const std::string& how, const std::vector<std::string>& arguments) {
    log.Note(ProgramNameAndVersion() + ", " + how + ": " + Joined(arguments));
    log.SignatureChecks(BuiltInPublisherKeys().size());
}

void LogExitCode(TextRunLog& log, ExitCode code) {
    log.Note("exit code " + std::to_string(static_cast<int>(code)) + ": " + ExitCodeMeaning(code));
}

// Says `text` where the line's user sees it: in a box, or, when the line
// asks for silence, only where a deployment tool can read it.
void Tell(const Switches& line, Win32UserInterface& ui, const std::string& text) {
    if (line.silent)
        ReportOutsideTheWindow(text);
    else
        ui.ShowMessage(text, kUsageTitle, kMbOk);
}

// The usage, and the log when the line names one that may be written (a
// refused line changes no existing file).
ExitCode ShowUsage(const Switches& line, const std::vector<std::string>& arguments, ExitCode code) {
    Win32UserInterface ui(kApplicationTitle);
    std::string refusal;
    std::unique_ptr<Win32LogFile> file = OpenLog(line, ExistingLog::Keep, refusal);
    TextRunLog log(file.get(), [&](const std::string& problem) { Tell(line, ui, problem); });
    LogStart(log, line.Good() ? "usage" : "bad line", arguments);
    for (const std::string& problem : line.problems) log.Note("bad switch " + problem);
    const std::string usage = UsageText(line, !BuiltInPublisherKeys().empty());
    // What the user is shown, line by line after the problems it repeats.
    for (std::size_t at = usage.find(ProgramNameAndVersion()); at < usage.size();) {
        const std::size_t end = std::min(usage.find('\n', at), usage.size());
        if (end > at) log.Note(usage.substr(at, end - at));
        at = end + 1;
    }
    Tell(line, ui, usage);
    LogExitCode(log, code);
    return code;
}

// Another updater runs on this machine: this one changes nothing. A window
// brings the running one forward; a silent run ends with the code that
// deployment tools retry on.
ExitCode LeaveToTheRunningUpdate(const Switches& line, const std::vector<std::string>& arguments,
                                 const UpdateLock& lock) {
    Win32UserInterface ui(kApplicationTitle);
    std::string refusal;
    std::unique_ptr<Win32LogFile> file = OpenLog(line, ExistingLog::Keep, refusal);
    TextRunLog log(file.get(), [&](const std::string& problem) { Tell(line, ui, problem); });
    LogStart(log, line.silent ? "silent run" : "window", arguments);
    log.Note(lock.WhyNotHeld() + "; this one changed nothing");
    // A lock that no updater holds (its name squatted, a failure) is said as it is.
    std::string why = lock.WhyNotHeld();
    why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
    const bool holderIsSilent = lock.HolderIsSilent();
    if (line.silent) {
        ReportOutsideTheWindow(why + "; nothing was done.");
    } else if (!lock.HeldByAnotherUpdater()) {
        ui.ShowMessage(why + ".\nNothing was done.", kUsageTitle, kMbOk);
    } else if (holderIsSilent || !MainWindow::BringRunningToFront(3000)) {
        ui.ShowMessage(holderIsSilent ? "Another KAV Module Updater is updating this machine without a window.\n"
                                        "Start this one again when it has finished."
                                      : "Another KAV Module Updater is running on this machine.\n"
                                        "Start this one again when it has finished.",
                       kUsageTitle, kMbOk);
    }
    LogExitCode(log, ExitCode::AnotherUpdateRunning);
    return ExitCode::AnotherUpdateRunning;
}

// What the report says of the run from its start.
ReportFacts FactsOfTheRun(RunMode mode, const Win32LogFile* file) {
    return {KAV_VERSION_TEXT, UpdaterArchitecture(), KAV_DEVELOPMENT_BUILD != 0, ComputerName(), mode, UtcNow(),
            file ? file->Where() : std::string()};
}

ExitCode RunSilent(const Switches& line, const std::vector<std::string>& arguments,
                   std::unique_ptr<Win32LogFile> file) {
    Catalogue::Packages();
    Win32Services platform(kApplicationTitle);
    platform.libraries.SetDeadline(line.probeDeadlineSeconds);
    const RunMode mode = line.check ? RunMode::Check : RunMode::Silent;
    TextRunLog textLog(file.get(), ReportOutsideTheWindow);
    RunFacts facts;
    RunLogPair log(textLog, facts);
    SilentUserInterface ui(log);
    Services services{platform.files, platform.services.newRegistry, platform.libraries, ui, platform.processes, log};
    LogStart(textLog, line.check ? "check" : "silent run", arguments);
    TModule moduleHolder(platform.libraries);
    const RunEnding ending{FactsOfTheRun(mode, file.get()), facts, line.reportPath, UtcNow};
    return RunSilently(services, moduleHolder, line, textLog, BuiltInPublisherKeys(), ending);
}

void RunWindow(const Switches& line, const std::vector<std::string>& arguments, std::unique_ptr<Win32LogFile> file) {
    Catalogue::Packages();  // the catalogue exists before the window
    Win32Services platform(kApplicationTitle);
    platform.libraries.SetDeadline(line.probeDeadlineSeconds);
    Win32UserInterface& nativeUi = platform.ui;

    // Without /log the window keeps no log (its text log has no lines to
    // write), and its boxes pass straight through; the report and the
    // record hear the run all the same.
    TextRunLog textLog(file.get(),
                       [&](const std::string& problem) { nativeUi.ShowMessage(problem, kUsageTitle, kMbOk); });
    RunFacts facts;
    RunLogPair log(textLog, facts);
    LoggedUserInterface ui(nativeUi, log);
    Services services{platform.files, platform.services.newRegistry, platform.libraries, ui, platform.processes, log};
    LogStart(textLog, "window", arguments);

    // Outlives the window: a library left loaded by a faulting probe is
    // released only after the window is gone.
    TModule moduleHolder(platform.libraries);
    {
        InitialiseCommonControls();
        TModuleTester form(services, moduleHolder);
        form.GivenInstallDir = line.installDir;
        form.Facts = &facts;
        form.HandOverToInstaller = line.handOverToInstaller;
        form.InstallerSwitches = line.installerSwitches;  // never waited for
        form.ReportFile = line.reportPath;
        if (!line.replaceHeldAtRestart) form.HeldModules = TModuleTester::HeldModulePolicy::Leave;
        form.PublisherKeys = BuiltInPublisherKeys();
        form.CleanReg.SetChecked(line.repairs.driver);
        form.Uninst.SetChecked(line.repairs.uninstall);
        form.Reset.SetChecked(line.repairs.reset);
        MainWindow window(MainWindowLayout(), form.Controls(), ui);
        window.Create();
        nativeUi.AttachWindow(&window);

        // On screen before the first scan, which waits on the installation's
        // libraries: the status bar says what happens meanwhile.
        window.ShowCentred();
        window.ShowNotice(kFirstScanNotice);
        window.Repaint();
        DispatchGuarded(ui, [&] { form.FormCreate(); });
        window.EndNotice();
        window.RunMessageLoop([&] { return nativeUi.TerminateRequested(); });

        nativeUi.AttachWindow(nullptr);
        window.Destroy();
    }
    // The teardown, after the window is gone.
    moduleHolder.TearDown(log);
    // The record follows what the window's update came to, as a silent
    // run's would; an update that an error stopped half-way is no success.
    EndingContext context;
    context.stop = StopOfTheUpdate(facts);
    context.installerAskedFor = line.handOverToInstaller;
    FinishRun(RunEnding{FactsOfTheRun(RunMode::Window, file.get()), facts, line.reportPath, UtcNow}, context, services,
              textLog);
    LogExitCode(textLog, ExitCode::Success);
}

ExitCode Run(const std::vector<std::string>& arguments) {
    Switches line = ParseSwitches(arguments);
    RefuseUnfitLog(line, Win32FileSystem().ExePath());
    if (line.silent) SuppressSystemErrorBoxes();
    if (!line.Good()) return ShowUsage(line, arguments, ExitCode::BadSwitches);
    if (line.help) return ShowUsage(line, arguments, ExitCode::Success);

    // Held until the process ends, whichever way it ends. /check changes
    // nothing that an update reads or writes, so it takes no lock and may
    // run beside a window or another run.
    std::optional<UpdateLock> lock;
    if (!line.check) {
        lock.emplace(line.silent);
        if (!lock->Held()) return LeaveToTheRunningUpdate(line, arguments, *lock);
    }

    std::string refusal;
    std::unique_ptr<Win32LogFile> file = OpenLog(line, ExistingLog::Replace, refusal);
    if (!refusal.empty()) {
        RefuseLog(line, refusal);
        return ShowUsage(line, arguments, ExitCode::BadSwitches);
    }
    if (line.silent) return RunSilent(line, arguments, std::move(file));
    RunWindow(line, arguments, std::move(file));
    return ExitCode::Success;
}

}  // namespace

int main() {
    // Before anything can load a library by name.
    RestrictDllSearchToSystemFolder();
    try {
        const std::vector<std::string> arguments = SplitArguments(ProcessCommandLine());
        if (IsProbeHostCommandLine(arguments)) return RunProbeHost(arguments);
        return static_cast<int>(Run(arguments));
    } catch (const PlatformError&) {
        // Errors of the platform's family end the program quietly.
    }
    return 0;
}
