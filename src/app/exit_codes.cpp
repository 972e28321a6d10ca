#include "app/exit_codes.h"

namespace kav::app {

const std::vector<ExitCodeRow>& ExitCodes() {
    static const std::vector<ExitCodeRow> rows = {
        {ExitCode::Success, "updated"},
        {ExitCode::NothingToDo, "nothing to do: every module is at the delivered version"},
        {ExitCode::PackagesFailed,
         "some packages failed, a module is not at the delivered version after the update, or the installer is "
         "missing (see the log)"},
        {ExitCode::InstallationNotFound, "installation not found or not a recognised version"},
        {ExitCode::NetworkRefused, "refused: started from a network path"},
        {ExitCode::BadSwitches, "bad switches"},
        {ExitCode::StoppedByError, "stopped by an error (see the log)"},
        {ExitCode::ModulesNotQueried,
         "nothing updated: module libraries could not be queried, so whether they are behind is unknown (see the log)"},
        {ExitCode::NotFromPublisher,
         "not from the publisher: the payloads or the installer are not signed by the publisher's key; nothing "
         "was installed or started (see the log)"},
        {ExitCode::InstallerInUse,
         "the installer INSTDLL.EXE is in use by another program; nothing was installed or started, try again when it "
         "is closed"},
        {ExitCode::AnotherUpdateRunning, "another update is running on this machine; nothing was done, try again later"},
        {ExitCode::RestartRequired,
         "updated, but modules in use by a running program are replaced at the next restart of Windows (see the log)"},
    };
    return rows;
}

std::string ExitCodeMeaning(ExitCode code) {
    for (const ExitCodeRow& row : ExitCodes())
        if (row.code == code) return row.meaning;
    return "unknown";
}

}  // namespace kav::app
