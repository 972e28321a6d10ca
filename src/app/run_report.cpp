#include "app/run_report.h"

#include <nlohmann/json.hpp>

#include "catalogue/catalogue.h"

namespace kav::app {

using catalogue::Catalogue;
using catalogue::ModuleRow;
using nlohmann::json;
using platform::Leftover;
using platform::LeftoverFate;
using platform::LibraryState;
using platform::ModuleFinding;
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

const char* LeftoverFateName(LeftoverFate fate) {
    switch (fate) {
    case LeftoverFate::Removed: return "removed";
    case LeftoverFate::RemovedAtRestart: return "removedAtRestart";
    case LeftoverFate::Found: return "found";
    case LeftoverFate::Kept: break;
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

// A module's outcome before any update: what its first scan found.
const char* OutcomeOfScan(const ModuleFinding& finding) {
    if (finding.ticked) return "behind";
    if (finding.shown) return "current";
    if (finding.library6 == LibraryState::QueryFailed || finding.library6 == LibraryState::NotLoadable)
        return "failed";
    return "notFound";
}

}  // namespace

RunReport::RunReport(ReportFacts facts) : facts_(std::move(facts)) {}

RunReport::Answer RunReport::AnswerOf(const ModuleFinding& finding) const {
    if (!finding.installed6.empty()) return {finding.installed6, ""};
    if (!finding.installed5.empty()) return {finding.installed5, ""};
    switch (finding.library6) {
    case LibraryState::Answered: return {finding.answer6, ""};
    case LibraryState::NotLoadable: return {std::nullopt, "not a loadable library"};
    case LibraryState::NotProbed: return {std::nullopt, "not probed: the runtime set of its version is incomplete"};
    case LibraryState::QueryFailed: {
        const auto failure = probeFailures_.find(*installDir_ + Catalogue::Module(finding.code).library6);
        return {std::nullopt, "query failed" + (failure == probeFailures_.end() ? "" : ": " + failure->second)};
    }
    case LibraryState::Absent: break;
    }
    return {std::nullopt, "not installed"};
}

RunReport::Module* RunReport::ModuleOfPayload(const std::string& payload) {
    for (const ModuleRow& row : Catalogue::Modules()) {
        if (Catalogue::Package(row.code).payload != payload) continue;
        const auto module = modules_.find(row.code);
        return module == modules_.end() ? nullptr : &module->second;
    }
    return nullptr;  // the set-up data, which is no module
}

void RunReport::ScanStarted(const std::string& installDir) {
    // A scan outside an update (the first, or the window's scan of another
    // folder before it updates) is the picture the report starts from; after
    // an update, the update's own picture stays.
    if (phase_ != Phase::BeforeUpdate) return;
    installDir_ = installDir;
    modules_.clear();
    probeFailures_.clear();
}

void RunReport::ProbeFailed(const std::string& library, const std::string& what) { probeFailures_[library] = what; }

void RunReport::ModuleJudged(const ModuleFinding& finding) {
    const Answer answer = AnswerOf(finding);
    if (phase_ == Phase::Updated) return;
    if (phase_ == Phase::Updating && unpacked_) {
        // The update's rescan: what the machine has now.
        const auto module = modules_.find(finding.code);
        if (module != modules_.end()) module->second.after = answer;
        return;
    }
    if (phase_ == Phase::Updating) return;  // an upgrade's scan before its packages: the first scan's picture stays
    Module& module = modules_[finding.code];
    module = Module{};
    module.library = (installDir_ ? *installDir_ : std::string()) + Catalogue::Module(finding.code).library6;
    module.installed = answer;
    module.delivered = finding.delivered;
    module.ticked = finding.ticked;
    module.outcome = OutcomeOfScan(finding);
    if (module.outcome == "failed") module.reason = answer.error;
}

void RunReport::UpdateStarted() {
    phase_ = Phase::Updating;
    unpacked_ = false;
    stoppedBecause_.clear();
}

void RunReport::UpdateEnded() { phase_ = Phase::Updated; }

void RunReport::ModuleBehind(const std::string& code, const std::string& library, const std::string& answersNow,
                             const std::string& delivered) {
    const auto module = modules_.find(code);
    // A package that failed already said why; the rescan only confirms it.
    if (module == modules_.end() || module->second.outcome == "failed") return;
    module->second.outcome = "failed";
    module->second.reason = "not at the delivered version after the update: " + library + " " + answersNow +
                            ", delivered \"" + delivered + "\"";
}

void RunReport::RepairApplied(const std::string& repair, RepairOutcome outcome) {
    repairs_.emplace_back(repair, outcome);
}

void RunReport::UnpackStarted(const std::string& /*payload*/, const std::string& /*target*/) {
    unpacked_ = unpacking_ = true;
    unpackFailure_.clear();
}

void RunReport::UnpackEnded(const std::string& payload, const std::string& /*destination*/, bool unpacked) {
    unpacking_ = false;
    Module* module = ModuleOfPayload(payload);
    if (!module) return;
    module->outcome = unpacked ? "replaced" : "failed";
    module->reason = unpacked ? "" : (unpackFailure_.empty() ? "its package failed" : unpackFailure_);
}

void RunReport::LeftoverSettled(const Leftover& leftover) { leftovers_.push_back(leftover); }

void RunReport::UnpackStaged(const std::string& /*payload*/, const std::string& /*destination*/) { unpacking_ = false; }

void RunReport::RestartReplacementSettled(const std::string& payload, const std::string& destination, bool scheduled) {
    Module* module = ModuleOfPayload(payload);
    if (!module) return;
    restartScheduled_ = restartScheduled_ || scheduled;
    module->outcome = scheduled ? "scheduled" : "failed";
    if (scheduled) return;
    // A failed scheduling says why in a box titled with the module's path.
    const auto box = boxesByTitle_.find(destination);
    module->reason = box != boxesByTitle_.end() ? box->second
                                                : "in use by a running program, and not replaced at the next restart";
}

void RunReport::InstallerStarted(const std::string& /*program*/, const std::string& /*argument*/) {
    installerStarted_ = true;
}

void RunReport::NotFromPublisher(const std::string& why) { stoppedBecause_ = "not from the publisher: " + why; }

void RunReport::InstallerInUse(const std::string& message) { stoppedBecause_ = message; }

void RunReport::MessageShown(const std::string& text, const std::string& title) {
    if (unpacking_) unpackFailure_ = text + " (" + title + ")";
    boxesByTitle_[title] = text;
}

void RunReport::ErrorShown(const std::string& message) {
    if (unpacking_) unpackFailure_ = message;
    if (phase_ == Phase::Updating && stoppedBecause_.empty()) stoppedBecause_ = message;
}

std::string RunReport::Json(ExitCode code, const std::string& endedUtc) const {
    json modules = json::array();
    for (const ModuleRow& row : Catalogue::Modules()) {
        const auto found = modules_.find(row.code);
        if (found == modules_.end()) continue;
        const Module& m = found->second;
        std::string reason = m.reason;
        // A ticked module that an update never reached says why.
        if (m.outcome == "behind" && phase_ != Phase::BeforeUpdate && !stoppedBecause_.empty())
            reason = "the update stopped before it: " + stoppedBecause_;
        modules.push_back({
            {"code", row.code},
            {"library", m.library},
            {"installed", TextOrNull(m.installed.text)},
            {"installedError", TextOrNull(m.installed.error)},
            {"after", m.after ? TextOrNull(m.after->text) : json(nullptr)},
            {"afterError", m.after ? TextOrNull(m.after->error) : json(nullptr)},
            {"delivered", m.delivered},
            {"ticked", m.ticked},
            {"outcome", m.outcome},
            {"reason", TextOrNull(reason)},
        });
    }
    json repairs = json::array();
    for (const auto& [name, outcome] : repairs_)
        repairs.push_back({{"name", name}, {"outcome", RepairOutcomeName(outcome)}});

    json leftovers = json::array();
    for (const Leftover& leftover : leftovers_)
        leftovers.push_back({{"path", leftover.path}, {"fate", LeftoverFateName(leftover.fate)}, {"reason", leftover.why}});

    const json report = {
        {"schemaVersion", 1},
        {"updater",
         {{"version", facts_.version}, {"architecture", facts_.architecture}, {"development", facts_.development}}},
        {"machine", facts_.machine},
        {"mode", ModeName(facts_.mode)},
        {"installDir", installDir_ ? json(*installDir_) : json(nullptr)},
        {"startedUtc", facts_.startedUtc},
        {"endedUtc", endedUtc},
        {"exitCode", static_cast<int>(code)},
        {"exitMeaning", ExitCodeMeaning(code, facts_.mode)},
        {"modules", modules},
        {"repairs", repairs},
        {"installerStarted", installerStarted_},
        {"restartRequired", restartScheduled_},
        {"log", TextOrNull(facts_.logPath)},
        {"leftovers", leftovers},
    };
    // Texts from outside (paths, a library's answer) may hold any bytes:
    // what is not UTF-8 becomes U+FFFD rather than a document nobody parses.
    return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace kav::app
