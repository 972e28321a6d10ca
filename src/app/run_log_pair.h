// Two listeners of one run: the text log and the report hear every event
// in the same order, so that neither can tell the run differently.
#pragma once

#include <string>

#include "platform/run_log.h"

namespace kav::app {

// Passes each event of a run on to two other listeners, so that the code reporting the events
// needs to know only one RunLog. Each override calls first_ and then second_ with the same
// arguments before it returns; nothing is queued, filtered or judged here, and no state is kept
// besides the two references. A pair is itself a RunLog, so it can stand as one side of another
// pair when a third listener is wanted.
class RunLogPair : public platform::RunLog {
public:
    // Neither listener is owned: both must outlive the pair. The same object given for both would
    // hear each event twice.
    RunLogPair(platform::RunLog& first, platform::RunLog& second) : first_(first), second_(second) {}

    // Nothing is caught in these forwarders. If the first listener throws, the second does not
    // hear that event, and the exception goes on to whoever reported it.
    void UpdaterDirectory(const std::string& dir) override {
        first_.UpdaterDirectory(dir);
        second_.UpdaterDirectory(dir);
    }
    void ScanStarted(const std::string& installDir) override {
        first_.ScanStarted(installDir);
        second_.ScanStarted(installDir);
    }
    void RuntimeSetChecked(int generation, bool complete, const std::string& verdict) override {
        first_.RuntimeSetChecked(generation, complete, verdict);
        second_.RuntimeSetChecked(generation, complete, verdict);
    }
    // `override` makes the compiler reject a signature that no longer matches RunLog's. An event
    // added to RunLog needs its forwarder here as well: where the base has a default body, the
    // class would compile without one and neither listener would hear the event.
    void CoresFound(bool version5Core, bool version4Core) override {
        first_.CoresFound(version5Core, version4Core);
        second_.CoresFound(version5Core, version4Core);
    }
    // Both listeners are lent the same finding by const reference, so the second sees what the
    // first saw.
    void ModuleJudged(const platform::ModuleFinding& finding) override {
        first_.ModuleJudged(finding);
        second_.ModuleJudged(finding);
    }
    void ModuleBytesRead(const std::string& code, const std::string& sha256, std::uint64_t size,
                         const std::string& deliveredSha256) override {
        first_.ModuleBytesRead(code, sha256, size, deliveredSha256);
        second_.ModuleBytesRead(code, sha256, size, deliveredSha256);
    }
    void ModuleNotAsDelivered(const std::string& code, const std::string& library, const std::string& sha256,
                              bool ticked) override {
        first_.ModuleNotAsDelivered(code, library, sha256, ticked);
        second_.ModuleNotAsDelivered(code, library, sha256, ticked);
    }
    void ProbeFailed(const std::string& library, const std::string& what) override {
        first_.ProbeFailed(library, what);
        second_.ProbeFailed(library, what);
    }
    void DestroyFailed(const std::string& library, const std::string& what) override {
        first_.DestroyFailed(library, what);
        second_.DestroyFailed(library, what);
    }
    // RunFacts tells scans before the update from the rescan by its phase, so this event must keep
    // its place between the scans' events.
    void UpdateStarted() override { first_.UpdateStarted(); second_.UpdateStarted(); }
    void RestartReplacementWithdrawn(const std::string& target) override {
        first_.RestartReplacementWithdrawn(target);
        second_.RestartReplacementWithdrawn(target);
    }
    void ModuleBehind(const std::string& code, const std::string& library, const std::string& answersNow,
                      const std::string& delivered) override {
        first_.ModuleBehind(code, library, answersNow, delivered);
        second_.ModuleBehind(code, library, answersNow, delivered);
    }
    void RepairApplied(const std::string& repair, platform::RepairOutcome outcome) override {
        first_.RepairApplied(repair, outcome);
        second_.RepairApplied(repair, outcome);
    }
    // A message box shown between this event and UnpackEnded counts for RunFacts as the reason of
    // that unpack. Forwarding at once keeps start, message and end in their order for both
    // listeners.
    void UnpackStarted(const std::string& payload, const std::string& target) override {
        first_.UnpackStarted(payload, target);
        second_.UnpackStarted(payload, target);
    }
    void LeftoverSettled(const platform::Leftover& leftover) override {
        first_.LeftoverSettled(leftover);
        second_.LeftoverSettled(leftover);
    }
    void UnpackEnded(const std::string& payload, const std::string& destination, bool unpacked) override {
        first_.UnpackEnded(payload, destination, unpacked);
        second_.UnpackEnded(payload, destination, unpacked);
    }
    void UnpackStaged(const std::string& payload, const std::string& destination) override {
        first_.UnpackStaged(payload, destination);
        second_.UnpackStaged(payload, destination);
    }
    void RestartReplacementSettled(const std::string& payload, const std::string& destination,
                                   bool scheduled) override {
        first_.RestartReplacementSettled(payload, destination, scheduled);
        second_.RestartReplacementSettled(payload, destination, scheduled);
    }
    void InstallerStarted(const std::string& program, const std::string& arguments, unsigned long processId) override {
        first_.InstallerStarted(program, arguments, processId);
        second_.InstallerStarted(program, arguments, processId);
    }
    void InstallerFailedToStart(const std::string& program, const std::string& why) override {
        first_.InstallerFailedToStart(program, why);
        second_.InstallerFailedToStart(program, why);
    }
    // The code goes on as it came. Telling 0 from 3010 or 1641 is left to the listener, as
    // RunFacts does with its Installer values.
    void InstallerEnded(const std::string& program, std::uint32_t exitCode) override {
        first_.InstallerEnded(program, exitCode);
        second_.InstallerEnded(program, exitCode);
    }
    void InstallerStillRunning(const std::string& program, unsigned long processId, unsigned seconds) override {
        first_.InstallerStillRunning(program, processId, seconds);
        second_.InstallerStillRunning(program, processId, seconds);
    }
    void InstallerMissing(const std::string& program) override {
        first_.InstallerMissing(program);
        second_.InstallerMissing(program);
    }
    void InstallerSkipped() override { first_.InstallerSkipped(); second_.InstallerSkipped(); }
    void NotFromPublisher(const std::string& why) override {
        first_.NotFromPublisher(why);
        second_.NotFromPublisher(why);
    }
    void InstallerInUse(const std::string& message) override {
        first_.InstallerInUse(message);
        second_.InstallerInUse(message);
    }
    // An update that started but whose end RunFacts never recorded is read by StopOfTheUpdate as
    // StoppedByError, so losing this event would turn a finished update into a failed one.
    void UpdateEnded() override { first_.UpdateEnded(); second_.UpdateEnded(); }
    void MessageShown(const std::string& text, const std::string& title) override {
        first_.MessageShown(text, title);
        second_.MessageShown(text, title);
    }
    void ErrorShown(const std::string& message) override { first_.ErrorShown(message); second_.ErrorShown(message); }

private:
    // References cannot be reseated, so a pair keeps its two listeners for life and cannot be
    // assigned to.
    platform::RunLog& first_;
    platform::RunLog& second_;
};

}  // namespace kav::app
