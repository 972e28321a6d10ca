#include "app/exit_codes.h"

namespace kav::app {

namespace {

const char* FindMeaning(const std::vector<ExitCodeRow>& rows, ExitCode code) {
    for (const ExitCodeRow& row : rows)
        if (row.code == code) return row.meaning;
    return "unknown";
}

}  // namespace

const std::vector<ExitCodeRow>& ExitCodes() {
    static const std::vector<ExitCodeRow> rows = {
        {ExitCode::Success, "updated"},
        {ExitCode::NothingToDo,
         "nothing to do: every module is at the delivered version and this release's installer was handed over"},
        {ExitCode::PackagesFailed,
         "some packages failed, a module is not at the delivered version after the update, or the installer is "
         "missing, did not start, failed or is still running (see the log)"},
        {ExitCode::InstallationNotFound, "installation not found or not a recognised version"},
        {ExitCode::NetworkRefused, "refused: started from a network path"},
        {ExitCode::BadSwitches, "bad switches"},
        {ExitCode::StoppedByError, "stopped by an error (see the log)"},
        {ExitCode::ModulesNotQueried,
         "module libraries could not be loaded or queried, so whether they are at the delivered version is unknown "
         "(see the log)"},
        {ExitCode::NotFromPublisher,
         "not from the publisher: the payloads or the installer are not signed by the publisher's key; nothing "
         "was installed or started (see the log)"},
        {ExitCode::InstallerInUse,
         "the installer INSTDLL.EXE is in use by another program; nothing was installed or started, try again when it "
         "is closed"},
        {ExitCode::AnotherUpdateRunning, "another update is running on this machine; nothing was done, try again later"},
        {ExitCode::RestartRequired,
         "updated, but modules in use by a running program are replaced at the next restart of Windows, or the "
         "installer asked for that restart (see the log)"},
    };
    return rows;
}

const std::vector<ExitCodeRow>& CheckExitCodes() {
    static const std::vector<ExitCodeRow> rows = [] {
        std::vector<ExitCodeRow> check = {
            {ExitCode::CheckCurrent,
             "current: every module found answers its delivered version; nothing was changed"},
            {ExitCode::CheckUpdateWould,
             "an update would replace modules or hand over to this release's installer (see the log); nothing was "
             "changed"},
        };
        for (ExitCode stop : {ExitCode::InstallationNotFound, ExitCode::NetworkRefused, ExitCode::BadSwitches,
                              ExitCode::StoppedByError, ExitCode::ModulesNotQueried})
            check.push_back({stop, FindMeaning(ExitCodes(), stop)});
        return check;
    }();
    return rows;
}

std::string ExitCodeMeaning(ExitCode code, RunMode mode) {
    return FindMeaning(mode == RunMode::Check ? CheckExitCodes() : ExitCodes(), code);
}

}  // namespace kav::app
