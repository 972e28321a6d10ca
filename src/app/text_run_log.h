// The run log as text: one line per event, handed to a file as the run goes,
// so that a run cut short still leaves its log up to that point. It tells;
// what the run came to is decided from the run's facts (run_outcome.h).
#pragma once

#include <cstddef>
#include <cstdint>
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

    void UpdaterDirectory(const std::string& dir) override;
    void ScanStarted(const std::string& installDir) override;
    void RuntimeSetChecked(int generation, bool complete, const std::string& verdict) override;
    void CoresFound(bool version5Core, bool version4Core) override;
    void ModuleJudged(const platform::ModuleFinding& finding) override;
    void ProbeFailed(const std::string& library, const std::string& what) override;
    void ModuleNotAsDelivered(const std::string& code, const std::string& library, const std::string& sha256,
                              bool ticked) override;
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
    void InstallerStarted(const std::string& program, const std::string& arguments, unsigned long processId) override;
    void InstallerFailedToStart(const std::string& program, const std::string& why) override;
    void InstallerEnded(const std::string& program, std::uint32_t exitCode) override;
    void InstallerStillRunning(const std::string& program, unsigned long processId, unsigned seconds) override;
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
};

}  // namespace kav::app
