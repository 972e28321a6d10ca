// The run log as text: one line per event, handed to a file as the run goes,
// so that a run cut short still leaves its log up to that point. It also
// keeps what the silent run's exit code needs: the packages that failed.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/run_log.h"

namespace kav::app {

// `text` with every control character (line breaks, escape, the C1 range)
// written as its code in angle brackets ("<1B>"), so that nothing copied
// from outside (a path, a switch's value, a library's text) can end a log
// line, forge the next one or reach a terminal as a control sequence.
std::string Printable(const std::string& text);

class TextRunLog : public platform::RunLog {
public:
    // `lines` may be null: a silent run without a log still needs its
    // outcome. `reportFailure` is told once, in a sentence naming the log,
    // when a line cannot be written; the log then stays silent, so that it
    // ends where it broke instead of going on with holes.
    TextRunLog(platform::LogLines* lines, std::function<void(const std::string&)> reportFailure);

    // A line of the front end's own.
    void Note(const std::string& text);
    // A line that the run's user must see even without reading the log:
    // also said where a failure of the log itself is said (a box in the
    // window, standard error in a silent run).
    void NoteAndTell(const std::string& text);
    // Whether this build checks the publisher's signature, and with how many keys.
    void SignatureChecks(std::size_t publisherKeys);

    int PackagesFailed() const { return packagesFailed_; }
    // Modules ticked before the update that its rescan still finds behind.
    int ModulesBehind() const { return modulesBehind_; }
    // Modules whose replacement waits for the next restart of Windows.
    int RestartReplacementsScheduled() const { return restartReplacements_; }
    // Every library whose probe failed so far, by full path, in order.
    const std::vector<std::string>& ProbesFailed() const { return probesFailed_; }
    bool InstallerWasMissing() const { return installerMissing_; }
    bool RefusedAsNotFromPublisher() const { return notFromPublisher_; }
    bool StoppedByInstallerInUse() const { return installerInUse_; }

    void UpdaterDirectory(const std::string& dir) override;
    void ScanStarted(const std::string& installDir) override;
    void RuntimeSetChecked(int generation, bool complete, const std::string& verdict) override;
    void CoresFound(bool version5Core, bool version4Core) override;
    void ModuleJudged(const platform::ModuleFinding& finding) override;
    void ProbeFailed(const std::string& library, const std::string& what) override;
    void DestroyFailed(const std::string& library, const std::string& what) override;
    void UpdateStarted() override;
    void RestartReplacementWithdrawn(const std::string& target) override;
    void ModuleBehind(const std::string& code, const std::string& library, const std::string& answersNow,
                      const std::string& delivered) override;
    void RepairApplied(const std::string& repair, platform::RepairOutcome outcome) override;
    void UnpackStarted(const std::string& payload, const std::string& target) override;
    void LeftoverSettled(const platform::Leftover& leftover) override;
    void UnpackEnded(const std::string& payload, const std::string& destination, bool unpacked) override;
    void UnpackStaged(const std::string& payload, const std::string& destination) override;
    void RestartReplacementSettled(const std::string& payload, const std::string& destination,
                                   bool scheduled) override;
    void InstallerStarted(const std::string& program, const std::string& argument) override;
    void InstallerMissing(const std::string& program) override;
    void InstallerSkipped() override;
    void NotFromPublisher(const std::string& why) override;
    void InstallerInUse(const std::string& message) override;
    void UpdateEnded() override;
    void MessageShown(const std::string& text, const std::string& title) override;
    void ErrorShown(const std::string& message) override;

private:
    void Line(const std::string& text);

    platform::LogLines* lines_;
    std::function<void(const std::string&)> reportFailure_;
    bool broken_ = false;
    bool unpacking_ = false;
    std::string unpackFailure_;  // the last message shown during the current unpack
    int packagesFailed_ = 0;
    int modulesBehind_ = 0;
    int restartReplacements_ = 0;
    std::vector<std::string> probesFailed_;
    bool installerMissing_ = false;
    bool notFromPublisher_ = false;
    bool installerInUse_ = false;
};

}  // namespace kav::app
