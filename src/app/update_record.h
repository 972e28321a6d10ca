// The record on the machine that deployment tools detect: a registry key
// that says which release of the updater last brought the installation up
// to the release it carries. Intune and Configuration Manager decide by a
// registry rule on `Release` whether a machine still needs the package; the
// record must never claim what the installation does not have.
#pragma once

#include <string>
#include <vector>

#include "app/run_outcome.h"
#include "platform/services.h"

namespace kav::app {

class TextRunLog;

// In the registry view of the product: the i686 updater's HKLM\SOFTWARE is
// WOW6432Node on 64-bit Windows, where the 32-bit product's keys are too.
extern const char kUpdateRecordKey[];  // "SOFTWARE\Tarvex\KAV Module Updater", under HKLM
// Its value Installer: this release's installer was handed over on
// InstallDir, or is still to be run by the administrator (/noinstaller).
extern const char kInstallerHandedOver[];  // "handedOver"
extern const char kInstallerToBeRun[];     // "toBeRun"

// Whether an earlier run of this release handed over to the installer on
// `installDir`, as the record says; reads only, and a record that is not
// there or cannot be read says no.
bool HandedOverEarlier(const std::string& release, const std::string& installDir,
                       platform::RegistryAccessor& registry);

// The modules of `installDir` whose replacement by a run of ours waits for
// the next restart of Windows, as the system's list says now, by code.
std::vector<std::string> ModulesWaitingForRestart(const std::string& installDir, platform::FileSystem& files);

// /check's word on a restart, read from the system rather than from the
// record's RestartPending, which an update run writes and which a restart
// does not change: pending only while a replacement of ours waits.
std::string RestartPendingNote(const std::vector<std::string>& waiting);

struct RecordFacts {
    std::string release;     // the updater's version
    std::string installDir;
    std::string updatedUtc;  // ISO 8601
    // A replacement of ours waits for the next restart of Windows (the
    // system's list holds our pair).
    bool restartPending = false;
    // The installer of this release was handed over on `installDir`, in this
    // run or an earlier one; false: /noinstaller left it to the administrator.
    bool installerHandedOver = true;
};

// Carries out `change`; a registry that refuses (no administrator's rights)
// is said in the log. Returns why the change failed; empty when it was made.
std::string ChangeUpdateRecord(RecordChange change, const RecordFacts& facts, platform::RegistryAccessor& registry,
                        TextRunLog& log);

}  // namespace kav::app
