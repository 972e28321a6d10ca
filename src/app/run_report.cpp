#include "app/run_report.h"

#include <nlohmann/json.hpp>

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

json TextOrNull(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }
json TextOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

json ModuleJson(const ModuleOutcome& outcome, const RunFacts::Module& m) {
    return {
        {"code", outcome.code},
        {"library", m.library},
        {"installed", TextOrNull(m.installed.text)},
        {"installedError", TextOrNull(m.installed.error)},
        {"after", m.after ? TextOrNull(m.after->text) : json(nullptr)},
        {"afterError", m.after ? TextOrNull(m.after->error) : json(nullptr)},
        {"delivered", m.delivered},
        {"ticked", m.ticked},
        {"outcome", ReportOutcomeName(outcome)},
        {"reason", TextOrNull(outcome.why)},
    };
}

}  // namespace

std::string ReportJson(const ReportFacts& run, const RunFacts& facts, const RunOutcome& outcome, ExitCode code,
                       const std::string& endedUtc) {
    json modules = json::array();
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

    const json report = {
        {"schemaVersion", 2},
        {"updater", {{"version", run.version}, {"architecture", run.architecture}, {"development", run.development}}},
        {"machine", run.machine},
        {"mode", ModeName(run.mode)},
        {"installDir", installDir.empty() ? json(nullptr) : json(installDir)},
        {"startedUtc", run.startedUtc},
        {"endedUtc", endedUtc},
        {"exitCode", static_cast<int>(code)},
        {"exitMeaning", ExitCodeMeaning(code)},
        {"exitClass", ExitClassName(ExitClassOf(code))},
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
        {"restartRequired", outcome.RestartPending()},
        {"log", TextOrNull(run.logPath)},
        {"leftovers", leftovers},
    };
    // Texts from outside (paths, a library's answer) may hold any bytes:
    // what is not UTF-8 becomes U+FFFD rather than a document nobody parses.
    return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace kav::app
