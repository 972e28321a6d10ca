/*
 * Turns the events of a run into lines of text. The event methods compose a sentence and pass it
 * to Line, which makes it printable and hands it to the LogLines behind it; Line is the one place
 * that writes. Two pieces of state live across calls: broken_ silences the log after its first
 * failed write, and unpacking_ with unpackFailure_ carries a message shown during an unpack to the
 * line that reports the failure. That pairing needs UnpackStarted before the messages and
 * UnpackEnded or UnpackStaged after them.
 */
#include "app/text_run_log.h"

#include "app/command_line.h"
#include "platform/errors.h"
#include "update/update_sequence.h"

namespace kav::app {

using platform::ErrorBoxText;
using platform::LogLines;
using platform::Leftover;
using platform::LeftoverFate;
using platform::LibraryState;
using platform::ModuleFinding;
using platform::RepairOutcome;
using update::InstallerExitCodeText;
using update::InstallerVerdict;
using update::VerdictOfInstallerExit;

// Works byte by byte and expects UTF-8: "a\nb" comes out as "a<0A>b", and text without control
// characters comes out unchanged.
std::string Printable(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string printable;
    printable.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed: without the cast, bytes from 0x80 up could turn negative, fail
        // the range test below and index kHex out of range.
        const auto byte = static_cast<unsigned char>(text[i]);
        // C1 controls in UTF-8 (U+0080 to U+009F): the escape sequences of
        // terminals that take eight-bit controls.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80;
        // Bytes from 0x80 up pass, which keeps multi-byte letters whole: C3 A9 is copied as it is,
        // while C2 9B is caught by c1.
        if (byte >= 0x20 && byte != 0x7F && !c1) {
            printable += text[i];
            continue;
        }
        // A C1 control takes two bytes, and the second equals its code: C2 9B gives "<9B>". The
        // ++i also consumes that second byte, which the next round would otherwise copy raw.
        const auto code = c1 ? static_cast<unsigned char>(text[++i]) : byte;
        printable += '<';
        // High half first: 0x1B gives 1, then 11, so "1B".
        printable += kHex[code >> 4];
        printable += kHex[code & 0x0F];
        printable += '>';
    }
    return printable;
}

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A message box's own line breaks become blanks: one event, one line.
std::string Unwrapped(std::string text) {
    // Changes the by-value copy, not the caller's text. "\r\n" becomes two blanks; left alone,
    // Printable would show it as "<0D><0A>".
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

// A version-6 library that is there but is not the module says so before
// what other generations have: "not installed" only where nothing is.
std::string Installed(const ModuleFinding& m) {
    // An installed version 6 settles the answer, so library6 and the version-5 and version-4
    // findings count only when it is empty.
    if (!m.installed6.empty()) return "installed " + Quoted(m.installed6);
    switch (m.library6) {
    case LibraryState::QueryFailed: return "query failed";
    case LibraryState::NotLoadable: return "a library that cannot be loaded";
    case LibraryState::Answered: return "a library that answers " + Quoted(m.answer6) + ", not this module";
    default: break;
    }
    // Reached when the version-6 state has nothing to say for itself; the newer generation goes
    // first, so version 4 is named only without a version 5.
    if (!m.installed5.empty()) return "installed in version 5 " + Quoted(m.installed5);
    if (m.shown) return "found through the version-4 core";
    return "not installed";
}

}  // namespace

// Keeps the pointer without owning it, so `lines` must outlive this object. An empty reportFailure
// is allowed: it is tested before each call.
TextRunLog::TextRunLog(LogLines* lines, std::function<void(const std::string&)> reportFailure)
    : lines_(lines), reportFailure_(std::move(reportFailure)) {}

void TextRunLog::Line(const std::string& text) {
    // Without a LogLines the text is dropped quietly and no failure is reported; that is a run
    // without a log, not a broken one.
    if (!lines_ || broken_) return;
    if (lines_->WriteLine(Printable(text))) return;
    // Set before the report goes out, so that a callback that logs something itself returns at the
    // first test instead of failing and reporting again.
    broken_ = true;
    if (reportFailure_) reportFailure_("The log " + Quoted(lines_->Where()) + " cannot be written; the run goes on without it.");
}

void TextRunLog::Note(const std::string& text) { Line(text); }

void TextRunLog::NoteAndTell(const std::string& text) {
    Line(text);
    // Told even when Line dropped the text. If this very line breaks the log, the user hears of
    // the log first and then of the text.
    if (reportFailure_) reportFailure_(text);
}

void TextRunLog::SignatureChecks(std::size_t publisherKeys) {
    if (publisherKeys == 0) return Line(kChecksNoSignature);
    // One key reads "signed by the publisher's key", three read "signed by one of the publisher's
    // 3 keys".
    Line("payloads and the installer must be named in SHA256SUMS signed by " +
         std::string(publisherKeys == 1 ? "the publisher's key" : "one of the publisher's " +
                                                                      std::to_string(publisherKeys) + " keys"));
}

void TextRunLog::UpdaterDirectory(const std::string& dir) { Line("updater directory: " + dir); }

void TextRunLog::ScanStarted(const std::string& installDir) { Line("scan of " + installDir); }

void TextRunLog::RuntimeSetChecked(int generation, bool complete, const std::string& verdict) {
    Line("version-" + std::to_string(generation) + " runtime set " + (complete ? "complete" : "incomplete") + ": " +
         verdict);
}

void TextRunLog::CoresFound(bool version5Core, bool version4Core) {
    // The std::string at the front makes + join text; two bare literals cannot be added.
    Line(std::string("version-5 core with its runtime set: ") + (version5Core ? "found" : "not found") +
         "; version-4 core with the version-5 runtime set: " + (version4Core ? "found" : "not found"));
}

void TextRunLog::ModuleJudged(const ModuleFinding& m) {
    Line(m.code + ": " + Installed(m) + ", delivered " + Quoted(m.delivered) + ", " + (m.ticked ? "ticked" : "not ticked"));
}

void TextRunLog::ProbeFailed(const std::string& library, const std::string& what) {
    Line("probe of " + library + " failed: " + what);
}

void TextRunLog::ModuleNotAsDelivered(const std::string& code, const std::string& library, const std::string& sha256,
                                      bool ticked) {
    Line(code + ": " + library + " answers the delivered version but is not the delivered library (SHA-256 " + sha256 +
         ")" + (ticked ? ", ticked" : ""));
}

void TextRunLog::DestroyFailed(const std::string& library, const std::string& what) {
    Line("_Destroy of " + library + " failed: " + what);
}

void TextRunLog::UpdateStarted() { Line("update run started"); }

void TextRunLog::RestartReplacementWithdrawn(const std::string& target) {
    Line("withdrawn: the replacement of " + target + " that an earlier run scheduled for the next restart of Windows");
}

void TextRunLog::ModuleBehind(const std::string& code, const std::string& library, const std::string& answersNow,
                              const std::string& delivered) {
    Line(code + ": not at the delivered version after the update: " + library + " " + answersNow + ", delivered " +
         Quoted(delivered));
}

void TextRunLog::RepairApplied(const std::string& repair, RepairOutcome outcome) {
    // There is no default: an outcome without a case here would leave no line in the log, so a new
    // one needs its own.
    switch (outcome) {
    case RepairOutcome::Done: return Line("repair " + Quoted(repair) + ": done");
    case RepairOutcome::NotChosen: return Line("repair " + Quoted(repair) + ": skipped, not chosen");
    case RepairOutcome::KeyUnavailable:
        return Line("repair " + Quoted(repair) + ": skipped, its registry key cannot be opened or created");
    }
}

void TextRunLog::UnpackStarted(const std::string& payload, const std::string& target) {
    // From here on MessageShown keeps what it is told. Clearing the old text stops the failure of
    // one payload from being blamed on the next.
    unpacking_ = true;
    unpackFailure_.clear();
    Line("unpacking " + payload + " to " + target);
}

void TextRunLog::LeftoverSettled(const Leftover& leftover) {
    const std::string& path = leftover.path;
    switch (leftover.fate) {
    case LeftoverFate::Removed: return Line("removed " + path + ", " + leftover.why);
    case LeftoverFate::RemovedAtRestart:
        return Line("in use by another program: " + path + ", " + leftover.why +
                    ", is removed at the next restart of Windows");
    case LeftoverFate::Found: return Line("found " + path + ", " + leftover.why + ": an update run removes it");
    // Kept leaves the switch for the line below, where `why` gives the reason for keeping the file
    // and not, as above, the reason for removing it.
    case LeftoverFate::Kept: break;
    }
    Line("left as it is: " + path + " is named like a file this program leaves behind, but " + leftover.why);
}

void TextRunLog::UnpackEnded(const std::string& payload, const std::string& destination, bool unpacked) {
    unpacking_ = false;
    if (unpacked) return Line("unpacked " + payload + " into " + destination);
    // The reason is the last message shown since UnpackStarted; with none shown, the line ends
    // after the payload.
    Line("failed to unpack " + payload + (unpackFailure_.empty() ? "" : ": " + unpackFailure_));
}

void TextRunLog::UnpackStaged(const std::string& payload, const std::string& destination) {
    // Staging ends the unpack as well, so later messages no longer count as its failure. Whether
    // the replacement is really scheduled is told by RestartReplacementSettled.
    unpacking_ = false;
    Line("unpacked and checked " + payload + " for " + destination + ", which is in use: it can replace it at the "
         "next restart of Windows");
}

void TextRunLog::RestartReplacementSettled(const std::string& payload, const std::string& destination,
                                           bool scheduled) {
    if (scheduled) {
        return Line("scheduled: " + destination + " is replaced with " + payload + " at the next restart of Windows");
    }
    // A payload that was unpacked and checked still counts as failed here, in the words of
    // UnpackEnded, because the destination keeps its old file.
    Line("failed to unpack " + payload + ": " + destination + " is in use and is not replaced at the next restart");
}

void TextRunLog::InstallerStarted(const std::string& program, const std::string& arguments, unsigned long processId) {
    Line("installer started: " + program + " " + arguments + " (process " + std::to_string(processId) + ")");
}

void TextRunLog::InstallerFailedToStart(const std::string& program, const std::string& why) {
    Line("the installer could not be started: " + program + ": " + why);
}

void TextRunLog::InstallerEnded(const std::string& program, std::uint32_t exitCode) {
    const std::string ended = "the installer " + program + " ended with exit code " + InstallerExitCodeText(exitCode);
    // The verdict adds to the line but never replaces the code: success logs the bare sentence,
    // the other verdicts append what the code means for the installation.
    switch (VerdictOfInstallerExit(exitCode)) {
    case InstallerVerdict::Succeeded: return Line(ended);
    case InstallerVerdict::RestartRequired:
        return Line(ended + ": a restart of Windows completes the installation");
    case InstallerVerdict::Failed: break;
    }
    Line(ended + ": the installation did not succeed");
}

void TextRunLog::InstallerStillRunning(const std::string& program, unsigned long processId, unsigned seconds) {
    Line("the installer " + program + " (process " + std::to_string(processId) + ") is still running after " +
         std::to_string(seconds) + " seconds (/installerwait): it is left running, and the update is not known to "
         "be complete");
}

void TextRunLog::InstallerMissing(const std::string& program) {
    Line("installer missing: " + program);
}

void TextRunLog::InstallerSkipped() { Line("installer not started, as asked (/noinstaller)"); }

void TextRunLog::NotFromPublisher(const std::string& why) {
    Line("not from the publisher: " + Unwrapped(why));
}

void TextRunLog::InstallerInUse(const std::string& message) {
    Line(message);
}

void TextRunLog::UpdateEnded() { Line("update run ended"); }

void TextRunLog::MessageShown(const std::string& text, const std::string& title) {
    // A later message in the same unpack overwrites an earlier one. Outside an unpack nothing is
    // kept, and the message gets its own line either way.
    if (unpacking_) unpackFailure_ = text + " (" + title + ")";
    Line("message " + Quoted(Unwrapped(text)) + ", titled " + Quoted(title));
}

void TextRunLog::ErrorShown(const std::string& message) {
    // Unwrapped comes last, so that line breaks in the finished box text are caught too.
    Line("error: " + Unwrapped(ErrorBoxText(message)));
}

}  // namespace kav::app
