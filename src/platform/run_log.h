// The run log: what the scan and the update run find and do, reported as it
// happens, so that an unattended run (or a run on a user's machine) can be
// followed afterwards. Every report does nothing by default: the window on
// its own keeps no log, and the logic reports without knowing who listens.
#pragma once

#include <cstdint>
#include <string>

namespace kav::platform {

// What the probe of one module library came to.
enum class LibraryState {
    NotProbed,    // its generation's runtime set is incomplete: the library was not touched
    Absent,       // no file of that name
    NotLoadable,  // a file that does not load as a library
    Answered,     // it answered a version text (its own module's or another's)
    QueryFailed,  // it hung, faulted or ended its host while it was asked
};

// One updatable module as a scan pass judged it.
struct ModuleFinding {
    std::string code;
    std::string installed6;  // the version-6 indicator's text when it is enabled, else ""
    std::string installed5;  // the version-5 indicator's text when it is enabled, else ""
    std::string delivered;   // the caption this update delivers
    bool shown = false;      // found in a generation the update may replace
    bool ticked = false;
    LibraryState library6 = LibraryState::Absent;
    std::string answer6;     // the version-6 indicator's text when its library answered, else ""
};

enum class RepairOutcome { Done, NotChosen, KeyUnavailable };

// What became of a file that a run of ours left behind (a replacement that
// an interrupted run did not finish, content staged for a restart that no
// longer uses it, a report's unfinished file), or of one named like it.
enum class LeftoverFate {
    Removed,           // removed now
    RemovedAtRestart,  // another program holds it: its deletion is scheduled for the next restart of Windows
    Found,             // /check: an update run would remove it; nothing was changed
    Kept,              // left as it is: named like ours but not ours to remove, or it could not be
};

struct Leftover {
    std::string path;
    LeftoverFate fate = LeftoverFate::Kept;
    // Removed, RemovedAtRestart, Found: what it is ("left by an interrupted
    // run"); Kept: why it stays ("it is a link").
    std::string why;
};

class RunLog {
public:
    virtual ~RunLog() = default;

    virtual void UpdaterDirectory(const std::string& /*dir*/) {}
    virtual void ScanStarted(const std::string& /*installDir*/) {}
    // `verdict` is the text the generation's group box shows as its hint.
    virtual void RuntimeSetChecked(int /*generation*/, bool /*complete*/, const std::string& /*verdict*/) {}
    virtual void CoresFound(bool /*version5Core*/, bool /*version4Core*/) {}
    virtual void ModuleJudged(const ModuleFinding& /*finding*/) {}
    // A module library whose probe failed, and what it did.
    virtual void ProbeFailed(const std::string& /*library*/, const std::string& /*what*/) {}
    // The "_Destroy" call of a library left loaded by a failed probe, failed.
    virtual void DestroyFailed(const std::string& /*library*/, const std::string& /*what*/) {}

    // A module library's bytes: the installed file's SHA-256 (lower-case hex;
    // empty when it cannot be read) and size, and the SHA-256 of the library
    // that its payload delivers (empty when not known).
    virtual void ModuleBytesRead(const std::string& /*code*/, const std::string& /*sha256*/, std::uint64_t /*size*/,
                                 const std::string& /*deliveredSha256*/) {}
    // /verify found a module library at its delivered version whose bytes are
    // not the delivered library's; `ticked` when the update is to replace it.
    virtual void ModuleNotAsDelivered(const std::string& /*code*/, const std::string& /*library*/,
                                      const std::string& /*sha256*/, bool /*ticked*/) {}
    virtual void UpdateStarted() {}
    // A switch at the next restart that an earlier run scheduled for
    // `target`, taken back because this run decided otherwise.
    virtual void RestartReplacementWithdrawn(const std::string& /*target*/) {}
    // After the update's rescan: a module that was ticked before it, does not
    // wait for the restart, and still does not answer its delivered version.
    // `answersNow` says what its library answers, or why it answers nothing.
    virtual void ModuleBehind(const std::string& /*code*/, const std::string& /*library*/,
                              const std::string& /*answersNow*/, const std::string& /*delivered*/) {}
    virtual void RepairApplied(const std::string& /*repair*/, RepairOutcome /*outcome*/) {}
    virtual void UnpackStarted(const std::string& /*payload*/, const std::string& /*target*/) {}
    // A file that a run of ours left behind, or one named like it, and what
    // became of it (the sweep of every update run, and of /check, which only
    // finds them).
    virtual void LeftoverSettled(const Leftover& /*leftover*/) {}
    // `destination` is empty when the package failed; the reason is the
    // message shown just before.
    virtual void UnpackEnded(const std::string& /*payload*/, const std::string& /*destination*/, bool /*unpacked*/) {}
    // A payload for a module that a running program holds, unpacked and
    // checked beside it; whether it replaces the module at the next restart
    // of Windows is settled after the last package.
    virtual void UnpackStaged(const std::string& /*payload*/, const std::string& /*destination*/) {}
    // That settlement: scheduled, or not (declined, or the scheduling
    // failed; a failure's reason is the message shown just before).
    virtual void RestartReplacementSettled(const std::string& /*payload*/, const std::string& /*destination*/,
                                           bool /*scheduled*/) {}
    // The installer, started as process `processId`; `arguments` are what
    // follows its name on its command line (the quoted installation
    // directory, and the switches given for it).
    virtual void InstallerStarted(const std::string& /*program*/, const std::string& /*arguments*/,
                                  unsigned long /*processId*/) {}
    // The installer could not be started: `why` is the system's reason,
    // with its error code. Nothing completes the update.
    virtual void InstallerFailedToStart(const std::string& /*program*/, const std::string& /*why*/) {}
    // A run that waits for the installer: it ended with `exitCode`, or it
    // still ran when `seconds` had passed and was left running.
    virtual void InstallerEnded(const std::string& /*program*/, std::uint32_t /*exitCode*/) {}
    virtual void InstallerStillRunning(const std::string& /*program*/, unsigned long /*processId*/,
                                       unsigned /*seconds*/) {}
    virtual void InstallerMissing(const std::string& /*program*/) {}
    virtual void InstallerSkipped() {}
    // A build with the publisher's keys refused what it would have installed
    // or started: `why` names the file and the reason.
    virtual void NotFromPublisher(const std::string& /*why*/) {}
    // A build with the publisher's keys could not hold the installer
    // because another program has it open; nothing was changed. `message`
    // says so and what to do.
    virtual void InstallerInUse(const std::string& /*message*/) {}
    virtual void UpdateEnded() {}

    // What the user is shown: message boxes and the application's error box.
    virtual void MessageShown(const std::string& /*text*/, const std::string& /*title*/) {}
    virtual void ErrorShown(const std::string& /*message*/) {}
};

// The log of a run without one.
inline RunLog& NoRunLog() {
    static RunLog none;
    return none;
}

// Reports one package's unpack: started now, and failed unless Unpacked()
// is called before it goes, so that every early return and every error
// counts as a failure without being listed.
class UnpackReport {
public:
    UnpackReport(RunLog& log, std::string payload, const std::string& target) : log_(log), payload_(std::move(payload)) {
        log_.UnpackStarted(payload_, target);
    }
    UnpackReport(const UnpackReport&) = delete;
    UnpackReport& operator=(const UnpackReport&) = delete;
    ~UnpackReport() {
        if (ended_) return;
        try {
            log_.UnpackEnded(payload_, "", false);
        } catch (...) {
            // A log must never turn an unpack into a crash.
        }
    }
    void Unpacked(const std::string& destination) {
        ended_ = true;
        log_.UnpackEnded(payload_, destination, true);
    }
    void Staged(const std::string& destination) {
        ended_ = true;
        log_.UnpackStaged(payload_, destination);
    }

private:
    RunLog& log_;
    std::string payload_;
    bool ended_ = false;
};

// Where the lines of a text log go: a file, stamped with the time of each
// line. WriteLine() returns false when the line could not be written.
class LogLines {
public:
    virtual ~LogLines() = default;
    virtual bool WriteLine(const std::string& text) = 0;
    // The log's path, for saying which log could not be written.
    virtual std::string Where() const = 0;
};

}  // namespace kav::platform
