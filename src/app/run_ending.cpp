#include "app/run_ending.h"

#include "app/run_files.h"
#include "app/text_run_log.h"
#include "app/update_record.h"
#include "app_version.h"

namespace kav::app {

RunOutcome FinishRun(const RunEnding& ending, const EndingContext& context, platform::Services& services,
                     TextRunLog& log) {
    RunOutcome outcome = DecideOutcome(ending.facts, ending.run.mode, context.stop, context.installerAskedFor,
                                       context.handedOverEarlier);
    for (const std::string& line : ClosingLines(outcome)) log.Note(line);
    const RecordChange change = RecordChangeOf(outcome);
    if (change != RecordChange::None) {
        outcome.waitingForRestart = ModulesWaitingForRestart(ending.facts.InstallDir(), services.files);
        const RecordFacts facts{KAV_VERSION_TEXT, ending.facts.InstallDir(), ending.utcNow(),
                                outcome.RecordsRestartPending(), outcome.InstallerHandedOver()};
        const std::string failure = ChangeUpdateRecord(change, facts, *services.newRegistry(), log);
        // A record that should say "done" and does not: no success code.
        if (change == RecordChange::Write) outcome.recordFailure = failure;
    }
    if (ending.reportPath.empty()) return outcome;
    const ExitCode code = ending.run.mode == RunMode::Window ? ExitCode::Success : ExitCodeOf(outcome);
    const std::string exePath = services.files.ExePath();
    const std::string why = services.files.WriteWholeFile(
        ending.reportPath, ReportJson(ending.run, ending.facts, outcome, code, ending.utcNow()),
        [&](const std::string& name) { return IsRunFileName(name, exePath); });
    if (why.empty()) {
        log.Note("report written: " + ending.reportPath);
        return outcome;
    }
    log.NoteAndTell("The report \"" + ending.reportPath + "\" was not written: " + why + ".");
    return outcome;
}

}  // namespace kav::app
