// The report of a run for programs to read (/report=FILE): one JSON
// document, so that a deployment tool collecting a fleet's outcomes reads
// fields instead of sentences. What it says the run came to is the run's one
// outcome (run_outcome.h); what it shows of each module is what the run
// found (run_facts.h). Its field names are an interface that administrators
// script against; the schema in docs/report.schema.json says them, and they
// stay.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/exit_codes.h"
#include "app/run_facts.h"
#include "app/run_outcome.h"
#include "platform/machine.h"

namespace kav::app {

// What the report says of the run itself, known when it starts.
struct ReportFacts {
    std::string version;       // "1.0.0"
    std::string architecture;  // "x86" or "x64", as Windows names them
    bool development = false;
    platform::MachineFacts machine;
    RunMode mode = RunMode::Silent;
    std::string startedUtc;  // "2026-12-17T20:36:23Z"
    std::string logPath;     // empty: no log
    std::string runId;       // a GUID, also on the log's first line
    std::vector<std::string> switches;  // the arguments as given
};

// The number in a version caption, as dotted numbers a dashboard sorts by:
// "GRT : 6.7.7.2 " is "6.7.7.2"; nullopt when the caption holds none.
std::optional<std::string> DottedVersionOf(const std::string& caption);

// The document. `code` is the process's exit code (the window's is 0
// whatever its update came to).
std::string ReportJson(const ReportFacts& run, const RunFacts& facts, const RunOutcome& outcome, ExitCode code,
                       const std::string& endedUtc);

}  // namespace kav::app
