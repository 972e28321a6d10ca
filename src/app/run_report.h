// The report of a run for programs to read (/report=FILE): one JSON
// document, made from the same events as the text log, so that a deployment
// tool collecting a fleet's outcomes reads fields instead of sentences. Its
// field names are an interface that administrators script against; the
// schema in docs/report.schema.json says them, and they stay.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/exit_codes.h"
#include "platform/run_log.h"

namespace kav::app {

// What the report says of the run itself, known when it starts.
struct ReportFacts {
    std::string version;       // "1.0.0"
    std::string architecture;  // "x86" or "x64", as Windows names them
    bool development = false;
    std::string machine;
    RunMode mode = RunMode::Silent;
    std::string startedUtc;  // "2026-12-17T20:36:23Z"
    std::string logPath;     // empty: no log
};

class RunReport : public platform::RunLog {
public:
    explicit RunReport(ReportFacts facts);

    // The document, with what only the run's end knows.
    std::string Json(ExitCode code, const std::string& endedUtc) const;

    RunMode Mode() const { return facts_.mode; }
    bool UpdateRan() const { return phase_ != Phase::BeforeUpdate; }
    // The update run reached its end (an error can stop it half-way).
    bool UpdateFinished() const { return phase_ == Phase::Updated; }
    bool RestartRequired() const { return restartScheduled_; }
    // The folder of the last scan before an update; empty before any scan.
    std::string InstallDir() const { return installDir_.value_or(""); }

    void ScanStarted(const std::string& installDir) override;
    void ModuleJudged(const platform::ModuleFinding& finding) override;
    void ProbeFailed(const std::string& library, const std::string& what) override;
    void UpdateStarted() override;
    void ModuleBehind(const std::string& code, const std::string& library, const std::string& answersNow,
                      const std::string& delivered) override;
    void RepairApplied(const std::string& repair, platform::RepairOutcome outcome) override;
    void UnpackStarted(const std::string& payload, const std::string& target) override;
    void UnpackEnded(const std::string& payload, const std::string& destination, bool unpacked) override;
    void LeftoverSettled(const platform::Leftover& leftover) override;
    void UnpackStaged(const std::string& payload, const std::string& destination) override;
    void RestartReplacementSettled(const std::string& payload, const std::string& destination,
                                   bool scheduled) override;
    void InstallerStarted(const std::string& program, const std::string& argument) override;
    void UpdateEnded() override;
    void NotFromPublisher(const std::string& why) override;
    void InstallerInUse(const std::string& message) override;
    void MessageShown(const std::string& text, const std::string& title) override;
    void ErrorShown(const std::string& message) override;

private:
    // A library's version text, or why there is none.
    struct Answer {
        std::optional<std::string> text;
        std::string error;
    };
    struct Module {
        std::string library;
        Answer installed;
        std::optional<Answer> after;  // none without a rescan
        std::string delivered;
        bool ticked = false;
        std::string outcome;
        std::string reason;
    };

    Answer AnswerOf(const platform::ModuleFinding& finding) const;
    Module* ModuleOfPayload(const std::string& payload);

    ReportFacts facts_;
    std::optional<std::string> installDir_;
    std::map<std::string, Module> modules_;      // by module code
    std::map<std::string, std::string> probeFailures_;  // library path -> what it did
    std::vector<std::pair<std::string, platform::RepairOutcome>> repairs_;
    // Scans before the update draw the picture; the update's rescan adds
    // "after"; once it has ended, later scans (the window's, of another
    // folder) change the report no more.
    enum class Phase { BeforeUpdate, Updating, Updated };
    Phase phase_ = Phase::BeforeUpdate;
    bool unpacked_ = false;      // a package of this update has been started
    bool unpacking_ = false;
    std::string unpackFailure_;  // the last box shown during the current unpack
    std::map<std::string, std::string> boxesByTitle_;  // the last text shown under each title
    std::string stoppedBecause_;
    bool installerStarted_ = false;
    bool restartScheduled_ = false;
    std::vector<platform::Leftover> leftovers_;  // what runs of ours left behind, and what became of it
};

}  // namespace kav::app
