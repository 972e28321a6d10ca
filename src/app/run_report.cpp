/*
 * Builds the JSON report of a run from what was found, what it came to and how it ended.
 * ReportJson joins each module's outcome with its facts by code, adds the repairs, the leftovers
 * and the run's own data, and serialises the whole in one step. The helpers before it turn enum
 * values into fixed words and missing texts into null, so a field stays present even when its
 * value is unknown. No state is kept between calls: the functions read their arguments and return
 * a value.
 */
#include "app/run_report.h"

#include <nlohmann/json.hpp>

#include "catalogue/module_version.h"

namespace kav::app {

using nlohmann::json;
using platform::RepairOutcome;

namespace {

const char* ModeName(RunMode mode) {
    switch (mode) {
    case RunMode::Window: return "window";
    case RunMode::Check: return "check";
    case RunMode::Silent: break;
    }
    return "silent";
}

// Kept stands for whatever the other cases do not name, so a fate added without its own case would
// be reported as "kept".
const char* LeftoverFateName(platform::LeftoverFate fate) {
    switch (fate) {
    case platform::LeftoverFate::Removed: return "removed";
    case platform::LeftoverFate::RemovedAtRestart: return "removedAtRestart";
    case platform::LeftoverFate::Found: return "found";
    case platform::LeftoverFate::Kept: break;
    }
    return "kept";
}

const char* RepairOutcomeName(RepairOutcome outcome) {
    switch (outcome) {
    case RepairOutcome::Done: return "done";
    case RepairOutcome::NotChosen: return "notChosen";
    case RepairOutcome::KeyUnavailable: break;
    }
    return "keyUnavailable";
}

// An absent optional becomes null, but one holding an empty text stays "", unlike the overload
// below, where an empty text itself becomes null.
json TextOrNull(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }
json TextOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }
// The test is needed because building a JSON string from a null char pointer is undefined
// behaviour.
json NameOrNull(const char* name) { return name ? json(name) : json(nullptr); }
// Null in two cases: there is no caption, or the caption holds no number.
json VersionOrNull(const std::optional<std::string>& caption) {
    return caption ? TextOrNull(DottedVersionOf(*caption)) : json(nullptr);
}

json ModuleJson(const ModuleOutcome& outcome, const RunFacts::Module& m) {
    // Each inner pair starts with a string, so the library reads the list as an object. With an
    // empty sha256, size and asDelivered are null rather than 0 and false; asDelivered is also
    // null when only deliveredSha256 is empty, since there is nothing to compare with.
    return {
        {"code", outcome.code},
        {"library", m.library},
        {"installed", TextOrNull(m.installed.text)},
        {"installedVersion", VersionOrNull(m.installed.text)},
        {"installedError", TextOrNull(m.installed.error)},
        {"after", m.after ? TextOrNull(m.after->text) : json(nullptr)},
        {"afterError", m.after ? TextOrNull(m.after->error) : json(nullptr)},
        {"delivered", m.delivered},
        {"deliveredVersion", VersionOrNull(m.delivered)},
        {"ticked", m.ticked},
        {"outcome", ReportOutcomeName(outcome)},
        {"reason", TextOrNull(outcome.why)},
        {"reasonCode", NameOrNull(ReportReasonCode(outcome.reason))},
        {"sha256", TextOrNull(m.sha256)},
        {"size", m.sha256.empty() ? json(nullptr) : json(m.size)},
        {"deliveredSha256", TextOrNull(m.deliveredSha256)},
        {"asDelivered", m.sha256.empty() || m.deliveredSha256.empty() ? json(nullptr)
                                                                      : json(m.sha256 == m.deliveredSha256)},
    };
}

// Why the run stopped before its modules came to an outcome, in the log's
// words where it has some, else in the exit code's.
json StopReason(const RunOutcome& outcome, ExitCode code) {
    // Tests the same value that stopReasonCode is made from, so the two fields are null together.
    if (outcome.stop == RunStop::None) return nullptr;
    return outcome.stopWhy.empty() ? ExitCodeMeaning(code) : outcome.stopWhy;
}

}  // namespace

std::optional<std::string> DottedVersionOf(const std::string& caption) {
    // The same reading of a caption's number that decides "newer".
    const std::optional<catalogue::ModuleVersion> version = catalogue::ParseModuleVersion(caption);
    if (!version) return std::nullopt;
    return version->Text();
}

std::string ReportJson(const ReportFacts& run, const RunFacts& facts, const RunOutcome& outcome, ExitCode code,
                       const std::string& endedUtc) {
    // Made an array explicitly: a default-constructed value is null, and a run without modules
    // would then report null instead of [].
    json modules = json::array();
    // Keeps the order of outcome.modules. A module whose code has no facts is left out, as
    // ModuleJson needs both halves.
    for (const ModuleOutcome& module : outcome.modules)
        if (const RunFacts::Module* m = facts.ModuleOf(module.code)) modules.push_back(ModuleJson(module, *m));
    json repairs = json::array();
    for (const auto& [name, result] : facts.Repairs())
        repairs.push_back({{"name", name}, {"outcome", RepairOutcomeName(result)}});
    json leftovers = json::array();
    for (const platform::Leftover& leftover : facts.Leftovers())
        leftovers.push_back(
            {{"path", leftover.path}, {"fate", LeftoverFateName(leftover.fate)}, {"reason", leftover.why}});
    const std::string installDir = facts.InstallDir();

    // The library's default object sorts its keys, so the written order is not the order of this
    // list. installerStarted is true for the states in which this run got the installer going,
    // Failed included, but not for HandedOverEarlier. For Missing, installerError is null and the
    // code "installerMissing" alone tells it. restartRequired also counts a restart the installer
    // asked for.
    const json report = {
        {"schemaVersion", 3},
        {"runId", run.runId},
        {"updater", {{"version", run.version}, {"architecture", run.architecture}, {"development", run.development}}},
        {"machine", run.machine.netbiosName},
        {"dnsHostName", TextOrNull(run.machine.dnsHostName)},
        {"dnsDomain", TextOrNull(run.machine.dnsDomain)},
        {"os", {{"version", TextOrNull(run.machine.osVersion)}, {"architecture", TextOrNull(run.machine.osArchitecture)}}},
        {"account",
         {{"name", TextOrNull(run.machine.account)}, {"system", run.machine.system}, {"elevated", run.machine.elevated}}},
        {"switches", run.switches},
        {"mode", ModeName(run.mode)},
        {"installDir", installDir.empty() ? json(nullptr) : json(installDir)},
        {"startedUtc", run.startedUtc},
        {"endedUtc", endedUtc},
        {"exitCode", static_cast<int>(code)},
        {"exitMeaning", ExitCodeMeaning(code)},
        {"exitClass", ExitClassName(ExitClassOf(code))},
        {"stopReason", StopReason(outcome, code)},
        {"stopReasonCode", NameOrNull(ReportStopCode(outcome.stop))},
        {"modules", modules},
        {"repairs", repairs},
        {"installerStarted", outcome.installer == InstallerState::Started ||
                                 outcome.installer == InstallerState::Succeeded ||
                                 outcome.installer == InstallerState::AskedForRestart ||
                                 outcome.installer == InstallerState::Failed ||
                                 outcome.installer == InstallerState::StillRunning},
        {"installerExitCode", outcome.installerExitCode ? json(*outcome.installerExitCode) : json(nullptr)},
        {"installerError", TextOrNull(outcome.installer == InstallerState::Missing ? std::string()
                                                                                  : outcome.installerProblem)},
        {"installerErrorCode", NameOrNull(ReportInstallerErrorCode(outcome.installer))},
        {"restartRequired", outcome.RestartPending()},
        {"log", TextOrNull(run.logPath)},
        {"leftovers", leftovers},
    };
    // Texts from outside (paths, a library's answer) may hold any bytes:
    // what is not UTF-8 becomes U+FFFD rather than a document nobody parses.
    return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace kav::app
