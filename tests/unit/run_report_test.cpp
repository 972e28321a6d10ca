// The run's one outcome and its readers: the report made from a run's facts
// and read back as a program reads it (every outcome, texts from outside
// whatever their bytes), and the table of outcomes: facts in, the exit code,
// the record, the report's words and the log's closing line out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "app/run_facts.h"
#include "app/run_outcome.h"
#include "app/run_report.h"
#include "app/text_run_log.h"
#include "app/update_record.h"
#include "fakes.h"

namespace kav::test {

using app::ExitCode;
using app::RecordChange;
using app::RecordChangeOf;
using app::RunFacts;
using app::RunMode;
using app::RunOutcome;
using app::RunStop;
using nlohmann::json;
using platform::LibraryState;
using platform::ModuleFinding;
using platform::RepairOutcome;

namespace {

// A log sink in memory. WriteLine reports success for every line, so a test sees failures of the
// code under test and none of the log's own; All joins the lines so that a message can be looked
// for wherever it was logged.
struct Lines : platform::LogLines {
    std::vector<std::string> lines;
    bool WriteLine(const std::string& text) override {
        lines.push_back(text);
        return true;
    }
    std::string Where() const override { return "C:\\logs\\run.log"; }
    std::string All() const {
        std::string all;
        for (const std::string& line : lines) all += line + "\n";
        return all;
    }
};

// A folder in Cyrillic: paths are UTF-8 throughout the program.
const std::string kDir = "C:\\\xD0\x9F\xD1\x80\xD0\xBE\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC\xD0\xBC\xD1\x8B\\KAV";

// The domain is left unset on purpose: the report test expects dnsDomain to be present with the
// value null, not to be missing.
platform::MachineFacts Machine() {
    platform::MachineFacts m;
    m.netbiosName = "PC-042";
    m.dnsHostName = "pc-042";
    m.account = "NT AUTHORITY\\SYSTEM";
    m.system = m.elevated = true;
    m.osVersion = "10.0.19045";
    m.osArchitecture = "x64";
    return m;  // no domain
}

// Everything here is constant, the start time and run id included, so the report can be compared
// value by value. The second switch holds a blank, which shows that arguments are not split or
// joined on the way to the report.
app::ReportFacts Header(RunMode mode = RunMode::Silent) {
    return {"1.0.0", "x86", false, Machine(), mode, "2026-12-17T20:36:23Z", "C:\\Logs\\run.log",
            "3f2504e0-4f89-41d3-9a0c-0305e82c3301", {"/silent", "/dir=C:\\KAV A"}};
}

// Decides the outcome for a run that did not stop, was asked to start the installer and had not
// handed over to it before. The exit code comes from the caller and is not derived from that
// outcome, so a test must pass the one it means.
json ReportOf(const RunFacts& facts, RunMode mode, ExitCode code) {
    const RunOutcome outcome = app::DecideOutcome(facts, mode, RunStop::None, true, false);
    return json::parse(app::ReportJson(Header(mode), facts, outcome, code, "2026-12-17T20:37:00Z"));
}

ModuleFinding Finding(const std::string& code, const std::string& installed, const std::string& delivered,
                      LibraryState state) {
    ModuleFinding f;
    f.code = code;
    f.installed6 = installed;
    f.delivered = delivered;
    f.shown = !installed.empty();
    f.ticked = f.shown && installed != delivered;
    f.library6 = state;
    f.answer6 = installed;
    return f;
}

// A module that is not in the report is recorded as a failure and yields an empty object. The
// caller's next at() on that object throws, which ends the test there, with the module's code
// already in the output.
json ModuleIn(const json& report, const std::string& code) {
    for (const json& module : report.at("modules"))
        if (module.at("code") == code) return module;
    ADD_FAILURE() << code << " is not in the report";
    return json::object();
}

// One update run on a machine with every kind of module: GRT replaced, BXN's
// package failed, QEB replaced but behind after the rescan, DUV waiting for
// the restart, ZOL current, WKE not queried, HVQ not there, VUQ not loadable.
TEST(RunReport, SaysEachModulesOutcomeAndWhatTheRescanFound) {
    // The calls follow the order of a real run: first scan, update, rescan, installer, end. The
    // order carries meaning, since the same ModuleJudged call gives "installed" before the update
    // and "after" during the rescan.
    RunFacts report;
    report.ScanStarted(kDir);
    // The cause comes before the module's finding and is tied to it by the library's path. It
    // reappears as "query failed: access violation" in WKE's installedError and reason.
    report.ProbeFailed(kDir + "\\WKE60.dll", "access violation");
    report.ModuleJudged(Finding("GRT", "GRT : 6.7.7.2", "GRT : 6.8.0.1", LibraryState::Answered));
    report.ModuleJudged(Finding("BXN", "BXN : 6.0.0.1", "BXN : 6.8.0.1", LibraryState::Answered));
    report.ModuleJudged(Finding("DUV", "DUV : 6.0.0.1", "DUV : 6.8.0.1", LibraryState::Answered));
    report.ModuleJudged(Finding("ZOL", "ZOL : 6.8.0.1", "ZOL : 6.8.0.1", LibraryState::Answered));
    report.ModuleJudged(Finding("WKE", "", "WKE : 6.8.0.1", LibraryState::QueryFailed));
    report.ModuleJudged(Finding("HVQ", "", "HVQ : 6.8.1.10", LibraryState::Absent));
    report.ModuleJudged(Finding("VUQ", "", "VUQ : 6.8.0.1", LibraryState::NotLoadable));
    report.ModuleJudged(Finding("QEB", "QEB : 6.0.0.1", "QEB : 6.7.7.2", LibraryState::Answered));
    report.UpdateStarted();
    report.RepairApplied("NTPort driver", RepairOutcome::Done);
    report.RepairApplied("Reset Defaults", RepairOutcome::NotChosen);
    report.UnpackStarted("K71402.cab", "./GRT60.dll");
    report.UnpackEnded("K71402.cab", kDir + "\\GRT60.dll", true);
    report.UnpackStarted("K36915.cab", "./BXN60.dll");
    // A message shown between a package's start and its failed end becomes the reason of that
    // failure, here "missing file (D:\Update\K36915.cab)".
    report.MessageShown("missing file", "D:\\Update\\K36915.cab");
    report.UnpackEnded("K36915.cab", "", false);
    report.UnpackStarted("K50384.cab", "./QEB60.dll");
    report.UnpackEnded("K50384.cab", kDir + "\\QEB60.dll", true);
    report.UnpackStarted("K80263.cab", "./DUV60.dll");
    // A message was shown for this package too, but the file is then staged and its replacement
    // settled for the restart. DUV is therefore "scheduled" with no reason, and the report asks
    // for a restart.
    report.MessageShown("file in use", kDir + "\\DUV60.dll");
    report.UnpackStaged("K80263.cab", kDir + "\\DUV60.dll");
    report.RestartReplacementSettled("K80263.cab", kDir + "\\DUV60.dll", true);
    // The rescan inside the update. GRT, BXN and QEB are judged again and get an "after" value;
    // the other modules are not, so theirs stays null.
    report.ScanStarted(kDir);
    report.ModuleJudged(Finding("GRT", "GRT : 6.8.0.1", "GRT : 6.8.0.1", LibraryState::Answered));
    report.ModuleJudged(Finding("BXN", "BXN : 6.0.0.1", "BXN : 6.8.0.1", LibraryState::Answered));
    // BXN is behind as well, but its package had already failed. The expected reason stays the
    // package's, because that is the cause and being behind is the result.
    report.ModuleBehind("BXN", kDir + "\\BXN60.dll", "answers \"BXN : 6.0.0.1\"", "BXN : 6.8.0.1");
    report.ModuleJudged(Finding("QEB", "QEB : 6.0.0.1", "QEB : 6.7.7.2", LibraryState::Answered));
    // QEB's package ended well, so without this call the module would count as replaced. The
    // rescan's finding overrides that and gives the reason code "behindAfterUpdate".
    report.ModuleBehind("QEB", kDir + "\\QEB60.dll", "answers \"QEB : 6.0.0.1\"", "QEB : 6.7.7.2");
    report.InstallerStarted("D:\\Update\\INSTDLL.EXE", "\"" + kDir + "\"", 4321);
    // Closes the update. What the first scan and the rescan found is final from here on, which the
    // next scan puts to the test.
    report.UpdateEnded();
    // A scan after the update (the window's, of another folder) changes nothing.
    report.ScanStarted("D:\\Other");
    // Were this finding taken in, GRT would show "GRT : 1.0" and installDir would be D:\Other; the
    // checks below expect the values from before.
    report.ModuleJudged(Finding("GRT", "GRT : 1.0", "GRT : 6.8.0.1", LibraryState::Answered));

    const json r = ReportOf(report, RunMode::Silent, ExitCode::PackagesFailed);
    EXPECT_EQ(r.at("installDir"), kDir);
    EXPECT_EQ(r.at("exitCode"), 1603);
    EXPECT_EQ(r.at("exitClass"), "failure");
    // A braced list of pairs that each begin with a string becomes a JSON object, while the flat
    // list of two strings for "switches" below becomes an array.
    EXPECT_EQ(r.at("updater"), (json{{"version", "1.0.0"}, {"architecture", "x86"}, {"development", false}}));
    EXPECT_EQ(r.at("schemaVersion"), 3);
    EXPECT_EQ(r.at("runId"), "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    EXPECT_EQ(r.at("switches"), (json{"/silent", "/dir=C:\\KAV A"})) << "each argument as given, blanks kept";
    EXPECT_EQ(r.at("machine"), "PC-042");
    EXPECT_EQ(r.at("dnsHostName"), "pc-042");
    // at() throws when the key is missing, so these comparisons with nullptr also prove that the
    // report writes an unknown value as null and does not leave the key out.
    EXPECT_EQ(r.at("dnsDomain"), nullptr) << "not in a domain";
    EXPECT_EQ(r.at("account"), (json{{"name", "NT AUTHORITY\\SYSTEM"}, {"system", true}, {"elevated", true}}));
    EXPECT_EQ(r.at("os"), (json{{"version", "10.0.19045"}, {"architecture", "x64"}}));
    EXPECT_EQ(r.at("stopReason"), nullptr);
    EXPECT_EQ(r.at("stopReasonCode"), nullptr);
    EXPECT_EQ(r.at("installerErrorCode"), nullptr);
    EXPECT_EQ(r.at("log"), "C:\\Logs\\run.log");
    EXPECT_TRUE(r.at("installerStarted").get<bool>());
    EXPECT_EQ(r.at("installerExitCode"), nullptr) << "not waited for";
    EXPECT_EQ(r.at("installerError"), nullptr);
    EXPECT_TRUE(r.at("restartRequired").get<bool>());
    // The repairs form an array, so the comparison also fixes their order: the order in which they
    // were reported, with a repair that was not chosen still listed.
    EXPECT_EQ(r.at("repairs"), json::parse(R"([{"name":"NTPort driver","outcome":"done"},
                                               {"name":"Reset Defaults","outcome":"notChosen"}])"));

    struct Expected {
        const char* code;
        const char* outcome;
        // These are json and not strings so that nullptr can stand for a JSON null beside ordinary
        // texts. The rows below fill them in this order, with the version last.
        json installed, installedError, after, reason, reasonCode, installedVersion;
    };
    // One row for each module judged in the first scan. HVQ and VUQ show the difference between
    // absent and broken: both have an installedError, but a library that is not there needs no
    // reason, while one that cannot be loaded does.
    const Expected expected[] = {
        {"GRT", "replaced", "GRT : 6.7.7.2", nullptr, "GRT : 6.8.0.1", nullptr, nullptr, "6.7.7.2"},
        // The package's own failure, which the rescan confirms.
        {"BXN", "failed", "BXN : 6.0.0.1", nullptr, "BXN : 6.0.0.1", "missing file (D:\\Update\\K36915.cab)",
         "packageFailed", "6.0.0.1"},
        {"QEB", "failed", "QEB : 6.0.0.1", nullptr, "QEB : 6.0.0.1",
         "not at the delivered version after the update: " + kDir +
             "\\QEB60.dll answers \"QEB : 6.0.0.1\", delivered \"QEB : 6.7.7.2\"",
         "behindAfterUpdate", "6.0.0.1"},
        {"DUV", "scheduled", "DUV : 6.0.0.1", nullptr, nullptr, nullptr, nullptr, "6.0.0.1"},
        {"ZOL", "current", "ZOL : 6.8.0.1", nullptr, nullptr, nullptr, nullptr, "6.8.0.1"},
        {"WKE", "queryFailed", nullptr, "query failed: access violation", nullptr, "query failed: access violation",
         "queryFailed", nullptr},
        {"HVQ", "notFound", nullptr, "not installed", nullptr, nullptr, nullptr, nullptr},
        {"VUQ", "notLoadable", nullptr, "not a loadable library", nullptr, "not a loadable library", "notLoadable",
         nullptr},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.code);
        const json m = ModuleIn(r, e.code);
        EXPECT_EQ(m.at("outcome"), e.outcome);
        EXPECT_EQ(m.at("installed"), e.installed);
        EXPECT_EQ(m.at("installedVersion"), e.installedVersion);
        EXPECT_EQ(m.at("installedError"), e.installedError);
        EXPECT_EQ(m.at("after"), e.after);
        EXPECT_EQ(m.at("reason"), e.reason);
        EXPECT_EQ(m.at("reasonCode"), e.reasonCode);
        EXPECT_EQ(m.at("deliveredVersion"), app::DottedVersionOf(m.at("delivered")).value());
        // The path is made of the folder and the module's code and is expected for every module,
        // even for HVQ, which is not installed.
        EXPECT_EQ(m.at("library"), kDir + "\\" + e.code + "60.dll");
    }
}

// What a library answers and the paths it lives under come from outside:
// quotes, control characters and bytes that are not UTF-8 still make a
// document that parses, with the text kept wherever it is valid.
TEST(RunReport, TextsFromOutsideAreProperJsonStringsWhateverTheirBytes) {
    // 0xFF occurs nowhere in valid UTF-8, and 0xC3 opens a two-byte character that "(" cannot
    // complete. The two bytes are invalid for different reasons, and the "(" after them must
    // survive.
    const std::string odd = std::string("GRT \"6\" \\ \x01\x1B[2J\n\t", 12) + "\xFF\xC3(" + "end";
    RunFacts report;
    report.ScanStarted(kDir);
    report.ModuleJudged(Finding("GRT", odd, "GRT : 6.8.0.1", LibraryState::Answered));

    // The text is kept beside the parsed document because the last check needs the raw bytes:
    // parsing turns an escaped control character back into the character itself.
    const std::string text = app::ReportJson(Header(RunMode::Check), report,
                                             app::DecideOutcome(report, RunMode::Check, RunStop::None, true, false),
                                             ExitCode::UpdateNeeded, "2026-12-17T20:37:00Z");
    json r;
    // Fatal on failure, since everything after it reads `r`, which would still be null.
    ASSERT_NO_THROW(r = json::parse(text)) << text;
    const std::string installed = ModuleIn(r, "GRT").at("installed");
    // Each of the two invalid bytes is replaced by its own U+FFFD, written here as EF BF BD, and
    // the valid text on both sides is unchanged.
    EXPECT_EQ(installed, std::string("GRT \"6\" \\ \x01\x1B[2J\n\t", 12) + "\xEF\xBF\xBD\xEF\xBF\xBD(end");
    EXPECT_EQ(ModuleIn(r, "GRT").at("library"), kDir + "\\GRT60.dll");
    EXPECT_EQ(r.at("mode"), "check");
    EXPECT_EQ(r.at("exitMeaning"), app::ExitCodeMeaning(ExitCode::UpdateNeeded));
    EXPECT_EQ(ModuleIn(r, "GRT").at("outcome"), "behind");
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << "control characters are escaped, never raw";
}

// A caption's number as a dashboard sorts by it; anything else is no version
// at all, never a guess.
TEST(RunReport, ReadsTheDottedVersionOfACaptionOrNone) {
    const struct {
        const char* caption;
        std::optional<std::string> version;
    } cases[] = {
        {"GRT : 6.7.7.2 ", "6.7.7.2"},
        {"HVQ : 6.8.1.10", "6.8.1.10"},
        {"GRT : 06.08.00.01", "6.8.0.1"},  // the number, as "newer" compares it
        {"GRT : 6", "6"},
        {"GRT : 12345678901234567890.1", "12345678901234567890.1"},
        {"6.0", std::nullopt},  // no module's name before it
        {"GRT : 6.7.7.2 beta", std::nullopt},
        {"GRT : 6..7", std::nullopt},
        {"GRT : 6.7.", std::nullopt},
        {"GRT : .6.7", std::nullopt},
        {"GRT :", std::nullopt},
        {"", std::nullopt},
        {"GRT : -6.7", std::nullopt},
        {"GRT : \xD9\xA6.7", std::nullopt},  // Arabic-Indic six: a digit to Unicode, not to a version
    };
    for (const auto& c : cases) EXPECT_EQ(app::DottedVersionOf(c.caption), c.version) << c.caption;
}

// ---- The outcome and its readers -----------------------------------------------

// The run's facts as the scan and the update report them: GRT behind and HVQ
// current in kDir, then whatever the case does.
struct RunOf {
    RunFacts facts;
    // The starting point of every case below. GRT's captions differ, so it is ticked; HVQ's are
    // equal, so it is not. A case that needs another GRT judges it again before the update, and
    // the later finding takes the place of this one.
    RunOf() {
        facts.ScanStarted(kDir);
        facts.ModuleJudged(Finding("GRT", "GRT : 6.7.7.2", "GRT : 6.8.0.1", LibraryState::Answered));
        facts.ModuleJudged(Finding("HVQ", "HVQ : 6.8.1.10", "HVQ : 6.8.1.10", LibraryState::Answered));
    }
    // Runs the update up to the start of the rescan and leaves it open, so a case can add what the
    // rescan finds before it settles the installer and ends the update. With `grtReplaced` false,
    // GRT's package ends without a written path.
    void Update(bool grtReplaced = true) {
        facts.UpdateStarted();
        facts.UnpackStarted("K71402.cab", "./GRT60.dll");
        facts.UnpackEnded("K71402.cab", grtReplaced ? kDir + "\\GRT60.dll" : "", grtReplaced);
        // A package that holds no module. It succeeds even when GRT's fails, so the failing cases
        // also show that a later success does not cover an earlier failure.
        facts.UnpackStarted("K08619.cab", "./_SETUP.1");
        facts.UnpackEnded("K08619.cab", "D:\\Update\\_SETUP.1", true);
        facts.ScanStarted(kDir);
    }
    // The installer's start is reported before the update is closed. The cases where it is
    // missing, refused or skipped keep the same order in place of this call.
    void HandOver() {
        facts.InstallerStarted("D:\\Update\\INSTDLL.EXE", "\"" + kDir + "\"", 4242);
        facts.UpdateEnded();
    }
};

struct OutcomeCase {
    const char* name;
    RunMode mode;
    // A plain function pointer, so the table can take both the named functions and lambdas, as
    // long as these capture nothing.
    void (*run)(RunOf&);
    // Passed to DecideOutcome as it stands. A case in which the run stops partway sets this and
    // also reports the matching facts, since the facts supply the words of the reason.
    RunStop stop;
    bool installerAskedFor;
    bool handedOverEarlier;
    ExitCode code;
    RecordChange record;
    const char* grt;      // GRT's outcome in the report
    // Empty when the run has no closing line at all.
    const char* closing;  // the log's last closing line
};

class Outcomes : public ::testing::TestWithParam<OutcomeCase> {};

// One outcome is decided from the case's facts, and the exit code, the record, the report and the
// log's closing are all read from that same object. A case fails as soon as one of them tells
// another story than its row.
TEST_P(Outcomes, DecideTheExitCodeTheRecordTheReportAndTheLogAlike) {
    const OutcomeCase& c = GetParam();
    RunOf run;
    c.run(run);
    const RunOutcome outcome = app::DecideOutcome(run.facts, c.mode, c.stop, c.installerAskedFor, c.handedOverEarlier);

    EXPECT_EQ(app::ExitCodeOf(outcome), c.code);
    EXPECT_EQ(RecordChangeOf(outcome), c.record);
    // The report gets the code from the table and not the computed one, so a wrong exit code fails
    // in its own check above and does not alter the report.
    const json report = json::parse(app::ReportJson(Header(c.mode), run.facts, outcome, c.code, "2026-12-17T20:37:00Z"));
    EXPECT_EQ(ModuleIn(report, "GRT").at("outcome"), c.grt);
    // A run that stopped says why, in words and as a code; one that did not, neither.
    EXPECT_EQ(report.at("stopReasonCode").is_null(), c.stop == RunStop::None);
    EXPECT_EQ(report.at("stopReason").is_null(), c.stop == RunStop::None);
    const std::vector<std::string> closing = app::ClosingLines(outcome);
    // back() on an empty vector is undefined, so a run without closing lines is compared as an
    // empty string.
    EXPECT_EQ(closing.empty() ? "" : closing.back(), c.closing);

    // Engines read success as "the record says done": a success code and a
    // written record go together, never one without the other.
    if (c.mode == RunMode::Silent && c.record != RecordChange::None) {
        const app::ExitClass exitClass = app::ExitClassOf(c.code);
        // A restart still to come counts as success: "scheduledForTheRestart" ends with
        // RestartRequired and its record is written.
        const bool success = exitClass == app::ExitClass::Success || exitClass == app::ExitClass::Restart;
        EXPECT_EQ(success, c.record == RecordChange::Write);
    }
}

// Leaves the facts as the constructor made them, with GRT behind. It also serves the runs that are
// refused before they start, which is why their rows expect "behind" for GRT.
void NoUpdate(RunOf&) {}

// /verify: GRT answers its delivered version, but its bytes are not the
// delivered library's; `replace` as /silent does, then the bytes found at the end.
const std::string kDelivered(64, 'd');
void Modified(RunOf& r, bool replace, const std::string& bytesAtTheEnd) {
    // Takes the place of the constructor's finding. The captions are now equal, so by version
    // alone GRT would be current and nothing would be replaced; what follows must come from its
    // bytes.
    r.facts.ModuleJudged(Finding("GRT", "GRT : 6.8.0.1", "GRT : 6.8.0.1", LibraryState::Answered));
    r.facts.ModuleBytesRead("GRT", std::string(64, 'e'), 4096, kDelivered);
    // `replace` tells whether the run will put the delivered library in its place. When it is
    // false, as under /check, GRT is reported as "modified" and an update is said to be needed.
    r.facts.ModuleNotAsDelivered("GRT", kDir + "\\GRT60.dll", std::string(64, 'e'), replace);
    if (replace) {
        r.Update();
        r.facts.ModuleJudged(Finding("GRT", "GRT : 6.8.0.1", "GRT : 6.8.0.1", LibraryState::Answered));
        r.HandOver();
    }
    // Read after the update has ended, and unlike a late scan it still counts. With the delivered
    // bytes GRT is "replaced"; with others it is "failed" and the record loses its release,
    // although the rescan's caption was right.
    r.facts.ModuleBytesRead("GRT", bytesAtTheEnd, 4096, kDelivered);
}
// GRT newer than the delivered version: an unattended scan leaves it unticked.
void GrtNewer(RunOf& r) {
    ModuleFinding newer = Finding("GRT", "GRT : 6.9.0.0", "GRT : 6.8.0.1", LibraryState::Answered);
    // Finding ticks any difference, a newer version included, so the tick is cleared by hand. Left
    // set, the module would count as one to be replaced.
    newer.ticked = false;
    r.facts.ModuleJudged(newer);
}
// The plain good run: package unpacked, the rescan answers the delivered version, installer
// started. Other cases reuse it and add one disturbance of their own.
void Updated(RunOf& r) {
    r.Update();
    r.facts.ModuleJudged(Finding("GRT", "GRT : 6.8.0.1", "GRT : 6.8.0.1", LibraryState::Answered));
    r.HandOver();
}

const auto S = RunMode::Silent;
const auto C = RunMode::Check;
const auto W = RunMode::Window;
const auto None = RecordChange::None;
const auto Write = RecordChange::Write;
// Removes the Release value and leaves the rest of the record. A failed run therefore no longer
// claims the release but still shows when and where the last update was done.
const auto Remove = RecordChange::RemoveRelease;
const char* const kHolds = "this release is what the installation has";
const char* const kNotHeld = "this release is not what the installation has";

// Each row gives the mode, the facts, the stop reason, whether the installer was asked for and
// whether it was handed over earlier, then the expected results. The row's name becomes part of
// the test's name, so it must be unique and hold no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, Outcomes,
    ::testing::Values(
        OutcomeCase{"updated", S, Updated, RunStop::None, true, false, ExitCode::Success, Write, "replaced", kHolds},
        OutcomeCase{"scheduledForTheRestart", S,
                    [](RunOf& r) {
                        // Written out instead of calling Update, because the package is staged for
                        // the restart and does not end with a written file. The rescan does not
                        // judge GRT, and the settled replacement alone makes it "scheduled".
                        r.facts.UpdateStarted();
                        r.facts.UnpackStarted("K71402.cab", "./GRT60.dll");
                        r.facts.UnpackStaged("K71402.cab", kDir + "\\GRT60.dll");
                        r.facts.RestartReplacementSettled("K71402.cab", kDir + "\\GRT60.dll", true);
                        r.facts.ScanStarted(kDir);
                        r.HandOver();
                    },
                    RunStop::None, true, false, ExitCode::RestartRequired, Write, "scheduled", kHolds},
        OutcomeCase{"packageFailed", S,
                    [](RunOf& r) {
                        // The installer is started although GRT's package failed. A hand-over does
                        // not make up for the failure: the code is PackagesFailed and the release
                        // is removed from the record.
                        r.Update(false);
                        r.HandOver();
                    },
                    RunStop::None, true, false, ExitCode::PackagesFailed, Remove, "failed", kNotHeld},
        OutcomeCase{"behindAfterTheRescan", S,
                    [](RunOf& r) {
                        r.Update();
                        // The package reported success, so this finding of the rescan is the one
                        // fact that turns GRT from "replaced" to "failed".
                        r.facts.ModuleBehind("GRT", kDir + "\\GRT60.dll", "answers \"GRT : 6.7.7.2\"", "GRT : 6.8.0.1");
                        r.HandOver();
                    },
                    RunStop::None, true, false, ExitCode::PackagesFailed, Remove, "failed", kNotHeld},
        OutcomeCase{"installerMissing", S,
                    [](RunOf& r) {
                        r.Update();
                        // GRT itself stays "replaced". The missing installer is enough to fail the
                        // run and to take the release out of the record, since the release is more
                        // than its modules.
                        r.facts.InstallerMissing("D:\\Update\\INSTDLL.EXE");
                        r.facts.UpdateEnded();
                    },
                    RunStop::None, true, false, ExitCode::PackagesFailed, Remove, "replaced", kNotHeld},
        OutcomeCase{"installerRefused", S,
                    [](RunOf& r) {
                        r.Update();
                        // The refusal comes after the modules are done, so the run has no stop
                        // reason and GRT is "replaced". Compare "setNotFromPublisher", where the
                        // refusal stops the update before GRT and the module is "notReached".
                        r.facts.NotFromPublisher("INSTDLL.EXE: not in SHA256SUMS");
                        r.facts.UpdateEnded();
                    },
                    RunStop::None, true, false, ExitCode::NotFromPublisher, Remove, "replaced", kNotHeld},
        OutcomeCase{"noInstallerAsked", S,
                    [](RunOf& r) {
                        r.Update();
                        // Here nobody asked for the installer, so skipping it is no failure,
                        // whereas a missing installer in a run that asked for one is.
                        r.facts.InstallerSkipped();
                        r.facts.UpdateEnded();
                    },
                    RunStop::None, false, false, ExitCode::Success, Write, "replaced", kHolds},
        // Nothing to replace: done only where this release's installer was
        // handed over here before, or is left to the administrator.
        OutcomeCase{"nothingToDo", S, [](RunOf& r) { r.facts.ModuleJudged(Finding("GRT", "GRT : 6.8.0.1", "GRT : 6.8.0.1", LibraryState::Answered)); },
                    RunStop::None, true, true, ExitCode::Success, Write, "current",
                    "nothing to do: every module found is at the delivered version"},
        OutcomeCase{"nothingToDoInstallerLeftToTheAdministrator", S,
                    [](RunOf& r) { r.facts.ModuleJudged(Finding("GRT", "GRT : 6.8.0.1", "GRT : 6.8.0.1", LibraryState::Answered)); },
                    RunStop::None, false, false, ExitCode::Success, Write, "current",
                    "nothing to do: every module found is at the delivered version"},
        // Newer than delivered counts as current: no downgrade, and the release holds.
        OutcomeCase{"newerLeftAsItIs", S, GrtNewer, RunStop::None, true, true, ExitCode::Success, Write, "newer",
                    "nothing to do: every module found is at the delivered version or newer"},
        // A library that does not load, or faults when asked, is not current.
        OutcomeCase{"notLoadable", S,
                    [](RunOf& r) { r.facts.ModuleJudged(Finding("GRT", "", "GRT : 6.8.0.1", LibraryState::NotLoadable)); },
                    RunStop::None, true, true, ExitCode::ModulesNotQueried, Remove, "notLoadable",
                    "nothing ticked, but not every module could be queried: nothing was changed"},
        OutcomeCase{"notQueriedBesideAnUpdate", S,
                    [](RunOf& r) {
                        // WKE is judged in the first scan, before Updated starts the update. One
                        // module that cannot be queried is enough to withhold success, although
                        // GRT was replaced and confirmed.
                        r.facts.ModuleJudged(Finding("WKE", "", "WKE : 6.8.0.1", LibraryState::QueryFailed));
                        Updated(r);
                    },
                    RunStop::None, true, false, ExitCode::ModulesNotQueried, Remove, "replaced", kNotHeld},
        OutcomeCase{"setNotFromPublisher", S,
                    [](RunOf& r) {
                        r.facts.UpdateStarted();
                        // This text is carried into GRT's closing line as the reason why the
                        // update stopped before it.
                        r.facts.NotFromPublisher("K71402.cab: not in SHA256SUMS");
                        r.facts.UpdateEnded();
                    },
                    RunStop::NotFromPublisher, true, false, ExitCode::NotFromPublisher, Remove, "notReached",
                    "GRT: not at the delivered version: the update stopped before it: not from the publisher: "
                    "K71402.cab: not in SHA256SUMS"},
        OutcomeCase{"installerInUse", S,
                    [](RunOf& r) {
                        r.facts.UpdateStarted();
                        r.facts.InstallerInUse("INSTDLL.EXE is in use by another program");
                        r.facts.UpdateEnded();
                    },
                    RunStop::InstallerInUse, true, false, ExitCode::InstallerInUse, Remove, "notReached",
                    "GRT: not at the delivered version: the update stopped before it: INSTDLL.EXE is in use by another "
                    "program"},
        OutcomeCase{"stoppedByAnError", S, [](RunOf& r) { r.facts.UpdateStarted(); }, RunStop::StoppedByError, true,
                    false, ExitCode::StoppedByError, Remove, "notReached", "GRT: not at the delivered version: the update did not reach it"},
        OutcomeCase{"installationNotFound", S, NoUpdate, RunStop::InstallationNotFound, true, false,
                    ExitCode::InstallationNotFound, None, "behind", ""},
        OutcomeCase{"startedOverTheNetwork", S, NoUpdate, RunStop::NetworkRefused, true, false,
                    ExitCode::NetworkRefused, None, "behind", ""},
        // Refused before any scan: nothing judged, nothing recorded, a
        // report all the same (here over facts a scan would have given).
        OutcomeCase{"badLine", S, NoUpdate, RunStop::BadLine, true, false, ExitCode::BadSwitches, None, "behind", ""},
        OutcomeCase{"anotherUpdateRunning", W, NoUpdate, RunStop::AnotherUpdateRunning, true, false,
                    ExitCode::AnotherUpdateRunning, None, "behind", ""},
        OutcomeCase{"verifiedAndReplaced", S, [](RunOf& r) { Modified(r, true, kDelivered); }, RunStop::None, true,
                    false, ExitCode::Success, Write, "replaced", kHolds},
        // Held by a running program: replaced at the restart, as a module behind is.
        OutcomeCase{"verifiedAndHeld", S,
                    [](RunOf& r) {
                        // Makes GRT current by its caption, so that the bytes reported next are
                        // the sole ground for replacing it.
                        r.facts.ModuleJudged(Finding("GRT", "GRT : 6.8.0.1", "GRT : 6.8.0.1", LibraryState::Answered));
                        r.facts.ModuleNotAsDelivered("GRT", kDir + "\\GRT60.dll", std::string(64, 'e'), true);
                        r.facts.UpdateStarted();
                        r.facts.UnpackStarted("K71402.cab", "./GRT60.dll");
                        r.facts.UnpackStaged("K71402.cab", kDir + "\\GRT60.dll");
                        r.facts.RestartReplacementSettled("K71402.cab", kDir + "\\GRT60.dll", true);
                        r.facts.ScanStarted(kDir);
                        r.HandOver();
                        // The old bytes are still found at the end. That is expected while the
                        // replacement waits for the restart, so GRT stays "scheduled"; without the
                        // settled replacement the same finding would make it "failed".
                        r.facts.ModuleBytesRead("GRT", std::string(64, 'e'), 4096, kDelivered);
                    },
                    RunStop::None, true, false, ExitCode::RestartRequired, Write, "scheduled", kHolds},
        OutcomeCase{"verifiedButStillNotTheDeliveredLibrary", S,
                    [](RunOf& r) { Modified(r, true, std::string(64, 'f')); }, RunStop::None, true, false,
                    ExitCode::PackagesFailed, Remove, "failed", kNotHeld},
        // /check: 0 exactly where an update would change nothing.
        OutcomeCase{"checkVerifiedModified", C, [](RunOf& r) { Modified(r, false, std::string(64, 'e')); },
                    RunStop::None, true, true, ExitCode::UpdateNeeded, None, "modified",
                    "an update would replace: GRT; nothing was changed"},
        OutcomeCase{"checkBehind", C, NoUpdate, RunStop::None, true, true, ExitCode::UpdateNeeded, None, "behind",
                    "an update would replace: GRT; nothing was changed"},
        OutcomeCase{"checkCurrent", C,
                    [](RunOf& r) { r.facts.ModuleJudged(Finding("GRT", "GRT : 6.8.0.1", "GRT : 6.8.0.1", LibraryState::Answered)); },
                    RunStop::None, true, true, ExitCode::Success, None, "current",
                    "current: every module found is at the delivered version; nothing was changed"},
        OutcomeCase{"checkCurrentInstallerNeverHandedOver", C,
                    [](RunOf& r) { r.facts.ModuleJudged(Finding("GRT", "GRT : 6.8.0.1", "GRT : 6.8.0.1", LibraryState::Answered)); },
                    RunStop::None, true, false, ExitCode::UpdateNeeded, None, "current",
                    "every module found is at the delivered version, but this release's installer was not handed "
                    "over on this installation: an update would hand over to it; nothing was changed"},
        // /check answers for the same line without it: with /noinstaller the
        // installer is the administrator's.
        OutcomeCase{"checkCurrentInstallerLeftToTheAdministrator", C,
                    [](RunOf& r) { r.facts.ModuleJudged(Finding("GRT", "GRT : 6.8.0.1", "GRT : 6.8.0.1", LibraryState::Answered)); },
                    RunStop::None, false, false, ExitCode::Success, None, "current",
                    "current: every module found is at the delivered version; nothing was changed"},
        OutcomeCase{"checkNewer", C, GrtNewer, RunStop::None, true, true, ExitCode::Success, None, "newer",
                    "current: every module found is at the delivered version or newer; nothing was changed"},
        OutcomeCase{"checkNotLoadable", C,
                    [](RunOf& r) { r.facts.ModuleJudged(Finding("GRT", "", "GRT : 6.8.0.1", LibraryState::NotLoadable)); },
                    RunStop::None, true, true, ExitCode::ModulesNotQueried, None, "notLoadable",
                    "nothing would be ticked, but not every module could be queried: nothing was changed"},
        OutcomeCase{"checkOfNoInstallation", C, NoUpdate, RunStop::InstallationNotFound, true, false,
                    ExitCode::InstallationNotFound, None, "behind", ""},
        // The window: its update is recorded as a silent run's would be;
        // its scans alone are not.
        OutcomeCase{"windowUpdated", W, Updated, RunStop::None, true, false, ExitCode::Success, Write, "replaced", ""},
        OutcomeCase{"windowBehind", W,
                    [](RunOf& r) {
                        // The same facts as "packageFailed", with the same code and record. The
                        // window differs in its closing, which ends with the module's own line and
                        // has no verdict on the release.
                        r.Update(false);
                        r.HandOver();
                    },
                    RunStop::None, true, false, ExitCode::PackagesFailed, Remove, "failed",
                    "GRT: not at the delivered version: its package failed"},
        OutcomeCase{"windowWithoutUpdate", W, NoUpdate, RunStop::None, true, false, ExitCode::PackagesFailed, None,
                    "behind", "GRT: not at the delivered version"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(Outcome, ANewerModuleIsSaidWithBothVersions) {
    RunOf run;
    GrtNewer(run);
    const std::vector<std::string> closing =
        app::ClosingLines(app::DecideOutcome(run.facts, RunMode::Silent, RunStop::None, true, true));
    // The line about the module stands before the verdict on the whole run, hence front() here
    // while the table checks back(). Both versions are the captions' numbers without the module's
    // name.
    EXPECT_EQ(closing.front(), "GRT: installed 6.9.0.0 is newer than the delivered 6.8.0.1: left as it is");
}

TEST(Outcome, ARecordThatCannotBeWrittenTakesTheSuccessCodeAway) {
    RunOf run;
    Updated(run);
    RunOutcome outcome = app::DecideOutcome(run.facts, RunMode::Silent, RunStop::None, true, false);
    // Shows that the run was a success before the record failed, so the change of code below comes
    // from recordFailure alone.
    ASSERT_EQ(app::ExitCodeOf(outcome), ExitCode::Success);
    // The failure becomes known after the outcome is decided. ExitCodeOf has to be asked again
    // once the record has been dealt with; a code taken earlier would still say Success.
    outcome.recordFailure = "the key cannot be opened for writing";
    EXPECT_EQ(app::ExitCodeOf(outcome), ExitCode::StoppedByError);
}

TEST(UpdateRecord, IsWrittenWithEveryValueRemovedByReleaseAndARefusalIsLoggedOnly) {
    FakeRegistry registry;
    Lines lines;
    app::TextRunLog log(&lines, nullptr);
    const std::string key = "hklm\\SOFTWARE\\Tarvex\\KAV Module Updater";

    // The two flags come last: the first says that a restart is pending and is stored as the
    // number 1, the second says whether the installer was handed over, and false is stored as
    // "toBeRun".
    app::ChangeUpdateRecord(RecordChange::Write, {"1.0.0", "C:\\KAV", "2026-12-17T20:37:00Z", true, false},
                            *registry.NewAccessor(), log);
    EXPECT_EQ(registry.Find(key, "Release")->text, "1.0.0");
    EXPECT_EQ(registry.Find(key, "Release")->type, FakeRegistry::Value::Sz);
    EXPECT_EQ(registry.Find(key, "InstallDir")->text, "C:\\KAV");
    EXPECT_EQ(registry.Find(key, "UpdatedUtc")->text, "2026-12-17T20:37:00Z");
    EXPECT_EQ(registry.Find(key, "RestartPending")->type, FakeRegistry::Value::Dword);
    EXPECT_EQ(registry.Find(key, "RestartPending")->number, 1);
    EXPECT_EQ(registry.Find(key, "Installer")->text, "toBeRun");
    // Release goes last, so a record cut short never claims a release.
    EXPECT_EQ(registry.log.back(), "close " + FakeRegistry::Lower(key));
    // The fake registry logs its operations in order, so the entry before the closing one is the
    // last value written.
    EXPECT_EQ(registry.log[registry.log.size() - 2], "write " + FakeRegistry::Lower(key) + "\\Release");

    // Release and folder both match the record, yet the answer is no, because the installer is
    // still marked "toBeRun". A later run that asks for the installer therefore does not treat the
    // release as finished.
    EXPECT_FALSE(app::HandedOverEarlier("1.0.0", "C:\\KAV", *registry.NewAccessor())) << "left to the administrator";

    // The record passed in is empty, since removing the release needs none of its values.
    app::ChangeUpdateRecord(RecordChange::RemoveRelease, {}, *registry.NewAccessor(), log);
    EXPECT_EQ(registry.Find(key, "Release"), nullptr);
    EXPECT_NE(registry.Find(key, "InstallDir"), nullptr) << "the rest of the record says when it was last done";

    // The fake compares keys in lower case, so the key has to be entered that way to be refused.
    registry.unopenable.insert(FakeRegistry::Lower(key));
    // The refusal must not escape as an exception, which would fail the test here. It shows as a
    // line in the log that names the key and the cause.
    app::ChangeUpdateRecord(RecordChange::Write, {"1.0.0", "C:\\KAV", "", false}, *registry.NewAccessor(), log);
    EXPECT_NE(lines.All().find("the update record HKLM\\SOFTWARE\\Tarvex\\KAV Module Updater could not be changed: "
                               "the key cannot be opened for writing"),
              std::string::npos)
        << lines.All();
}

}  // namespace
}  // namespace kav::test
