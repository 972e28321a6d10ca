/*
 * Holds one table that ties an exit code to its class and its sentence, and answers lookups from
 * it. Both the meaning and the class of a code are found by the same linear search, so its row is
 * the single place to change either. A code without a row still gets an answer, "unknown" and
 * Failure, rather than an error.
 */
#include "app/exit_codes.h"

namespace kav::app {

namespace {

// The result points into the static table, so callers may keep it without owning it; null means no
// row has the code.
const ExitCodeRow* FindRow(ExitCode code) {
    for (const ExitCodeRow& row : ExitCodes())
        if (row.code == code) return &row;
    return nullptr;
}

}  // namespace

const std::vector<ExitCodeRow>& ExitCodes() {
    using C = ExitClass;
    // Built on the first call and const afterwards. The numeric order is kept by hand, 577 before
    // 1603 and 3010 last; nothing sorts the rows, so a new code must be put in its place.
    static const std::vector<ExitCodeRow> rows = {
        {ExitCode::Success, C::Success,
         "updated, or nothing to do (the log and the report say which); /check: current, an update would change "
         "nothing"},
        {ExitCode::UpdateNeeded, C::ActionNeeded,
         "/check only: an update would replace modules or hand over to this release's installer (see the log); "
         "nothing was changed"},
        {ExitCode::InstallerInUse, C::Retry,
         "the installer INSTDLL.EXE is in use by another program; nothing was installed or started, try again when it "
         "is closed"},
        {ExitCode::NotFromPublisher, C::Failure,
         "not from the publisher: the payloads or the installer are not signed by the publisher's key; nothing "
         "was installed or started (see the log)"},
        {ExitCode::PackagesFailed, C::Failure,
         "some packages failed, a module is not at the delivered version after the update, or the installer is "
         "missing, did not start, failed or is still running (see the log)"},
        {ExitCode::InstallationNotFound, C::Failure, "installation not found or not a recognised version"},
        {ExitCode::ModulesNotQueried, C::Failure,
         "module libraries could not be loaded or queried, so whether they are at the delivered version is unknown "
         "(see the log)"},
        {ExitCode::AnotherUpdateRunning, C::Retry,
         "another update is running on this machine; nothing was done, try again later"},
        {ExitCode::NetworkRefused, C::Failure, "refused: started from a network path"},
        {ExitCode::StoppedByError, C::Failure, "stopped by an error (see the log)"},
        {ExitCode::BadSwitches, C::Failure, "bad command line; nothing was done"},
        {ExitCode::RestartRequired, C::Restart,
         "updated, but modules in use by a running program are replaced at the next restart of Windows, or the "
         "installer asked for that restart (see the log)"},
    };
    return rows;
}

std::string ExitCodeMeaning(ExitCode code) {
    const ExitCodeRow* row = FindRow(code);
    return row ? row->meaning : "unknown";
}

ExitClass ExitClassOf(ExitCode code) {
    const ExitCodeRow* row = FindRow(code);
    // An unlisted code must not pass for success.
    return row ? row->exitClass : ExitClass::Failure;
}

const char* ExitClassName(ExitClass exitClass) {
    switch (exitClass) {
    case ExitClass::Success: return "success";
    case ExitClass::ActionNeeded: return "action needed";
    case ExitClass::Restart: return "restart";
    case ExitClass::Retry: return "retry";
    // Failure shares the return below with any value outside the enumeration, so the result is
    // never null.
    case ExitClass::Failure: break;
    }
    return "failure";
}

}  // namespace kav::app
