// The record on the machine that deployment tools detect: a registry key
// that says which release of the updater last brought the installation up
// to the release it carries. Intune and Configuration Manager decide by a
// registry rule on `Release` whether a machine still needs the package; the
// record must never claim what the installation does not have.
#pragma once

#include <string>

#include "app/exit_codes.h"
#include "platform/services.h"

namespace kav::app {

class RunReport;
class TextRunLog;

// In the registry view of the product: the i686 updater's HKLM\SOFTWARE is
// WOW6432Node on 64-bit Windows, where the 32-bit product's keys are too.
extern const char kUpdateRecordKey[];  // "SOFTWARE\Tarvex\KAV Module Updater", under HKLM

enum class RecordChange {
    None,           // the run changes no record: /check, a run that stopped before or at its scan
    Write,          // the update brought every module to its delivered version (0, 3010), or none needed it
    RemoveRelease,  // an update run that did not succeed: the record no longer says "done"
};

// What a run does to the record, by the outcome of its update run (`outcome`:
// the silent run's exit code, or the code a silent run would have had for
// the window's update) and whether an update ran at all.
RecordChange RecordChangeOf(RunMode mode, ExitCode outcome, bool updateRan);

struct RecordFacts {
    std::string release;     // the updater's version
    std::string installDir;
    std::string updatedUtc;  // ISO 8601
    bool restartPending = false;
};

// Carries out `change`; a registry that refuses (no administrator's rights)
// is said in the log, and changes neither the run nor its exit code.
void ChangeUpdateRecord(RecordChange change, const RecordFacts& facts, platform::RegistryAccessor& registry,
                        TextRunLog& log);

}  // namespace kav::app
