// What a run does last, once its outcome is known and before the log's last
// line: the record that deployment tools detect, and the report of the run.
#pragma once

#include <functional>
#include <string>

#include "app/exit_codes.h"
#include "app/run_report.h"
#include "platform/services.h"

namespace kav::app {

class TextRunLog;

struct RunEnding {
    RunReport& report;  // has heard every event of the run; knows its mode
    std::string reportPath;  // /report=FILE; empty: none asked for
    std::function<std::string()> utcNow;
};

// Changes the record as the run's outcome says (update_record.h) and writes
// the report when one was asked for. A report that cannot be written is said
// as a log that cannot be written is (a box in the window, standard error in
// a silent run), and in the log; it changes no exit code.
// `code` is the process's exit code; `updateOutcome` what the update run
// came to, as a silent run's exit code says it (the window ends with 0
// whatever its update did).
void FinishRun(const RunEnding& ending, ExitCode code, ExitCode updateOutcome, platform::Services& services,
               TextRunLog& log);

}  // namespace kav::app
