#include "app/update_record.h"

#include "app/text_run_log.h"
#include "platform/errors.h"

namespace kav::app {

using platform::PlatformError;
using platform::RegistryAccessor;
using platform::RegistryRoot;

const char kUpdateRecordKey[] = "SOFTWARE\\Tarvex\\KAV Module Updater";

RecordChange RecordChangeOf(RunMode mode, ExitCode outcome, bool updateRan) {
    if (mode == RunMode::Check) return RecordChange::None;
    // Only a whole success says "done": a failed package, a module behind,
    // a missing installer or an update stopped half-way all leave something
    // of the release undelivered.
    if (updateRan)
        return outcome == ExitCode::Success || outcome == ExitCode::RestartRequired ? RecordChange::Write
                                                                                     : RecordChange::RemoveRelease;
    // A silent run that finds nothing to do finds the machine done: the
    // record says so, so that a detection rule reads it as installed.
    return mode == RunMode::Silent && outcome == ExitCode::NothingToDo ? RecordChange::Write : RecordChange::None;
}

namespace {

void Write(const RecordFacts& facts, RegistryAccessor& registry) {
    registry.SetRoot(RegistryRoot::LocalMachine);
    if (!registry.OpenKey(kUpdateRecordKey, true)) throw PlatformError("the key cannot be opened for writing");
    // Release last: a record cut short in between claims nothing.
    registry.WriteString("InstallDir", facts.installDir);
    registry.WriteString("UpdatedUtc", facts.updatedUtc);
    registry.WriteInteger("RestartPending", facts.restartPending ? 1 : 0);
    registry.WriteString("Release", facts.release);
    registry.CloseKey();
}

void RemoveRelease(RegistryAccessor& registry) {
    registry.SetRoot(RegistryRoot::LocalMachine);
    // Opened as for writing, made if need be: a key that is there but cannot
    // be written must not pass for a missing one and go on claiming "done".
    if (!registry.OpenKey(kUpdateRecordKey, true)) throw PlatformError("the key cannot be opened for writing");
    const bool removed = registry.DeleteValue("Release");
    registry.CloseKey();
    if (!removed) throw PlatformError("its value Release cannot be removed");
}

}  // namespace

void ChangeUpdateRecord(RecordChange change, const RecordFacts& facts, RegistryAccessor& registry, TextRunLog& log) {
    const std::string where = std::string("HKLM\\") + kUpdateRecordKey;
    try {
        switch (change) {
        case RecordChange::None: return;
        case RecordChange::Write:
            Write(facts, registry);
            log.Note("update record written: " + where + ", Release " + facts.release +
                     (facts.restartPending ? ", restart pending" : ""));
            return;
        case RecordChange::RemoveRelease:
            RemoveRelease(registry);
            log.Note("update record withdrawn: " + where + " has no Release while a module is behind");
            return;
        }
    } catch (const PlatformError& e) {
        log.Note("the update record " + where + " could not be changed: " + e.what());
    }
}

}  // namespace kav::app
