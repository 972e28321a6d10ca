// The silent run: the window's scan and update run over the same form,
// without a window, every message going to the log, the outcome going to
// the exit code.
#pragma once

#include "app/command_line.h"
#include "app/exit_codes.h"
#include "app/run_ending.h"
#include "app/text_run_log.h"
#include "platform/services.h"
#include "platform/kav_module.h"
#include "platform/signature.h"

namespace kav::app {

// `services` must report to `log` (its `log` member, which may pass the
// events on to `ending`'s report too) and show nothing (a
// SilentUserInterface over `log`). Ends the log with the exit code, after
// `ending` when given. `publisherKeys` are the keys built into the updater,
// none in a build without signature checks. /check (`line.check`) ends with
// its scan.
// What an update run that has ended came to, in a silent run's exit code:
// what `log` heard of it decides.
ExitCode OutcomeOfUpdate(const TextRunLog& log);

ExitCode RunSilently(platform::Services& services, platform::TModule& moduleHolder, const Switches& line,
                     TextRunLog& log, const platform::PublisherKeys& publisherKeys,
                     const RunEnding* ending = nullptr);

}  // namespace kav::app
