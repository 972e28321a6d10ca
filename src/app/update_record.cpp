/*
 * Writes, withdraws and reads back the update record in the registry, and words the state of a
 * pending restart. ChangeUpdateRecord is the way in for changes: it picks Write or RemoveRelease,
 * which throw on refusal, and turns the exception into a log line and a returned reason.
 * HandedOverEarlier compares what Write stored, through the same key and constants. The restart
 * functions leave the record alone and ask the file system. The registry accessor belongs to the
 * caller; the functions that use it set its root and open the key themselves.
 */
#include "app/update_record.h"

#include <cctype>

#include "app/text_run_log.h"
#include "catalogue/catalogue.h"
#include "platform/errors.h"

namespace kav::app {

using platform::PlatformError;
using platform::RegistryAccessor;
using platform::RegistryRoot;

const char kUpdateRecordKey[] = "SOFTWARE\\Tarvex\\KAV Module Updater";
// Stored by Write and compared by HandedOverEarlier: with another text here, records already on
// machines would no longer count as handed over.
const char kInstallerHandedOver[] = "handedOver";
const char kInstallerToBeRun[] = "toBeRun";

namespace {

// Ignores letter case and nothing else: "C:\KAV" equals "c:\kav", but a trailing backslash makes
// the sizes differ and the answer no.
bool SameFolder(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

bool HandedOverEarlier(const std::string& release, const std::string& installDir, RegistryAccessor& registry) {
    try {
        registry.SetRoot(RegistryRoot::LocalMachine);
        // The false keeps a missing key from being created, so asking leaves no trace.
        if (!registry.OpenKey(kUpdateRecordKey, false)) return false;
        // All three must match: the same release handed over on another folder says no, and so
        // does "toBeRun".
        const bool handedOver = registry.ReadString("Release") == release &&
                                SameFolder(registry.ReadString("InstallDir"), installDir) &&
                                registry.ReadString("Installer") == kInstallerHandedOver;
        registry.CloseKey();
        return handedOver;
    } catch (const PlatformError&) {
        return false;  // a value of another type is no record of ours
    }
}

std::vector<std::string> ModulesWaitingForRestart(const std::string& installDir, platform::FileSystem& files) {
    // The catalogue's library names begin with a backslash, so trailing separators go first:
    // "C:\KAV\" and "\GRT60.dll" give "C:\KAV\GRT60.dll".
    std::string dir = installDir;
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    std::vector<std::string> waiting;
    // With no directory left, the paths would point at the root of the current drive.
    if (dir.empty()) return waiting;
    for (const catalogue::ModuleRow& module : catalogue::Catalogue::Modules())
        if (files.RestartReplacementPending(dir + module.library6)) waiting.push_back(module.code);
    return waiting;
}

std::string RestartPendingNote(const std::vector<std::string>& waiting) {
    std::string listed;
    // The separator goes before each code but the first: GRT and HVQ give "GRT, HVQ".
    for (const std::string& code : waiting) listed += (listed.empty() ? "" : ", ") + code;
    if (listed.empty()) return "no restart pending: no replacement of ours waits for the next restart of Windows";
    return "restart pending: " + listed + " replaced at the next restart of Windows";
}

namespace {

void Write(const RecordFacts& facts, RegistryAccessor& registry) {
    registry.SetRoot(RegistryRoot::LocalMachine);
    // A refused open comes back as false; thrown from here, it reaches the same catch as the other
    // registry errors.
    if (!registry.OpenKey(kUpdateRecordKey, true)) throw PlatformError("the key cannot be opened for writing");
    // Release last: a record cut short in between claims nothing.
    registry.WriteString("InstallDir", facts.installDir);
    registry.WriteString("UpdatedUtc", facts.updatedUtc);
    registry.WriteInteger("RestartPending", facts.restartPending ? 1 : 0);
    registry.WriteString("Installer", facts.installerHandedOver ? kInstallerHandedOver : kInstallerToBeRun);
    registry.WriteString("Release", facts.release);
    registry.CloseKey();
}

void RemoveRelease(bool restartPending, RegistryAccessor& registry) {
    registry.SetRoot(RegistryRoot::LocalMachine);
    // Opened as for writing, made if need be: a key that is there but cannot
    // be written must not pass for a missing one and go on claiming "done".
    if (!registry.OpenKey(kUpdateRecordKey, true)) throw PlatformError("the key cannot be opened for writing");
    // The result is held until RestartPending is written and the key closed; only then does a
    // failed removal throw.
    const bool removed = registry.DeleteValue("Release");
    registry.WriteInteger("RestartPending", restartPending ? 1 : 0);
    registry.CloseKey();
    if (!removed) throw PlatformError("its value Release cannot be removed");
}

}  // namespace

std::string ChangeUpdateRecord(RecordChange change, const RecordFacts& facts, RegistryAccessor& registry, TextRunLog& log) {
    const std::string where = std::string("HKLM\\") + kUpdateRecordKey;
    try {
        switch (change) {
        // Touches neither registry nor log, and the empty result counts as success.
        case RecordChange::None: return "";
        case RecordChange::Write:
            Write(facts, registry);
            log.Note("update record written: " + where + ", Release " + facts.release +
                     (facts.restartPending ? ", restart pending" : "") +
                     (facts.installerHandedOver ? "" : ", installer to be run"));
            return "";
        case RecordChange::RemoveRelease:
            RemoveRelease(facts.restartPending, registry);
            log.Note("update record withdrawn: " + where + " has no Release: the installation does not have this release");
            return "";
        }
    } catch (const PlatformError& e) {
        // One text serves both the log and the caller, so the two cannot tell different reasons.
        const std::string why = "the update record " + where + " could not be changed: " + e.what();
        log.Note(why);
        return why;
    }
    return "";
}

}  // namespace kav::app
