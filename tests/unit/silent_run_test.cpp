// The run log and the silent run over fakes: what the log says, that a log
// which cannot be written is reported once and changes nothing, and which
// exit code each outcome of a silent run gives, with what it did and did
// not touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/logged_user_interface.h"
#include "app/run_log_pair.h"
#include "app/run_facts.h"
#include "app/run_report.h"
#include "app/update_record.h"
#include "app_version.h"
#include "app/silent_run.h"
#include "app/text_run_log.h"
#include "catalogue/catalogue.h"
#include "fakes.h"
#include "image_builder.h"
#include "scan/scan_pass.h"
#include "update/payload_format.h"
#include "signing.h"
#include "update/checksum_list.h"
#include "update/update_sequence.h"

namespace kav::app {
void PrintTo(ExitCode code, std::ostream* os) { *os << static_cast<int>(code) << " (" << ExitCodeMeaning(code) << ")"; }
}  // namespace kav::app

namespace kav::test {

using app::ExitCode;
using app::ExitCodeMeaning;
using app::LoggedUserInterface;
using app::ParseSwitches;
using app::RunSilently;
using app::SilentUserInterface;
using app::Switches;
using app::TextRunLog;
using catalogue::Catalogue;
using catalogue::TUpdatePackage;
using platform::LibraryState;
using platform::LogLines;
using platform::ModuleFinding;
using platform::Services;
using platform::TModule;
using platform::UnpackReport;
using platform::kIdCancel;
using platform::kMbOk;
using platform::kMbOkCancel;
using update::ChecksumLine;
using update::OwnImageMachine;
using update::Scramble;
using update::SeedByte;

namespace {

const std::string kDir = "C:\\Program Files\\Tarvex\\KAV";
const std::string kUpdater = "D:\\Update\\";
const char kProduct[] = "hkcu\\Software\\Tarvex\\KAV";
const char kService[] = "hklm\\SYSTEM\\CurrentControlSet\\Services\\zntport";

// A payload that unpacks into a whole library for this updater (or, for the
// set-up data, into plain text), so that the update's checks let it through.
std::string PayloadOf(const TUpdatePackage& package) {
    const std::string target =
        package.target == Catalogue::SetupData().target ? "set-up data" : MinimalImage(OwnImageMachine());
    std::string payload(target.size(), '\0');
    Scramble(SeedByte(package.seed), reinterpret_cast<const std::uint8_t*>(target.data()),
             reinterpret_cast<std::uint8_t*>(&payload[0]), target.size());
    return payload;
}

class FakeLogLines : public LogLines {
public:
    std::vector<std::string> lines;
    int failFrom = -1;  // the index of the first line that cannot be written
    int attempts = 0;

    bool WriteLine(const std::string& text) override {
        if (failFrom >= 0 && attempts++ >= failFrom) return false;
        lines.push_back(text);
        return true;
    }
    std::string Where() const override { return "C:\\logs\\run.log"; }

    bool Has(const std::string& text) const {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // Index of the first line holding `text`, or -1.
    int IndexOf(const std::string& text) const {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
    std::string All() const {
        std::string all;
        for (const std::string& line : lines) all += line + "\n";
        return all;
    }
};

// ---- The text of the log ------------------------------------------------------------

struct ModuleLineCase {
    const char* name;
    ModuleFinding finding;
    const char* line;
};

constexpr LibraryState Answered = LibraryState::Answered;

class ModuleLines : public ::testing::TestWithParam<ModuleLineCase> {};

TEST_P(ModuleLines, SayWhatIsInstalledWhatIsDeliveredAndWhetherTicked) {
    FakeLogLines lines;
    TextRunLog log(&lines, nullptr);
    log.ModuleJudged(GetParam().finding);
    ASSERT_EQ(lines.lines.size(), 1u);
    EXPECT_EQ(lines.lines[0], GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleLines,
    ::testing::Values(
        ModuleLineCase{"version6Older",
                       {"GRT", "GRT : 6.7.7.2 ", "", "GRT : 6.8.0.1", true, true, Answered, "GRT : 6.7.7.2 "},
                       "GRT: installed \"GRT : 6.7.7.2 \", delivered \"GRT : 6.8.0.1\", ticked"},
        ModuleLineCase{"version6Current",
                       {"HVQ", "HVQ : 6.8.1.10", "", "HVQ : 6.8.1.10", true, false, Answered, "HVQ : 6.8.1.10"},
                       "HVQ: installed \"HVQ : 6.8.1.10\", delivered \"HVQ : 6.8.1.10\", not ticked"},
        ModuleLineCase{"onlyInVersion5",
                       {"ZOL", "", "ZOL : 5.2.0.0", "ZOL : 6.8.1.27", true, true, LibraryState::Absent, ""},
                       "ZOL: installed in version 5 \"ZOL : 5.2.0.0\", delivered \"ZOL : 6.8.1.27\", ticked"},
        ModuleLineCase{"throughTheVersion4Core",
                       {"GRT", "", "", "GRT : 6.8.0.1", true, true, LibraryState::NotProbed, ""},
                       "GRT: found through the version-4 core, delivered \"GRT : 6.8.0.1\", ticked"},
        ModuleLineCase{"absent",
                       {"XOD", "", "", "XOD : 6.8.1.0", false, false, LibraryState::Absent, ""},
                       "XOD: not installed, delivered \"XOD : 6.8.1.0\", not ticked"},
        // A library that is there is never "not installed", whatever the
        // version-5 one says.
        ModuleLineCase{"queryFailed",
                       {"WKE", "", "WKE : 6.7.5.3 ", "WKE : 6.8.0.1", true, true, LibraryState::QueryFailed, ""},
                       "WKE: query failed, delivered \"WKE : 6.8.0.1\", ticked"},
        ModuleLineCase{"notLoadable",
                       {"WKE", "", "", "WKE : 6.8.0.1", false, false, LibraryState::NotLoadable, ""},
                       "WKE: a library that cannot be loaded, delivered \"WKE : 6.8.0.1\", not ticked"},
        ModuleLineCase{"anotherModule",
                       {"GRT", "", "", "GRT : 6.8.0.1", false, false, Answered, "DUV : 6.8.0.3"},
                       "GRT: a library that answers \"DUV : 6.8.0.3\", not this module, delivered \"GRT : 6.8.0.1\", "
                       "not ticked"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(TextRunLog, AFailedPackageCarriesTheMessageShownAsItsReason) {
    FakeLogLines lines;
    TextRunLog log(&lines, nullptr);
    SilentUserInterface ui(log);
    {
        UnpackReport report(log, "K71402.cab", "./GRT60.dll");
        ui.ShowMessage("missing file", "D:\\Update\\K71402.cab", kMbOk);
    }
    {
        UnpackReport report(log, "K27596.cab", "./HVQ60.dll");
        report.Unpacked(kDir + "\\HVQ60.dll");
    }
    EXPECT_EQ(lines.lines, (std::vector<std::string>{
                               "unpacking K71402.cab to ./GRT60.dll",
                               "message \"missing file\", titled \"D:\\Update\\K71402.cab\"",
                               "failed to unpack K71402.cab: missing file (D:\\Update\\K71402.cab)",
                               "unpacking K27596.cab to ./HVQ60.dll",
                               "unpacked K27596.cab into " + kDir + "\\HVQ60.dll",
                           }));
}

TEST(TextRunLog, OneEventIsOneLineEvenWhenTheMessageHasLineBreaks) {
    FakeLogLines lines;
    TextRunLog log(&lines, nullptr);
    log.MessageShown("first\nsecond\r\nthird", "title");
    ASSERT_EQ(lines.lines.size(), 1u);
    EXPECT_EQ(lines.lines[0], "message \"first second  third\", titled \"title\"");
}

// What the log copies from outside cannot end its line, forge the next one or
// reach a terminal as an escape sequence; printable text, also in UTF-8,
// stays as it is.
TEST(TextRunLog, ControlCharactersFromOutsideAreWrittenAsTheirCodes) {
    FakeLogLines lines;
    TextRunLog log(&lines, nullptr);
    log.ScanStarted("C:\\KAV\r\n2024-05-17 14:03:09.421  exit code 0: updated");
    log.Note("dir \x1b[31mred\x1b[0m \x7f\x07\xc2\x9b" "2J t\xc3\xab" "st \xd1\x82\xd0\xb5");
    log.ModuleJudged({"GRT", "GRT : 6.7\n", "", "GRT : 6.8.0.1", true, true, LibraryState::Answered, "GRT : 6.7\n"});
    ASSERT_EQ(lines.lines.size(), 3u);
    EXPECT_EQ(lines.lines[0], "scan of C:\\KAV<0D><0A>2024-05-17 14:03:09.421  exit code 0: updated");
    EXPECT_EQ(lines.lines[1], "dir <1B>[31mred<1B>[0m <7F><07><9B>2J t\xc3\xab" "st \xd1\x82\xd0\xb5");
    EXPECT_EQ(lines.lines[2], "GRT: installed \"GRT : 6.7<0A>\", delivered \"GRT : 6.8.0.1\", ticked");
}

TEST(TextRunLog, ALogThatCannotBeWrittenIsReportedOnceAndThenLeftAlone) {
    FakeLogLines lines;
    lines.failFrom = 1;
    std::vector<std::string> reports;
    TextRunLog log(&lines, [&](const std::string& r) { reports.push_back(r); });
    log.Note("first");
    log.Note("second");
    log.InstallerMissing("D:\\Update\\INSTDLL.EXE");
    {
        UnpackReport report(log, "K71402.cab", "./GRT60.dll");
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "The log \"C:\\logs\\run.log\" cannot be written; the run goes on without it.");
    EXPECT_EQ(lines.lines, std::vector<std::string>{"first"});
    EXPECT_EQ(lines.attempts, 2) << "nothing is tried after the failure";
}

TEST(LoggedUserInterface, LogsEachBoxAndErrorThenShowsItWithTheUsersAnswer) {
    FakeLogLines lines;
    TextRunLog log(&lines, nullptr);
    FakeUi shown;
    shown.answers = {kIdCancel};
    LoggedUserInterface ui(shown, log);
    EXPECT_EQ(ui.ShowMessage("This utility requires a previous running version", "KAV updater", kMbOkCancel), kIdCancel);
    ui.ShowError("File not found");
    ASSERT_EQ(shown.boxes.size(), 1u);
    EXPECT_EQ(shown.boxes[0].flags, kMbOkCancel);
    EXPECT_EQ(shown.errors, std::vector<std::string>{"File not found"});
    EXPECT_EQ(lines.lines, (std::vector<std::string>{
                               "message \"This utility requires a previous running version\", titled \"KAV updater\"",
                               "error: File not found.",
                           }));
}

// ---- The silent run ------------------------------------------------------------------

// A machine with a version-6 installation in kDir whose GRT is older and
// whose HVQ is current, the updater with every payload and the installer in
// kUpdater, and the installation recorded in the registry.
struct SilentRun : ::testing::Test {
    FakeWorld w{"D:\\Update"};
    FakeLogLines lines;
    TextRunLog log{&lines, nullptr};
    // The run's facts are every event that the log hears, as in the program.
    app::RunFacts facts;
    app::RunLogPair both{log, facts};
    SilentUserInterface ui{both};
    Services services{w.files, [this] { return w.registry.NewAccessor(); }, w.libraries, ui, w.launcher, both};
    TModule holder{w.libraries};
    Switches line = ParseSwitches({"/silent"});
    platform::PublisherKeys publisherKeys;  // none: a build that checks no signature
    static constexpr const char* kReportPath = "E:\\Reports\\run.json";

    void SetUp() override {
        w.files.exePath = kUpdater + "setup.exe";
        w.AddDirectory(kDir);
        for (const std::string& f : Catalogue::RuntimeSetV6()) w.files.AddFile(kDir + "\\" + f);
        w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.7.7.2");
        w.files.AddFile(kDir + "\\GRT60.dll", "old GRT");
        w.libraries.Add(kDir + "\\HVQ60.dll", "HVQ : 6.8.1.10");
        w.files.AddFile(kDir + "\\HVQ60.dll", "current HVQ");
        for (const TUpdatePackage& p : Catalogue::Packages()) w.files.AddFile(kUpdater + p.payload, PayloadOf(p));
        w.files.AddFile(kUpdater + "INSTDLL.EXE");
        Record(kDir);
    }
    void Record(const std::string& dir) { w.registry.Put(kProduct, "Run Directory", {FakeRegistry::Value::Sz, dir}); }
    ExitCode Run() {
        return RunSilently(services, holder, line, log, publisherKeys, Ending());
    }
    app::RunEnding Ending() {
        const app::RunMode mode = line.check ? app::RunMode::Check : app::RunMode::Silent;
        platform::MachineFacts machine;
        machine.netbiosName = "PC-042";
        return {{"1.0.0", "x64", false, machine, mode, "2026-12-17T20:36:23Z", "", "run-1", {"/silent"}}, facts,
                kReportPath,
                [] { return std::string("2026-12-17T20:37:00Z"); }};
    }
    // The report the run wrote, read back as a program reads it.
    nlohmann::json Report() const { return nlohmann::json::parse(w.files.contents.at(kReportPath)); }
    static nlohmann::json ModuleIn(const nlohmann::json& report, const std::string& code) {
        for (const nlohmann::json& module : report.at("modules"))
            if (module.at("code") == code) return module;
        return nullptr;
    }
    // The record that deployment tools detect, as an earlier release left it.
    static constexpr const char* kRecord = "hklm\\SOFTWARE\\Tarvex\\KAV Module Updater";
    void RecordOfAnEarlierRelease() { w.registry.Put(kRecord, "Release", {FakeRegistry::Value::Sz, "0.9.0"}); }
    // As this release's run left it once it had handed over on kDir.
    void RecordOfThisReleasesHandOver() {
        w.registry.Put(kRecord, "Release", {FakeRegistry::Value::Sz, KAV_VERSION_TEXT});
        w.registry.Put(kRecord, "InstallDir", {FakeRegistry::Value::Sz, kDir});
        w.registry.Put(kRecord, "Installer", {FakeRegistry::Value::Sz, "handedOver"});
    }
    std::string RecordedRelease() const {
        const FakeRegistry::Value* release = w.registry.Find(kRecord, "Release");
        return release ? release->text : "(none)";
    }
    ::testing::AssertionResult InOrder(const std::vector<std::string>& texts) const {
        int last = -1;
        for (const std::string& text : texts) {
            const int at = lines.IndexOf(text);
            if (at <= last) return ::testing::AssertionFailure() << "not in order: " << text << "\n" << lines.All();
            last = at;
        }
        return ::testing::AssertionSuccess();
    }
    bool Replaced(const std::string& name) const { return w.files.contents.at(kDir + "\\" + name) != "old GRT"; }
};

TEST_F(SilentRun, UpdatesTheTickedModulesRepairsAndHandsOverLoggingEachStep) {
    EXPECT_EQ(Run(), ExitCode::Success) << lines.All();
    EXPECT_TRUE(Replaced("GRT60.dll"));
    EXPECT_EQ(w.files.contents.at(kDir + "\\HVQ60.dll"), "current HVQ");
    EXPECT_EQ(w.files.files.count(kUpdater + "_SETUP.1"), 1u);
    EXPECT_EQ(w.registry.Find(kService, "Start")->number, 2);
    ASSERT_EQ(w.launcher.starts.size(), 1u);
    EXPECT_EQ(w.launcher.starts[0].args, (std::vector<std::string>{kUpdater + "INSTDLL.EXE", "\"" + kDir + "\""}));
    EXPECT_TRUE(w.ui.boxes.empty());

    // The log tells the run in order.
    const std::vector<std::string> inOrder = {
        "updater directory: D:\\Update\\",
        "installation directory recorded by the product: " + kDir,
        "scan of " + kDir,
        "version-6 runtime set complete: v6 valid",
        "version-5 runtime set incomplete: cant find  cp3240mt.dll",
        "GRT: installed \"GRT : 6.7.7.2\", delivered \"GRT : 6.8.0.1\", ticked",
        "HVQ: installed \"HVQ : 6.8.1.10\", delivered \"HVQ : 6.8.1.10\", not ticked",
        "XOD: not installed, delivered \"XOD : 6.8.1.0\", not ticked",
        "update run started",
        "repair \"NTPort driver\": done",
        "repair \"Fix Uninstaller\": done",
        "repair \"Reset Defaults\": skipped, not chosen",
        "unpacked K71402.cab into " + kDir + "\\GRT60.dll",
        "unpacked K08619.cab into D:\\Update\\_SETUP.1",
        "message \"An InstallShield will now be lauched to complete the update Please ensure",
        "installer started: D:\\Update\\INSTDLL.EXE \"" + kDir + "\"",
        "update run ended",
        "exit code 0: updated",
    };
    EXPECT_TRUE(InOrder(inOrder));
    EXPECT_FALSE(lines.Has("unpacking K27596.cab")) << "HVQ is current";
}

// The silent run is the window's update run: the same registry work, files
// and hand-off as pressing Update on the same machine, in the same order.
// What runs of ours left behind goes with every update run, whatever it
// finds to do: after its packages, or at once when it has none to unpack.
// Each file is logged and listed in the report; one that another program
// holds goes at the next restart; a look-alike stays and is said. /check
// only finds them.
struct LeftoverCase {
    const char* name;
    std::vector<std::string> switches;  // after /silent /report=...
    void (*arrange)(SilentRun&);
    ExitCode code;
    const char* fate;     // the leftover's fate in the report
    bool gone;            // the leftover's file is gone afterwards
    std::string logged;   // the log's line for it, after "<leftover>" is put in
};

class SilentLeftovers : public SilentRun, public ::testing::WithParamInterface<LeftoverCase> {};

TEST_P(SilentLeftovers, GoWithEveryUpdateRunAndAreOnlyFoundByCheck) {
    const LeftoverCase& c = GetParam();
    std::vector<std::string> arguments{"/silent", std::string("/report=") + kReportPath};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    line = ParseSwitches(arguments);
    ASSERT_TRUE(line.Good());
    const std::string leftover = kDir + "\\GRT60.dll.1a4-0.kav-new", beside = std::string(kReportPath) + ".9c-2.kav-new";
    const std::string lookAlike = kDir + "\\GRT60.dll.kav-pending";
    for (const std::string& path : {leftover, beside}) w.files.AddFile(path, "half");
    w.files.leftovers[kDir + "\\GRT60.dll"] = {leftover};
    w.files.leftovers[kReportPath] = {beside};
    w.files.lookAlikes[lookAlike] = "it is a link";
    c.arrange(*this);

    EXPECT_EQ(Run(), c.code) << lines.All();
    EXPECT_EQ(w.files.FileExists(leftover), !c.gone);
    EXPECT_EQ(w.files.FileExists(beside), line.check) << "only /check leaves the report's";
    std::string logged = c.logged;
    logged.replace(logged.find("<leftover>"), 10, leftover);
    EXPECT_TRUE(lines.Has(logged)) << lines.All();
    EXPECT_TRUE(lines.Has("left as it is: " + lookAlike +
                          " is named like a file this program leaves behind, but it is a link"))
        << lines.All();
    const nlohmann::json listed = Report().at("leftovers");
    ASSERT_EQ(listed.size(), 3u) << listed.dump(2);
    EXPECT_EQ(listed[0].at("path"), lookAlike);
    EXPECT_EQ(listed[0].at("fate"), "kept");
    EXPECT_EQ(listed[1].at("path"), leftover);
    EXPECT_EQ(listed[1].at("fate"), c.fate);
    EXPECT_EQ(listed[2].at("path"), beside);
    // Every module's place is swept once, and the report's.
    EXPECT_EQ(std::count(w.files.leftoverSweeps.begin(), w.files.leftoverSweeps.end(),
                         kDir + "\\GRT60.dll" + (line.check ? " (find)" : "")),
              1);
    EXPECT_EQ(std::count(w.files.leftoverSweeps.begin(), w.files.leftoverSweeps.end(),
                         kUpdater + "_SETUP.1" + (line.check ? " (find)" : "")),
              1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SilentLeftovers,
    ::testing::Values(
        LeftoverCase{"update", {}, [](SilentRun&) {}, ExitCode::Success, "removed", true,
                     "removed <leftover>, left by an interrupted run"},
        LeftoverCase{"nothingToDo", {},
                     [](SilentRun& s) {
                         s.w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.8.0.1");
                         s.RecordOfThisReleasesHandOver();
                     },
                     ExitCode::Success, "removed", true, "removed <leftover>, left by an interrupted run"},
        LeftoverCase{"notQueried", {},
                     [](SilentRun& s) { s.w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.7.7.2").faults = true; },
                     ExitCode::ModulesNotQueried, "removed", true, "removed <leftover>, left by an interrupted run"},
        LeftoverCase{"heldByAnotherProgram", {}, [](SilentRun& s) { s.w.files.heldLeftovers.insert(kDir + "\\GRT60.dll.1a4-0.kav-new"); },
                     ExitCode::Success, "removedAtRestart", false,
                     "in use by another program: <leftover>, left by an interrupted run, is removed at the next "
                     "restart of Windows"},
        LeftoverCase{"check", {"/check"}, [](SilentRun&) {}, ExitCode::UpdateNeeded, "found", false,
                     "found <leftover>, left by an interrupted run: an update run removes it"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A module in use: "file in use" as always, then its payload passes every
// check into content that replaces it at the next restart, and the log
// says so in the run's order.
TEST_F(SilentRun, AModuleInUseIsCheckedThenScheduledForTheNextRestart) {
    w.files.lockedFiles.insert(kDir + "\\GRT60.dll");
    EXPECT_EQ(Run(), ExitCode::RestartRequired) << lines.All();
    EXPECT_EQ(w.files.contents.at(kDir + "\\GRT60.dll"), "old GRT");
    EXPECT_EQ(w.files.atRestart.at(kDir + "\\GRT60.dll"), MinimalImage(OwnImageMachine()));
    EXPECT_TRUE(InOrder({"message \"file in use\", titled \"" + kDir + "\\GRT60.dll\"",
                         "unpacked and checked K71402.cab for " + kDir + "\\GRT60.dll, which is in use",
                         "unpacked K08619.cab into D:\\Update\\_SETUP.1",
                         "scheduled: " + kDir + "\\GRT60.dll is replaced with K71402.cab at the next restart",
                         "installer started", "exit code 3010: updated, but modules in use"}));
}

// A library whose query fails is named in the log with what it did, and
// counted; the run goes on with what could be queried, but cannot call the
// installation done: whether that library is current is unknown.
TEST_F(SilentRun, AFailedProbeIsLoggedWithTheLibraryAndWhatItDid) {
    w.libraries.Add(kDir + "\\HVQ60.dll", "HVQ : 6.8.1.10").faults = true;
    EXPECT_EQ(Run(), ExitCode::ModulesNotQueried) << lines.All();
    EXPECT_TRUE(InOrder({"probe of " + kDir + "\\HVQ60.dll failed: access violation",
                         "1 module library could not be queried: HVQ60.dll", "update run started",
                         "unpacked K71402.cab into " + kDir + "\\GRT60.dll",
                         "HVQ: not queried, so not known to be at the delivered version: query failed: access violation",
                         "this release is not what the installation has", "exit code 1610"}));
    EXPECT_EQ(RecordedRelease(), "(none)");
}

// The record's RestartPending holds only while a replacement of ours waits
// for the restart: the first run after it, which finds none, clears it, also
// one that fails and withdraws Release.
struct RestartPendingCase {
    const char* name;
    void (*arrange)(SilentRun&);
    std::int32_t restartPending;
};

class RestartPendingRecord : public SilentRun, public ::testing::WithParamInterface<RestartPendingCase> {};

TEST_P(RestartPendingRecord, HoldsOnlyWhileAReplacementOfOursWaits) {
    RecordOfThisReleasesHandOver();
    w.registry.Put(kRecord, "RestartPending", {FakeRegistry::Value::Dword, "", 1});
    GetParam().arrange(*this);
    Run();
    const FakeRegistry::Value* value = w.registry.Find(kRecord, "RestartPending");
    ASSERT_NE(value, nullptr) << lines.All();
    EXPECT_EQ(value->number, GetParam().restartPending) << lines.All();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestartPendingRecord,
    ::testing::Values(
        RestartPendingCase{"nothingToDoAfterTheRestart",
                           [](SilentRun& s) { s.w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.8.0.1"); }, 0},
        RestartPendingCase{"aFailedPackageAfterTheRestart",
                           [](SilentRun& s) { s.w.files.contents.erase(kUpdater + "K71402.cab"); }, 0},
        RestartPendingCase{"aFailedPackageWhileAnEarlierRunsReplacementWaits",
                           [](SilentRun& s) {
                               s.w.files.contents.erase(kUpdater + "K71402.cab");
                               s.w.files.atRestart[kDir + "\\BXN60.dll"] = "an earlier run's";
                           },
                           1}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Nothing ticked because queries failed is no "nothing to do": the run says
// it could not tell, with a code of its own, and changes nothing.
TEST_F(SilentRun, NothingTickedButFailedQueriesIsNotNothingToDo) {
    w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.7.7.2").faults = true;
    w.libraries.Add(kDir + "\\HVQ60.dll", "HVQ : 6.8.1.10").faults = true;
    EXPECT_EQ(Run(), ExitCode::ModulesNotQueried) << lines.All();
    EXPECT_TRUE(InOrder({"2 module libraries could not be queried: GRT60.dll, HVQ60.dll",
                         "exit code 1610: module libraries could not be loaded or queried"}));
    EXPECT_FALSE(lines.Has("nothing to do")) << lines.All();
    EXPECT_FALSE(lines.Has("update run started")) << lines.All();
    EXPECT_TRUE(w.launcher.starts.empty());
}

TEST_F(SilentRun, DoesWhatTheWindowsUpdateDoes) {
    FakeWorld window{"D:\\Update"};
    window.files = w.files;
    window.ConnectFiles();
    window.files.driveCurrentDirs = {{'c', kDir}};
    window.registry = w.registry;
    window.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.7.7.2");
    window.libraries.Add(kDir + "\\HVQ60.dll", "HVQ : 6.8.1.10");
    window.form->FormCreate();
    window.form->UpdateClick();

    // The update itself; what a run adds at its end (the record, the
    // report) is the program's, not the form's.
    app::RunEnding noReport = Ending();
    noReport.reportPath.clear();
    ASSERT_EQ(RunSilently(services, holder, line, log, publisherKeys, noReport), ExitCode::Success);
    EXPECT_EQ(w.files.contents, window.files.contents);
    std::vector<std::string> updateRegistryLog;
    for (const std::string& entry : w.registry.log)
        if (entry.find(FakeRegistry::Lower(kRecord)) == std::string::npos) updateRegistryLog.push_back(entry);
    EXPECT_EQ(updateRegistryLog, window.registry.log);
    ASSERT_EQ(w.launcher.starts.size(), 1u);
    ASSERT_EQ(window.launcher.starts.size(), 1u);
    EXPECT_EQ(w.launcher.starts[0].args, window.launcher.starts[0].args);
    EXPECT_EQ(w.libraries.loadAttempts, window.libraries.loadAttempts);
}

struct OutcomeCase {
    const char* name;
    std::vector<std::string> switches;  // after /silent
    void (*arrange)(SilentRun&);
    ExitCode code;
    std::string logged;     // a line the log must hold
    bool changesAnything;   // files, registry repairs or the installer
    const char* grt;        // GRT's outcome in the report
    const char* release;    // the record's Release afterwards; an earlier release's was "0.9.0"
};

class SilentOutcomes : public SilentRun, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(SilentOutcomes, EndWithTheirExitCodeAndSayWhyInTheLog) {
    const OutcomeCase& c = GetParam();
    std::vector<std::string> arguments{"/silent"};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    line = ParseSwitches(arguments);
    ASSERT_TRUE(line.Good());
    RecordOfAnEarlierRelease();
    c.arrange(*this);
    const auto registryBefore = w.registry.keys;
    auto filesBefore = w.files.contents;
    EXPECT_EQ(Run(), c.code) << lines.All();
    EXPECT_TRUE(lines.Has(c.logged)) << lines.All();
    EXPECT_EQ(lines.lines.back(),
              "exit code " + std::to_string(static_cast<int>(c.code)) + ": " + ExitCodeMeaning(c.code));
    EXPECT_TRUE(w.ui.boxes.empty() && w.ui.errors.empty());

    // The report agrees with the log and the exit code.
    const nlohmann::json written = Report();
    EXPECT_EQ(written.at("exitCode"), static_cast<int>(c.code));
    EXPECT_EQ(written.at("exitMeaning"), ExitCodeMeaning(c.code));
    EXPECT_EQ(written.at("mode"), std::string(line.check ? "check" : "silent"));
    const nlohmann::json grt = ModuleIn(written, "GRT");
    EXPECT_EQ(grt.is_null() ? "(not judged)" : grt.at("outcome").get<std::string>(), c.grt) << written.dump(2);
    if (!grt.is_null() && grt.at("outcome") == "failed") {
        EXPECT_FALSE(grt.at("reason").is_null());
    }
    // A dashboard counts by the code what a person reads in the sentence.
    if (!grt.is_null()) {
        EXPECT_EQ(grt.at("reasonCode").is_null(), grt.at("reason").is_null());
    }
    EXPECT_EQ(RecordedRelease(), c.release) << lines.All();
    if (line.check) {  // nothing at all, byte for byte, the record included
        filesBefore[kReportPath] = w.files.contents.at(kReportPath);
        EXPECT_EQ(w.files.contents, filesBefore);
        EXPECT_EQ(w.registry.keys, registryBefore);
    }
    if (!c.changesAnything) {
        EXPECT_EQ(w.files.contents.at(kDir + "\\GRT60.dll"), "old GRT");
        EXPECT_EQ(w.files.files.count(kUpdater + "_SETUP.1"), 0u);
        EXPECT_TRUE(w.launcher.starts.empty());
        EXPECT_FALSE(w.registry.HasKey(kService));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SilentOutcomes,
    ::testing::Values(
        // Every module current: nothing to do once this release's installer
        // was handed over here; until then the run hands over to it.
        OutcomeCase{"nothingToDo", {},
                    [](SilentRun& s) {
                        s.w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.8.0.1");
                        s.RecordOfThisReleasesHandOver();
                    },
                    ExitCode::Success, "nothing to do", false, "current", "1.0.0"},
        // Never a downgrade unattended: a newer module is left as it is and counts as current.
        OutcomeCase{"newerLeftAsItIs", {},
                    [](SilentRun& s) {
                        s.w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.9.0.0");
                        s.RecordOfThisReleasesHandOver();
                    },
                    ExitCode::Success, "GRT: installed 6.9.0.0 is newer than the delivered 6.8.0.1: left as it is",
                    false, "newer", "1.0.0"},
        OutcomeCase{"currentButInstallerNeverHandedOver", {},
                    [](SilentRun& s) { s.w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.8.0.1"); },
                    ExitCode::Success, "installer has not been handed over on this installation: the update hands over", true,
                    "current", "1.0.0"},
        OutcomeCase{"currentWithTheInstallerLeftToTheAdministrator", {"/noinstaller"},
                    [](SilentRun& s) { s.w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.8.0.1"); },
                    ExitCode::Success, "nothing to do", false, "current", "1.0.0"},
        // A module file that does not load is not current, whatever the rest.
        OutcomeCase{"notLoadable", {},
                    [](SilentRun& s) {
                        s.w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.8.0.1");
                        s.w.libraries.libraries.erase(kDir + "\\HVQ60.dll");  // the file stays: no library
                        s.RecordOfThisReleasesHandOver();
                    },
                    ExitCode::ModulesNotQueried, "HVQ: not loadable, so not known to be at the delivered version", false,
                    "current", "(none)"},
        OutcomeCase{"missingPayload", {},
                    [](SilentRun& s) { s.w.files.contents.erase(kUpdater + "K71402.cab"); }, ExitCode::PackagesFailed,
                    "failed to unpack K71402.cab: missing file (D:\\Update\\K71402.cab)", true, "failed", "(none)"},
        // A module in use is replaced at the next restart, which deployment
        // tools know as 3010; unless asked not to, or anything else failed.
        OutcomeCase{"moduleInUse", {}, [](SilentRun& s) { s.w.files.lockedFiles.insert(kDir + "\\GRT60.dll"); },
                    ExitCode::RestartRequired,
                    "scheduled: " + kDir + "\\GRT60.dll is replaced with K71402.cab at the next restart of Windows",
                    true, "scheduled", "1.0.0"},
        OutcomeCase{"moduleInUseLeftAsAsked", {"/inuse=fail"},
                    [](SilentRun& s) { s.w.files.lockedFiles.insert(kDir + "\\GRT60.dll"); },
                    ExitCode::PackagesFailed, "failed to unpack K71402.cab: file in use (" + kDir + "\\GRT60.dll)",
                    true, "failed", "(none)"},
        OutcomeCase{"moduleInUseAndAPackageFailed", {},
                    [](SilentRun& s) {
                        s.w.files.lockedFiles.insert(kDir + "\\GRT60.dll");
                        s.w.files.contents.erase(kUpdater + "K08619.cab");
                    },
                    ExitCode::PackagesFailed, "failed to unpack K08619.cab: missing file", true, "scheduled", "(none)"},
        OutcomeCase{"moduleInUseThatCannotBeScheduled", {},
                    [](SilentRun& s) {
                        s.w.files.lockedFiles.insert(kDir + "\\GRT60.dll");
                        s.w.files.unschedulable[kDir + "\\GRT60.dll"] = "Access denied. (error 5)";
                    },
                    ExitCode::PackagesFailed,
                    "failed to unpack K71402.cab: " + kDir + "\\GRT60.dll is in use and is not replaced at the next "
                    "restart",
                    true, "failed", "(none)"},
        // The rescan is the witness: a module still behind fails the run,
        // whatever its package reported, and the log says what it answers.
        OutcomeCase{"replacementOfAnotherRelease", {},
                    [](SilentRun& s) {
                        s.w.libraries.Add(FakeFileSystem::SealedPath(kDir + "\\GRT60.dll"), "GRT : 6.7.7.2 dated 2006");
                    },
                    ExitCode::PackagesFailed,
                    "failed to unpack K71402.cab: GRT60.dll was not replaced: the new library answers \"GRT : 6.7.7.2 "
                    "\", not the delivered \"GRT : 6.8.0.1\". (" + kDir + "\\GRT60.dll)",
                    true, "failed", "(none)"},
        OutcomeCase{"behindAfterTheRescan", {},
                    [](SilentRun& s) { s.w.files.replaced = nullptr; },  // the rescan finds the old library
                    ExitCode::PackagesFailed,
                    "GRT: not at the delivered version after the update: " + kDir +
                        "\\GRT60.dll answers \"GRT : 6.7.7.2\", delivered \"GRT : 6.8.0.1\"",
                    true, "failed", "(none)"},
        OutcomeCase{"earlierScheduleTakenBack", {},
                    [](SilentRun& s) { s.w.files.atRestart[kDir + "\\GRT60.dll"] = "an earlier run's"; },
                    ExitCode::Success,
                    "withdrawn: the replacement of " + kDir +
                        "\\GRT60.dll that an earlier run scheduled for the next restart of Windows",
                    true, "replaced", "1.0.0"},
        OutcomeCase{"earlierScheduleThatStays", {},
                    [](SilentRun& s) {
                        s.w.files.atRestart[kDir + "\\GRT60.dll"] = "an earlier run's";
                        s.w.files.unwithdrawable[kDir + "\\GRT60.dll"] = "Access denied. (error 5)";
                    },
                    ExitCode::PackagesFailed,
                    "failed to unpack K71402.cab: GRT60.dll was not replaced: what an earlier run scheduled to "
                    "replace it at the next restart of Windows cannot be withdrawn: Access denied. (error 5)",
                    true, "failed", "(none)"},
        OutcomeCase{"moduleInUseLeftOverAnEarlierSchedule", {"/inuse=fail"},
                    [](SilentRun& s) {
                        s.w.files.lockedFiles.insert(kDir + "\\GRT60.dll");
                        s.w.files.atRestart[kDir + "\\GRT60.dll"] = "an earlier run's";
                    },
                    ExitCode::PackagesFailed,
                    "withdrawn: the replacement of " + kDir +
                        "\\GRT60.dll that an earlier run scheduled for the next restart of Windows",
                    true, "failed", "(none)"},
        OutcomeCase{"missingSetupData", {},
                    [](SilentRun& s) { s.w.files.contents.erase(kUpdater + "K08619.cab"); }, ExitCode::PackagesFailed,
                    "failed to unpack K08619.cab: missing file", true, "replaced", "(none)"},
        OutcomeCase{"missingInstaller", {},
                    [](SilentRun& s) { s.w.files.files.erase(kUpdater + "INSTDLL.EXE"); }, ExitCode::PackagesFailed,
                    "installer missing: D:\\Update\\INSTDLL.EXE", true, "replaced", "(none)"},
        OutcomeCase{"noInstallerAsked", {"/noinstaller"}, [](SilentRun&) {}, ExitCode::Success,
                    "installer not started, as asked (/noinstaller)", true, "replaced", "1.0.0"},
        // The installer's own result is the end of the update: a start that
        // fails, a failure code, or no end by the deadline fail the run.
        OutcomeCase{"installerFailsToStart", {}, [](SilentRun& s) { s.w.launcher.startError = 193; },
                    ExitCode::PackagesFailed,
                    "the installer could not be started: D:\\Update\\INSTDLL.EXE: Not a valid Win32 application. "
                    "(error 193)",
                    true, "replaced", "(none)"},
        OutcomeCase{"installerEnds", {}, [](SilentRun&) {}, ExitCode::Success,
                    "the installer D:\\Update\\INSTDLL.EXE ended with exit code 0", true, "replaced", "1.0.0"},
        OutcomeCase{"installerAsksForARestart", {}, [](SilentRun& s) { s.w.launcher.exitCode = 3010; },
                    ExitCode::RestartRequired,
                    "ended with exit code 3010: a restart of Windows completes the installation", true, "replaced",
                    "1.0.0"},
        OutcomeCase{"installerBeganARestart", {}, [](SilentRun& s) { s.w.launcher.exitCode = 1641; },
                    ExitCode::RestartRequired, "ended with exit code 1641: a restart of Windows", true, "replaced",
                    "1.0.0"},
        OutcomeCase{"installerFails", {}, [](SilentRun& s) { s.w.launcher.exitCode = 1603; },
                    ExitCode::PackagesFailed, "ended with exit code 1603: the installation did not succeed", true,
                    "replaced", "(none)"},
        OutcomeCase{"installerEndsWithAStatus", {}, [](SilentRun& s) { s.w.launcher.exitCode = 0xC0000005u; },
                    ExitCode::PackagesFailed, "ended with exit code 3221225477 (0xC0000005): the installation did not",
                    true, "replaced", "(none)"},
        OutcomeCase{"installerStillRunning", {"/installerwait=60"},
                    [](SilentRun& s) { s.w.launcher.exitCode = std::nullopt; }, ExitCode::PackagesFailed,
                    "the installer D:\\Update\\INSTDLL.EXE (process 4001) is still running after 60 seconds "
                    "(/installerwait): it is left running",
                    true, "replaced", "(none)"},
        OutcomeCase{"installerNotWaitedFor", {"/installerwait=0"},
                    [](SilentRun& s) { s.w.launcher.exitCode = 1603; }, ExitCode::Success,
                    "installer started: D:\\Update\\INSTDLL.EXE \"" + kDir + "\" (process 4001)", true, "replaced",
                    "1.0.0"},
        OutcomeCase{"noRecordNoDir", {}, [](SilentRun& s) { s.w.registry.keys.clear(); },
                    ExitCode::InstallationNotFound, "no installation directory is recorded, and none was given", false, "(not judged)", "(none)"},
        OutcomeCase{"recordOfTheWrongType", {},
                    [](SilentRun& s) {
                        s.w.registry.Put(kProduct, "Run Directory", {FakeRegistry::Value::Dword, "\x01", 1});
                    },
                    ExitCode::InstallationNotFound, "error: Invalid data type for 'Run Directory'", false, "(not judged)", "0.9.0"},
        OutcomeCase{"recordedDirectoryGone", {}, [](SilentRun& s) { s.Record("C:\\Gone"); },
                    ExitCode::InstallationNotFound, "error: File not found.", false, "(not judged)", "0.9.0"},
        OutcomeCase{"relativeRecord", {},
                    [](SilentRun& s) {
                        s.Record("k\\p\\inst");
                        s.w.AddDirectory("k\\p\\inst");
                    },
                    ExitCode::InstallationNotFound,
                    "the installation directory recorded by the product is not a full path with a drive letter: "
                    "k\\p\\inst",
                    false, "(not judged)", "0.9.0"},
        OutcomeCase{"recordWithoutRoot", {}, [](SilentRun& s) { s.Record("C:KAV"); }, ExitCode::InstallationNotFound,
                    "not a full path with a drive letter: C:KAV", false, "(not judged)", "0.9.0"},
        OutcomeCase{"givenDirectoryGone", {"/dir=E:\\KAV"}, [](SilentRun&) {}, ExitCode::InstallationNotFound,
                    "installation directory given with /dir: E:\\KAV", false, "(not judged)", "0.9.0"},
        OutcomeCase{"notAnInstallation", {"/dir=C:\\Other"}, [](SilentRun& s) { s.w.AddDirectory("C:\\Other"); },
                    ExitCode::InstallationNotFound, "not a recognised installation", false, "notFound", "0.9.0"},
        OutcomeCase{"startedFromAShare", {},
                    [](SilentRun& s) { s.w.files.exePath = "\\\\server\\share\\setup.exe"; }, ExitCode::NetworkRefused,
                    "message \"This utility will not run over a network\"", false, "(not judged)", "0.9.0"},
        OutcomeCase{"refusedRegistryWrite", {}, [](SilentRun& s) { s.w.registry.refusedValues = {"ImagePath"}; },
                    ExitCode::StoppedByError, "error: Failed to set data for 'ImagePath'", true, "notReached", "(none)"},
        // /check: the scan, and nothing else; 0 means nothing is left to do.
        OutcomeCase{"checkFindsAModuleBehind", {"/check"}, [](SilentRun&) {}, ExitCode::UpdateNeeded,
                    "an update would replace: GRT; nothing was changed", false, "behind", "0.9.0"},
        OutcomeCase{"checkFindsEverythingCurrent", {"/check"},
                    [](SilentRun& s) {
                        s.w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.8.0.1");
                        s.RecordOfThisReleasesHandOver();
                    },
                    ExitCode::Success, "current: every module found is at the delivered version", false,
                    "current", "1.0.0"},
        OutcomeCase{"checkFindsANewerModule", {"/check"},
                    [](SilentRun& s) {
                        s.w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.9.0.0");
                        s.RecordOfThisReleasesHandOver();
                    },
                    ExitCode::Success, "current: every module found is at the delivered version or newer", false,
                    "newer", "1.0.0"},
        // Whether a restart is pending is the system's list, not the record.
        OutcomeCase{"checkFindsAReplacementWaitingForTheRestart", {"/check"},
                    [](SilentRun& s) { s.w.files.atRestart[kDir + "\\GRT60.dll"] = "an earlier run's"; },
                    ExitCode::UpdateNeeded, "restart pending: GRT replaced at the next restart of Windows", false,
                    "behind", "0.9.0"},
        OutcomeCase{"checkFindsTheInstallerNeverHandedOver", {"/check"},
                    [](SilentRun& s) { s.w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.8.0.1"); },
                    ExitCode::UpdateNeeded, "an update would hand over to it; nothing was changed", false,
                    "current", "0.9.0"},
        OutcomeCase{"checkCannotQuery", {"/check"},
                    [](SilentRun& s) { s.w.libraries.Add(kDir + "\\GRT60.dll", "GRT : 6.7.7.2").faults = true; },
                    ExitCode::ModulesNotQueried, "1 module library could not be queried: GRT60.dll", false, "queryFailed",
                    "0.9.0"},
        OutcomeCase{"checkBehindAndCannotQueryAnother", {"/check"},
                    [](SilentRun& s) { s.w.libraries.Add(kDir + "\\HVQ60.dll", "HVQ : 6.8.1.10").faults = true; },
                    ExitCode::UpdateNeeded, "an update would replace: GRT; nothing was changed", false, "behind",
                    "0.9.0"},
        OutcomeCase{"checkOfNoInstallation", {"/check", "/dir=C:\\Other"},
                    [](SilentRun& s) { s.w.AddDirectory("C:\\Other"); }, ExitCode::InstallationNotFound,
                    "not a recognised installation", false, "notFound", "0.9.0"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// What the report says of the installer, beside the exit code: whether it
// started, its exit code when the run waited for it to end, and why the
// hand-over did not complete the update. The run waits as long as asked and
// hands the switches given for the installer after the directory.
struct InstallerReportCase {
    const char* name;
    std::vector<std::string> switches;  // after /silent
    void (*arrange)(FakeLauncher&);
    bool started;
    nlohmann::json exitCode;
    nlohmann::json error;
    nlohmann::json errorCode;
    bool restartRequired;
    std::vector<unsigned> waits;
};

class InstallerReports : public SilentRun, public ::testing::WithParamInterface<InstallerReportCase> {};

TEST_P(InstallerReports, SayWhetherItStartedHowItEndedAndWhy) {
    const InstallerReportCase& c = GetParam();
    std::vector<std::string> arguments{"/silent"};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    line = ParseSwitches(arguments);
    ASSERT_TRUE(line.Good()) << line.problems[0];
    c.arrange(w.launcher);
    Run();
    const nlohmann::json written = Report();
    EXPECT_EQ(written.at("installerStarted"), c.started);
    EXPECT_EQ(written.at("installerExitCode"), c.exitCode);
    EXPECT_EQ(written.at("installerError"), c.error);
    EXPECT_EQ(written.at("installerErrorCode"), c.errorCode);
    EXPECT_EQ(written.at("restartRequired"), c.restartRequired);
    EXPECT_EQ(w.launcher.waits, c.waits);
    ASSERT_EQ(w.launcher.starts.size(), 1u);
    EXPECT_EQ(w.launcher.starts[0].args, (std::vector<std::string>{kUpdater + "INSTDLL.EXE", "\"" + kDir + "\""}));
    EXPECT_EQ(w.launcher.starts[0].rawTail, line.installerSwitches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerReports,
    ::testing::Values(
        InstallerReportCase{"endsByDefault", {}, [](FakeLauncher&) {}, true, 0, nullptr, nullptr, false, {1800}},
        InstallerReportCase{"failsToStart", {}, [](FakeLauncher& l) { l.startError = 193; }, false, nullptr,
                            "not started: D:\\Update\\INSTDLL.EXE: Not a valid Win32 application. (error 193)",
                            "installerNotStarted", false, {}},
        InstallerReportCase{"asksForARestart", {"/installerargs=/S /v/qn"}, [](FakeLauncher& l) { l.exitCode = 3010; },
                            true, 3010, nullptr, nullptr, true, {1800}},
        InstallerReportCase{"fails", {"/installerwait=120"}, [](FakeLauncher& l) { l.exitCode = 1603; }, true, 1603,
                            "ended with exit code 1603: the installation did not succeed", "installerFailed", false, {120}},
        InstallerReportCase{"stillRunning", {"/installerwait=5"}, [](FakeLauncher& l) { l.exitCode = std::nullopt; },
                            true, nullptr, "still running after 5 seconds (process 4001); left running", "installerStillRunning",
                            false, {5}},
        InstallerReportCase{"notWaitedFor", {"/installerwait=0"}, [](FakeLauncher& l) { l.exitCode = 1603; }, true,
                            nullptr, nullptr, nullptr, false, {}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(SilentRun, NeverGuessesTheDefaultDirectory) {
    w.registry.keys.clear();
    w.AddDirectory("C:\\Program Files\\Tarvex\\KAV");  // even where the default exists
    w.files.changeDirectoryCalls = 0;
    EXPECT_EQ(Run(), ExitCode::InstallationNotFound);
    EXPECT_EQ(w.files.changeDirectoryCalls, 0);
    EXPECT_TRUE(w.libraries.loadAttempts.empty());
    EXPECT_TRUE(w.registry.keys.empty()) << "a run that ends with 1605 creates no key";
}

// The record is only read: a silent run or /check that finds no product key
// leaves none behind (whatever its end), and one that finds it reads it
// through a key opened for reading.
TEST_F(SilentRun, ReadsTheRecordAndCreatesNoKey) {
    for (const char* mode : {"/silent", "/check"}) {
        SCOPED_TRACE(mode);
        w.registry.keys.clear();
        w.registry.log.clear();
        line = ParseSwitches({mode});
        EXPECT_EQ(Run(), ExitCode::InstallationNotFound);
        EXPECT_TRUE(w.registry.keys.empty());
        EXPECT_EQ(w.registry.log, (std::vector<std::string>{"open for reading hkcu\\software\\tarvex\\kav"}));

        Record(kDir);
        w.registry.log.clear();
        line = ParseSwitches({mode, "/noinstaller"});
        Run();
        ASSERT_FALSE(w.registry.log.empty());
        EXPECT_EQ(w.registry.log[0], "open for reading hkcu\\software\\tarvex\\kav");
        for (const std::string& entry : w.registry.log)
            EXPECT_NE(entry, "open hkcu\\software\\tarvex\\kav") << "opened for writing";
    }
}

TEST_F(SilentRun, RefusesANetworkStartBeforeTouchingTheRegistry) {
    w.files.exePath = "\\\\server\\share\\setup.exe";
    const int accessors = w.registry.accessorsMade;
    EXPECT_EQ(Run(), ExitCode::NetworkRefused);
    EXPECT_EQ(w.registry.accessorsMade, accessors);
}

TEST_F(SilentRun, GivenDirectoryOverridesTheRecordAndRepairsFollowTheSwitch) {
    Record("C:\\Elsewhere");
    line = ParseSwitches({"/silent", "/dir=" + kDir, "/repairs=reset"});
    EXPECT_EQ(Run(), ExitCode::Success) << lines.All();
    EXPECT_TRUE(Replaced("GRT60.dll"));
    EXPECT_FALSE(w.registry.HasKey(kService));
    EXPECT_EQ(w.registry.Find(std::string(kProduct) + "\\Communication", "Io Port")->number, 999);
    EXPECT_TRUE(lines.Has("repair \"NTPort driver\": skipped, not chosen"));
    EXPECT_TRUE(lines.Has("repair \"Reset Defaults\": done"));
}

TEST_F(SilentRun, EachRepairIsLoggedAsDoneOrSkippedWithWhy) {
    line = ParseSwitches({"/silent", "/repairs=driver,reset"});
    w.registry.unopenable = {FakeRegistry::Lower(kService)};
    EXPECT_EQ(Run(), ExitCode::Success) << lines.All();
    EXPECT_TRUE(InOrder({"repair \"NTPort driver\": skipped, its registry key cannot be opened or created",
                         "repair \"Fix Uninstaller\": skipped, not chosen", "repair \"Reset Defaults\": done"}));
}

// A version-5 installation is updated to version 6: every module found in
// version 5 is ticked (HVQ excepted, as in the window).
TEST_F(SilentRun, UpgradesAVersion5Installation) {
    const std::string v5 = "C:\\KAV5";
    w.AddDirectory(v5);
    for (const std::string& f : Catalogue::RuntimeSetV5()) w.files.AddFile(v5 + "\\" + f);
    w.files.AddFile(v5 + "\\MD32.exe");
    w.libraries.Add(v5 + "\\GRT32.dll", "GRT : 5.1.0.0");
    w.libraries.Add(v5 + "\\HVQ32.dll", "HVQ : 5.1.0.0");
    Record(v5);
    EXPECT_EQ(Run(), ExitCode::Success) << lines.All();
    EXPECT_EQ(w.files.files.count(v5 + "\\GRT60.dll"), 1u);
    EXPECT_EQ(w.files.files.count(v5 + "\\HVQ60.dll"), 0u);
    EXPECT_TRUE(lines.Has("GRT: installed in version 5 \"GRT : 5.1.0.0\", delivered \"GRT : 6.8.0.1\", ticked"));
}

// ---- A build with the publisher's keys -----------------------------------------------------------------

// The machine of SilentRun, its updater folder signed by the publisher: every
// payload and the installer in SHA256SUMS, and SHA256SUMS.sig.
struct SignedSilentRun : SilentRun {
    std::string list;

    void SetUp() override {
        SilentRun::SetUp();
        publisherKeys = {Keys().publisher.publicKey};
        for (const TUpdatePackage& p : Catalogue::Packages()) list += ChecksumLine(p.payload, DigestOfText(PayloadOf(p)));
        list += ChecksumLine("INSTDLL.EXE", DigestOfText(""));
    }
    void Sign() {
        w.files.AddFile(kUpdater + "SHA256SUMS", list);
        w.files.AddFile(kUpdater + "SHA256SUMS.sig", SignatureOf(Keys().publisher, list));
    }
    void Unlist(const std::string& name) {
        std::istringstream read(list);
        std::string kept;
        for (std::string entry; std::getline(read, entry);)
            if (entry.size() < name.size() || entry.compare(entry.size() - name.size(), name.size(), name) != 0)
                kept += entry + "\n";
        list = kept;
    }
};

struct CoverageCase {
    const char* name;
    std::function<void(SignedSilentRun&)> arrange;
    ExitCode expected;
    std::string why;  // what the log says is not from the publisher; empty when everything is
};

class SignedRunCoverage : public SignedSilentRun, public ::testing::WithParamInterface<CoverageCase> {};

// Every file the run installs from or starts must be in the signed list,
// and one that is not stops the whole run before it changes anything (no
// repair, no module, no set-up data, no installer). Files the run does not
// use need not be listed.
TEST_P(SignedRunCoverage, TheRunChangesNothingUnlessEveryFileItUsesIsSigned) {
    const CoverageCase& c = GetParam();
    c.arrange(*this);
    Sign();
    EXPECT_EQ(Run(), c.expected) << lines.All();
    if (c.why.empty()) return;
    // An installer in use is said as it is: the set is not called foreign.
    const bool foreign = c.expected == ExitCode::NotFromPublisher;
    EXPECT_TRUE(lines.Has(foreign ? "not from the publisher: " + c.why : c.why)) << lines.All();
    EXPECT_EQ(lines.Has("not from the publisher"), foreign) << lines.All();
    EXPECT_FALSE(Replaced("GRT60.dll"));
    EXPECT_EQ(w.files.files.count(kUpdater + "_SETUP.1"), 0u);
    EXPECT_FALSE(lines.Has("repair \"")) << lines.All();
    EXPECT_TRUE(w.launcher.starts.empty());
    EXPECT_TRUE(lines.Has("exit code " + std::to_string(static_cast<int>(c.expected)) + ": " +
                          ExitCodeMeaning(c.expected)))
        << lines.All();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedRunCoverage,
    ::testing::Values(
        CoverageCase{"EverythingSigned", [](SignedSilentRun&) {}, ExitCode::Success, ""},
        CoverageCase{"ATickedModulesPayloadUnlisted", [](SignedSilentRun& r) { r.Unlist("K71402.cab"); },
                     ExitCode::NotFromPublisher, "K71402.cab: SHA256SUMS has no checksum for it."},
        CoverageCase{"TheSetupDataUnlisted", [](SignedSilentRun& r) { r.Unlist("K08619.cab"); },
                     ExitCode::NotFromPublisher, "K08619.cab: SHA256SUMS has no checksum for it."},
        CoverageCase{"TheInstallerUnlisted", [](SignedSilentRun& r) { r.Unlist("INSTDLL.EXE"); },
                     ExitCode::NotFromPublisher, "INSTDLL.EXE: SHA256SUMS has no checksum for it."},
        CoverageCase{"TheInstallerChanged",
                     [](SignedSilentRun& r) { r.w.files.AddFile(kUpdater + "INSTDLL.EXE", "another program"); },
                     ExitCode::NotFromPublisher, "INSTDLL.EXE: it does not match its checksum in SHA256SUMS."},
        CoverageCase{"TheInstallerUnlistedButNotStarted",
                     [](SignedSilentRun& r) {
                         r.Unlist("INSTDLL.EXE");
                         r.line = ParseSwitches({"/silent", "/noinstaller"});
                     },
                     ExitCode::Success, ""},
        CoverageCase{"AnUntickedModulesPayloadUnlisted", [](SignedSilentRun& r) { r.Unlist("K27596.cab"); },
                     ExitCode::Success, ""},
        // Another program (a scanner, say) has the genuine installer open,
        // so it cannot be held unchanged until it starts.
        CoverageCase{"TheInstallerInUse",
                     [](SignedSilentRun& r) { r.w.launcher.inUse.insert(kUpdater + "INSTDLL.EXE"); },
                     ExitCode::InstallerInUse,
                     "INSTDLL.EXE is in use by another program: nothing was installed or started; try again when it "
                     "is closed."},
        CoverageCase{"TheInstallerInUseButNotStarted",
                     [](SignedSilentRun& r) {
                         r.w.launcher.inUse.insert(kUpdater + "INSTDLL.EXE");
                         r.line = ParseSwitches({"/silent", "/noinstaller"});
                     },
                     ExitCode::Success, ""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The installer is held from its check, before the first change, until it
// has started: nothing can change it in between (the platform's tests show
// that the system refuses), and it is hashed once, from that hold.
TEST_F(SignedSilentRun, TheInstallerIsHeldFromBeforeTheFirstChangeUntilItStarts) {
    Sign();
    std::size_t linesWhenHeld = 0;
    w.launcher.onHold = [&](const std::string&) { linesWhenHeld = lines.lines.size(); };
    EXPECT_EQ(Run(), ExitCode::Success) << lines.All();
    const int firstChange = lines.IndexOf("repair \"NTPort driver\": done");
    ASSERT_GE(firstChange, 0) << lines.All();
    EXPECT_GT(linesWhenHeld, 0u);
    EXPECT_LE(linesWhenHeld, static_cast<std::size_t>(firstChange)) << lines.All();
    EXPECT_EQ(w.launcher.startedWhileHeld, std::vector<bool>{true});
    EXPECT_EQ(w.launcher.holding, 0) << "let go once started";
}

// Another list signed by the publisher, put in place of the first once the
// run has checked it (here as the first module is replaced).
struct ListSwap {
    const char* name;
    bool payloadSwappedToo;  // the set-up data's payload of the other set comes with it
    ExitCode expected;
};

class SignedListSwap : public SignedSilentRun, public ::testing::WithParamInterface<ListSwap> {};

// One run, one list: the list and its signature are read and verified once,
// and every step judges its file by those bytes. A list swapped during the
// run changes no verdict, so a file of the other set is refused, and
// nothing installed comes from two sets.
TEST_P(SignedListSwap, TheRunJudgesEveryFileByTheListItCheckedFirst) {
    const ListSwap& c = GetParam();
    Sign();
    const std::string otherSetup = "the other set's set-up data";
    std::string otherList;
    for (const TUpdatePackage& p : Catalogue::Packages())
        if (p.payload != "K71402.cab")
            otherList += ChecksumLine(p.payload, DigestOfText(p.payload == "K08619.cab" ? otherSetup : PayloadOf(p)));
    bool swapped = false;
    w.files.heldOpen = [&](const std::string&) {
        if (!swapped) {
            w.files.AddFile(kUpdater + "SHA256SUMS", otherList);
            w.files.AddFile(kUpdater + "SHA256SUMS.sig", SignatureOf(Keys().publisher, otherList));
            if (c.payloadSwappedToo) w.files.AddFile(kUpdater + "K08619.cab", otherSetup);
            swapped = true;
        }
        return false;
    };
    EXPECT_EQ(Run(), c.expected) << lines.All();
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(Replaced("GRT60.dll")) << "judged by the first list, which names it";
    EXPECT_EQ(w.files.files.count(kUpdater + "_SETUP.1"), c.payloadSwappedToo ? 0u : 1u);
    if (c.payloadSwappedToo) {
        EXPECT_TRUE(lines.Has("K08619.cab was not unpacked: it does not match its checksum in SHA256SUMS."))
            << lines.All();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedListSwap,
                         ::testing::Values(ListSwap{"OnlyTheList", false, ExitCode::Success},
                                           ListSwap{"TheListAndAPayload", true, ExitCode::PackagesFailed}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace kav::test
