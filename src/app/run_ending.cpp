/*
 * Ends a run in a fixed order: read the installed modules' bytes, decide the outcome, log it,
 * change the update record, write the report. Each step may add to the outcome that the next one
 * uses, so the exit code is worked out last. A run refused early takes a shorter path that reads
 * no modules and leaves the record alone.
 */
#include "app/run_ending.h"

#include <map>

#include "app/run_files.h"
#include "app/text_run_log.h"
#include "app/update_record.h"
#include "app_version.h"
#include "catalogue/catalogue.h"
#include "update/module_bytes.h"
#include "update/payload_verification.h"

namespace kav::app {

namespace {

// WriteWholeFile answers with the reason for a failure, empty on success. The exit code arrives
// already decided and nothing is returned, so a failed report reaches the log and the user but
// cannot change how the run ends.
void WriteReport(const RunEnding& ending, const RunOutcome& outcome, ExitCode code, platform::FileSystem& files,
                 TextRunLog& log) {
    const std::string exePath = files.ExePath();
    const std::string why = files.WriteWholeFile(
        ending.reportPath, ReportJson(ending.run, ending.facts, outcome, code, ending.utcNow()),
        [&](const std::string& name) { return IsRunFileName(name, exePath); });
    if (why.empty()) {
        log.Note("report written: " + ending.reportPath);
        return;
    }
    log.NoteAndTell("The report \"" + ending.reportPath + "\" was not written: " + why + ".");
}

// The bytes of every module the run judged, as installed now, beside the
// library its payload delivers: read once, at the end, so that they are
// what the machine has after the update.
void ReadModulesBytes(const RunEnding& ending, const EndingContext& context, platform::Services& services) {
    // Without an installation to read, or after a refused network run, the facts keep whatever
    // bytes they already have.
    const std::string installDir = ending.facts.InstallDir();
    if (installDir.empty() || context.stop == RunStop::NetworkRefused || context.stop == RunStop::InstallationNotFound)
        return;
    std::vector<std::string> codes;
    std::map<std::string, std::string> deliveredKnown;
    // Bytes that /verify read after the scan are still the machine's when no
    // update ran; after one, only the installed files are read again.
    for (const catalogue::ModuleRow& row : catalogue::Catalogue::Modules()) {
        const RunFacts::Module* m = ending.facts.ModuleOf(row.code);
        if (!m || (m->bytesRead && !ending.facts.UpdateRan())) continue;
        codes.push_back(row.code);
        // The installed file is read again after an update, but the delivered library's hash is
        // still good, so it is handed over as known.
        if (m->bytesRead && !m->deliveredSha256.empty()) deliveredKnown[row.code] = m->deliveredSha256;
    }
    if (codes.empty()) return;
    const std::string exePath = services.files.ExePath();
    const std::string updaterDir = exePath.substr(0, exePath.find_last_of('\\') + 1);
    const update::PayloadVerification verification(services.files, updaterDir, context.publisherKeys);
    update::ReadModuleBytes(services.files, services.log, codes, installDir, updaterDir, &verification, deliveredKnown);
}

}  // namespace

RunOutcome FinishRun(const RunEnding& ending, const EndingContext& context, platform::Services& services,
                     TextRunLog& log) {
    // The results come back through services.log into the facts, so this has to precede the
    // decision and the report that read them.
    ReadModulesBytes(ending, context, services);
    RunOutcome outcome = DecideOutcome(ending.facts, ending.run.mode, context.stop, context.installerAskedFor,
                                       context.handedOverEarlier);
    if (!context.stopWhy.empty()) outcome.stopWhy = context.stopWhy;
    // Logged before the record is touched, so these lines cannot reflect waitingForRestart or
    // recordFailure, which are filled in below.
    for (const std::string& line : ClosingLines(outcome)) log.Note(line);
    const RecordChange change = RecordChangeOf(outcome);
    if (change != RecordChange::None) {
        // Filled in before the outcome is asked, just below, whether a restart is pending.
        outcome.waitingForRestart = ModulesWaitingForRestart(ending.facts.InstallDir(), services.files);
        const RecordFacts facts{KAV_VERSION_TEXT, ending.facts.InstallDir(), ending.utcNow(),
                                outcome.RecordsRestartPending(), outcome.InstallerHandedOver()};
        const std::string failure = ChangeUpdateRecord(change, facts, *services.newRegistry(), log);
        // A record that should say "done" and does not: no success code.
        if (change == RecordChange::Write) outcome.recordFailure = failure;
    }
    if (ending.reportPath.empty()) return outcome;
    // Taken after recordFailure is set, so that a record that could not be written counts in a
    // silent run's code.
    const ExitCode code = ending.run.mode == RunMode::Window ? ExitCode::Success : ExitCodeOf(outcome);
    WriteReport(ending, outcome, code, services.files, log);
    return outcome;
}

// Needs just the file system: no module is read and no registry is opened. The code is returned
// whether or not a report was asked for.
ExitCode FinishRefusedRun(const RunEnding& ending, const EndingContext& context, platform::FileSystem& files,
                          TextRunLog& log) {
    RunOutcome outcome = DecideOutcome(ending.facts, ending.run.mode, context.stop, context.installerAskedFor,
                                       context.handedOverEarlier);
    outcome.stopWhy = context.stopWhy;
    const ExitCode code = ExitCodeOf(outcome);
    if (!ending.reportPath.empty()) WriteReport(ending, outcome, code, files, log);
    return code;
}

}  // namespace kav::app
