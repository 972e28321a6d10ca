#include "app/run_ending.h"

#include "app/run_files.h"
#include "app/text_run_log.h"
#include "app/update_record.h"
#include "app_version.h"

namespace kav::app {

void FinishRun(const RunEnding& ending, ExitCode code, ExitCode updateOutcome, platform::Services& services,
               TextRunLog& log) {
    const RunReport& report = ending.report;
    const RecordChange change = RecordChangeOf(report.Mode(), updateOutcome, report.UpdateRan());
    if (change != RecordChange::None) {
        const RecordFacts facts{KAV_VERSION_TEXT, report.InstallDir(), ending.utcNow(), report.RestartRequired()};
        ChangeUpdateRecord(change, facts, *services.newRegistry(), log);
    }
    if (ending.reportPath.empty()) return;
    const std::string exePath = services.files.ExePath();
    const std::string why = services.files.WriteWholeFile(
        ending.reportPath, report.Json(code, ending.utcNow()),
        [&](const std::string& name) { return IsRunFileName(name, exePath); });
    if (why.empty()) {
        log.Note("report written: " + ending.reportPath);
        return;
    }
    log.NoteAndTell("The report \"" + ending.reportPath + "\" was not written: " + why + ".");
}

}  // namespace kav::app
