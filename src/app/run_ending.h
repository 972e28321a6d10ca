// What a run does last, once its facts are in: it decides its one outcome,
// and everything it ends with follows from that value: the log's closing
// lines, the record that deployment tools detect, the report, the exit code.
#pragma once

#include <functional>
#include <string>

#include "app/exit_codes.h"
#include "app/run_facts.h"
#include "app/run_outcome.h"
#include "app/run_report.h"
#include "platform/services.h"
#include "platform/signature.h"

namespace kav::app {

class TextRunLog;

struct RunEnding {
    ReportFacts run;         // what the report says of the run itself; its mode is the run's
    const RunFacts& facts;   // has heard every event of the run
    std::string reportPath;  // /report=FILE; empty: none asked for
    std::function<std::string()> utcNow;
};

// What the run's end needs to know besides its facts.
struct EndingContext {
    RunStop stop = RunStop::None;
    std::string stopWhy;             // in the log's words, when the front end knows them better than the facts
    bool installerAskedFor = true;   // no /noinstaller
    bool handedOverEarlier = false;  // the record says this release's installer was handed over here
    platform::PublisherKeys publisherKeys;  // a payload is compared with only after its signature check
};

// Reads the bytes of every module judged, and of the library its payload
// delivers, then decides the outcome, logs its closing lines, changes the record as it
// says (update_record.h) and writes the report when one was asked for. A
// report that cannot be written is said as a log that cannot be written is
// (a box in the window, standard error in a silent run), and in the log; it
// changes no exit code. Returns the outcome, whose ExitCodeOf is the
// silent run's exit code; the window ends with 0 whatever its update did,
// and its report says so.
RunOutcome FinishRun(const RunEnding& ending, const EndingContext& context, platform::Services& services,
                     TextRunLog& log);

// The end of a run refused before its scan (a bad line, another updater
// holding the machine; `context.stop` says which): no record changes, but a
// report that was asked for under a fit name is written all the same, so
// that a deployment engine never collects an earlier run's. Returns the
// exit code.
ExitCode FinishRefusedRun(const RunEnding& ending, const EndingContext& context, platform::FileSystem& files,
                          TextRunLog& log);

}  // namespace kav::app
