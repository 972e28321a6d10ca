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
#include "platform/win32/system/machine_facts.h"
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
using kav::app::FinishRefusedRun;
using kav::app::FinishRun;
using kav::app::RunStop;
using kav::app::UsageText;
using kav::catalogue::Catalogue;
using kav::form::MainWindowLayout;
using kav::form::kFirstScanNotice;
using kav::platform::DispatchGuarded;
using kav::platform::PlatformError;
using kav::platform::Services;
using kav::platform::TModule;
using kav::platform::kMbOk;
using kav::platform::win32::NewRunId;
using kav::platform::win32::ThisMachine;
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
// and with what, and the run's id, which its report carries too; then
// whether it checks the publisher's signature.
void LogStart(TextRunLog& log, const std::string& how, const ReportFacts& run) {
    log.Note(ProgramNameAndVersion() + ", " + how + ": " + Joined(run.switches) + "; run " + run.runId);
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

// What the report says of the run from its start.
ReportFacts FactsOfTheStart(const Switches& line, const std::vector<std::string>& arguments) {
    const RunMode mode = line.check ? RunMode::Check : line.silent ? RunMode::Silent : RunMode::Window;
    return {KAV_VERSION_TEXT, UpdaterArchitecture(), KAV_DEVELOPMENT_BUILD != 0, ThisMachine(), mode, UtcNow(),
            std::string(), NewRunId(), arguments};
}

ReportFacts WithLog(ReportFacts run, const Win32LogFile* file) {
    run.logPath = file ? file->Where() : std::string();
    return run;
}

// The usage, and the log when the line names one that may be written (a
// refused line changes no existing file). A refused line writes its report
// when the report's own name is fit: a deployment engine then collects this
// run's answer, not an earlier run's.
ExitCode ShowUsage(const Switches& line, const ReportFacts& run, bool reportFit) {
    Win32UserInterface ui(kApplicationTitle);
    std::string refusal;
    std::unique_ptr<Win32LogFile> file = OpenLog(line, ExistingLog::Keep, refusal);
    TextRunLog log(file.get(), [&](const std::string& problem) { Tell(line, ui, problem); });
    LogStart(log, line.Good() ? "usage" : "bad line", run);
    std::string problems;
    for (const std::string& problem : line.problems) {
        log.Note("bad switch " + problem);
        problems += (problems.empty() ? "bad switch " : "; bad switch ") + problem;
    }
    const std::string usage = UsageText(line, !BuiltInPublisherKeys().empty());
    // What the user is shown, line by line after the problems it repeats.
    for (std::size_t at = usage.find(ProgramNameAndVersion()); at < usage.size();) {
        const std::size_t end = std::min(usage.find('\n', at), usage.size());
        if (end > at) log.Note(usage.substr(at, end - at));
        at = end + 1;
    }
    Tell(line, ui, usage);
    ExitCode code = ExitCode::Success;
    if (!line.Good()) {
        RunFacts facts;
        EndingContext context;
        context.stop = RunStop::BadLine;
        context.stopWhy = problems;
        Win32FileSystem files;
        code = FinishRefusedRun(RunEnding{WithLog(run, file.get()), facts, reportFit ? line.reportPath : "", UtcNow},
                                context, files, log);
    }
    LogExitCode(log, code);
    return code;
}

// Another updater runs on this machine: this one changes nothing. A window
// brings the running one forward; a silent run ends with the code that
// deployment tools retry on.
ExitCode LeaveToTheRunningUpdate(const Switches& line, const ReportFacts& run, const UpdateLock& lock) {
    Win32UserInterface ui(kApplicationTitle);
    std::string refusal;
    std::unique_ptr<Win32LogFile> file = OpenLog(line, ExistingLog::Keep, refusal);
    TextRunLog log(file.get(), [&](const std::string& problem) { Tell(line, ui, problem); });
    LogStart(log, line.silent ? "silent run" : "window", run);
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
    RunFacts facts;
    EndingContext context;
    context.stop = RunStop::AnotherUpdateRunning;
    context.stopWhy = lock.WhyNotHeld();
    Win32FileSystem files;
    const ExitCode code =
        FinishRefusedRun(RunEnding{WithLog(run, file.get()), facts, line.reportPath, UtcNow}, context, files, log);
    LogExitCode(log, code);
    return code;
}

ExitCode RunSilent(const Switches& line, const ReportFacts& run, std::unique_ptr<Win32LogFile> file) {
    Catalogue::Packages();
    Win32Services platform(kApplicationTitle);
    platform.libraries.SetDeadline(line.probeDeadlineSeconds);
    TextRunLog textLog(file.get(), ReportOutsideTheWindow);
    RunFacts facts;
    RunLogPair log(textLog, facts);
    SilentUserInterface ui(log);
    Services services{platform.files, platform.services.newRegistry, platform.libraries, ui, platform.processes, log};
    LogStart(textLog, line.check ? "check" : "silent run", run);
    TModule moduleHolder(platform.libraries);
    const RunEnding ending{WithLog(run, file.get()), facts, line.reportPath, UtcNow};
    return RunSilently(services, moduleHolder, line, textLog, BuiltInPublisherKeys(), ending);
}

void RunWindow(const Switches& line, const ReportFacts& run, std::unique_ptr<Win32LogFile> file) {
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
    LogStart(textLog, "window", run);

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
    context.publisherKeys = BuiltInPublisherKeys();
    FinishRun(RunEnding{WithLog(run, file.get()), facts, line.reportPath, UtcNow}, context, services,
              textLog);
    LogExitCode(textLog, ExitCode::Success);
}

ExitCode Run(const std::vector<std::string>& arguments) {
    Switches line = ParseSwitches(arguments);
    const bool reportFit = RefuseUnfitLog(line, Win32FileSystem().ExePath());
    if (line.silent) SuppressSystemErrorBoxes();
    const ReportFacts run = FactsOfTheStart(line, arguments);
    if (!line.Good() || line.help) return ShowUsage(line, run, reportFit);

    // Held until the process ends, whichever way it ends. /check changes
    // nothing that an update reads or writes, so it takes no lock and may
    // run beside a window or another run.
    std::optional<UpdateLock> lock;
    if (!line.check) {
        lock.emplace(line.silent);
        if (!lock->Held()) return LeaveToTheRunningUpdate(line, run, *lock);
    }

    std::string refusal;
    std::unique_ptr<Win32LogFile> file = OpenLog(line, ExistingLog::Replace, refusal);
    if (!refusal.empty()) {
        RefuseLog(line, refusal);
        return ShowUsage(line, run, reportFit);
    }
    if (line.silent) return RunSilent(line, run, std::move(file));
    RunWindow(line, run, std::move(file));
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
