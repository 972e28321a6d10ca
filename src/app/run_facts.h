// What a run found and did, as the scan and the update report it: every
// module's answers before and after, what its package came to, the repairs,
// the set's verdict and the installer's fate. Gathered as the run goes (it
// hears every event the text log hears, in the same order); what the run
// came to is decided from it once, at the end (run_outcome.h).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/run_log.h"

namespace kav::app {

class RunFacts : public platform::RunLog {
public:
    // A library's version text, or why there is none.
    struct Answer {
        std::optional<std::string> text;
        std::string error;
    };
    // What the update did with a module's package.
    // NotScheduled: in use, and its replacement at the restart could not be scheduled.
    enum class Package { NotReached, Replaced, Failed, Staged, Scheduled, NotScheduled };
    struct Module {
        std::string library;
        Answer installed;
        std::optional<Answer> after;  // none without a rescan
        std::string delivered;
        bool shown = false;           // found in a generation the update may replace
        bool ticked = false;
        platform::LibraryState library6 = platform::LibraryState::Absent;
        Package package = Package::NotReached;
        bool behindAfterRescan = false;
        std::string reason;  // why the package failed, or what the rescan found
        // Its bytes, when read: the installed file's SHA-256 (empty: not
        // readable) and size, and the delivered library's (empty: unknown).
        bool bytesRead = false;
        bool modified = false;  // /verify: at its delivered version, but not the delivered library
        std::string sha256;
        std::uint64_t size = 0;
        std::string deliveredSha256;
    };
    enum class Installer {
        NotReached,
        NotAskedFor,
        Started,          // and not waited for
        Succeeded,        // ended with 0
        AskedForRestart,  // ended with 3010 or 1641
        Failed,           // ended with another code
        StillRunning,     // at the end of the wait
        FailedToStart,
        Missing,
        Refused,
    };

    // The folder of the last scan before an update; empty before any scan.
    std::string InstallDir() const { return installDir_.value_or(""); }
    bool UpdateRan() const { return phase_ != Phase::BeforeUpdate; }
    // The update run reached its end (an error can stop it half-way).
    bool UpdateFinished() const { return phase_ == Phase::Updated; }
    // The module of `code`, when a scan judged it.
    const Module* ModuleOf(const std::string& code) const;
    const std::vector<std::pair<std::string, platform::RepairOutcome>>& Repairs() const { return repairs_; }
    // Libraries whose probe failed in the scan that drew the picture, by full path, in order.
    const std::vector<std::string>& ProbesFailed() const { return probesFailedInOrder_; }
    // Why the update stopped before reaching every module; empty when it did not.
    const std::string& StoppedBecause() const { return stoppedBecause_; }
    bool RefusedAsNotFromPublisher() const { return notFromPublisher_; }
    bool StoppedByInstallerInUse() const { return installerInUse_; }
    Installer InstallerFate() const { return installer_; }
    // The code it ended with, when it was waited for and ended.
    std::optional<std::uint32_t> InstallerExitCode() const { return installerExitCode_; }
    // Why the hand-over did not complete the update; empty when it did or never came.
    const std::string& InstallerProblem() const { return installerProblem_; }
    // Why the installer's set-up data was not unpacked; empty when it was or was never tried.
    const std::string& SetupDataFailure() const { return setupDataFailure_; }
    // What runs of ours left behind, and what became of it.
    const std::vector<platform::Leftover>& Leftovers() const { return leftovers_; }

    void ScanStarted(const std::string& installDir) override;
    void ModuleJudged(const platform::ModuleFinding& finding) override;
    void ProbeFailed(const std::string& library, const std::string& what) override;
    void ModuleNotAsDelivered(const std::string& code, const std::string& library, const std::string& sha256,
                              bool ticked) override;
    void ModuleBytesRead(const std::string& code, const std::string& sha256, std::uint64_t size,
                         const std::string& deliveredSha256) override;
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
    void InstallerStarted(const std::string& program, const std::string& arguments, unsigned long processId) override;
    void InstallerFailedToStart(const std::string& program, const std::string& why) override;
    void InstallerEnded(const std::string& program, std::uint32_t exitCode) override;
    void InstallerStillRunning(const std::string& program, unsigned long processId, unsigned seconds) override;
    void InstallerMissing(const std::string& program) override;
    void InstallerSkipped() override;
    void UpdateEnded() override;
    void NotFromPublisher(const std::string& why) override;
    void InstallerInUse(const std::string& message) override;
    void MessageShown(const std::string& text, const std::string& title) override;
    void ErrorShown(const std::string& message) override;

private:
    Answer AnswerOf(const platform::ModuleFinding& finding) const;
    Module* ModuleOfPayload(const std::string& payload);

    std::optional<std::string> installDir_;
    std::map<std::string, Module> modules_;             // by module code
    std::map<std::string, std::string> probeFailures_;  // library path -> what it did
    std::vector<std::string> probesFailedInOrder_;
    std::vector<std::pair<std::string, platform::RepairOutcome>> repairs_;
    // Scans before the update draw the picture; the update's rescan adds
    // "after"; once it has ended, later scans (the window's, of another
    // folder) change the facts no more.
    enum class Phase { BeforeUpdate, Updating, Updated };
    Phase phase_ = Phase::BeforeUpdate;
    bool unpacked_ = false;  // a package of this update has been started
    bool unpacking_ = false;
    std::string unpackFailure_;                         // the last box shown during the current unpack
    std::map<std::string, std::string> boxesByTitle_;  // the last text shown under each title
    std::string stoppedBecause_;
    bool notFromPublisher_ = false;
    bool installerInUse_ = false;
    Installer installer_ = Installer::NotReached;
    std::optional<std::uint32_t> installerExitCode_;
    std::string installerProblem_;
    std::string setupDataFailure_;
    std::vector<platform::Leftover> leftovers_;
};

}  // namespace kav::app
