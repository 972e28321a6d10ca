// The report of a run and the record that deployment tools detect: the
// report made from a run's events and read back as a program reads it
// (every outcome, texts from outside whatever their bytes), and what each
// kind of run does to the record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/run_report.h"
#include "app/text_run_log.h"
#include "app/update_record.h"
#include "fakes.h"

namespace kav::test {

using app::ExitCode;
using app::RecordChange;
using app::RecordChangeOf;
using app::RunMode;
using app::RunReport;
using nlohmann::json;
using platform::LibraryState;
using platform::ModuleFinding;
using platform::RepairOutcome;

namespace {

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

RunReport NewReport(RunMode mode = RunMode::Silent) {
    return RunReport({"1.0.0", "x86", false, "PC-042", mode, "2026-12-17T20:36:23Z", "C:\\Logs\\run.log"});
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
    RunReport report = NewReport();
    report.ScanStarted(kDir);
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
    report.MessageShown("missing file", "D:\\Update\\K36915.cab");
    report.UnpackEnded("K36915.cab", "", false);
    report.UnpackStarted("K50384.cab", "./QEB60.dll");
    report.UnpackEnded("K50384.cab", kDir + "\\QEB60.dll", true);
    report.UnpackStarted("K80263.cab", "./DUV60.dll");
    report.MessageShown("file in use", kDir + "\\DUV60.dll");
    report.UnpackStaged("K80263.cab", kDir + "\\DUV60.dll");
    report.RestartReplacementSettled("K80263.cab", kDir + "\\DUV60.dll", true);
    report.ScanStarted(kDir);
    report.ModuleJudged(Finding("GRT", "GRT : 6.8.0.1", "GRT : 6.8.0.1", LibraryState::Answered));
    report.ModuleJudged(Finding("BXN", "BXN : 6.0.0.1", "BXN : 6.8.0.1", LibraryState::Answered));
    report.ModuleBehind("BXN", kDir + "\\BXN60.dll", "answers \"BXN : 6.0.0.1\"", "BXN : 6.8.0.1");
    report.ModuleJudged(Finding("QEB", "QEB : 6.0.0.1", "QEB : 6.7.7.2", LibraryState::Answered));
    report.ModuleBehind("QEB", kDir + "\\QEB60.dll", "answers \"QEB : 6.0.0.1\"", "QEB : 6.7.7.2");
    report.InstallerStarted("D:\\Update\\INSTDLL.EXE", "\"" + kDir + "\"", 4321);
    report.UpdateEnded();
    // A scan after the update (the window's, of another folder) changes nothing.
    report.ScanStarted("D:\\Other");
    report.ModuleJudged(Finding("GRT", "GRT : 1.0", "GRT : 6.8.0.1", LibraryState::Answered));

    const json r = json::parse(report.Json(ExitCode::PackagesFailed, "2026-12-17T20:37:00Z"));
    EXPECT_EQ(r.at("installDir"), kDir);
    EXPECT_EQ(r.at("exitCode"), 2);
    EXPECT_EQ(r.at("updater"), (json{{"version", "1.0.0"}, {"architecture", "x86"}, {"development", false}}));
    EXPECT_EQ(r.at("log"), "C:\\Logs\\run.log");
    EXPECT_TRUE(r.at("installerStarted").get<bool>());
    EXPECT_EQ(r.at("installerExitCode"), nullptr) << "not waited for";
    EXPECT_EQ(r.at("installerError"), nullptr);
    EXPECT_TRUE(r.at("restartRequired").get<bool>());
    EXPECT_EQ(r.at("repairs"), json::parse(R"([{"name":"NTPort driver","outcome":"done"},
                                               {"name":"Reset Defaults","outcome":"notChosen"}])"));

    struct Expected {
        const char* code;
        const char* outcome;
        json installed, installedError, after, reason;
    };
    const Expected expected[] = {
        {"GRT", "replaced", "GRT : 6.7.7.2", nullptr, "GRT : 6.8.0.1", nullptr},
        // The package's own failure, which the rescan confirms.
        {"BXN", "failed", "BXN : 6.0.0.1", nullptr, "BXN : 6.0.0.1", "missing file (D:\\Update\\K36915.cab)"},
        {"QEB", "failed", "QEB : 6.0.0.1", nullptr, "QEB : 6.0.0.1",
         "not at the delivered version after the update: " + kDir +
             "\\QEB60.dll answers \"QEB : 6.0.0.1\", delivered \"QEB : 6.7.7.2\""},
        {"DUV", "scheduled", "DUV : 6.0.0.1", nullptr, nullptr, nullptr},
        {"ZOL", "current", "ZOL : 6.8.0.1", nullptr, nullptr, nullptr},
        {"WKE", "failed", nullptr, "query failed: access violation", nullptr, "query failed: access violation"},
        {"HVQ", "notFound", nullptr, "not installed", nullptr, nullptr},
        {"VUQ", "failed", nullptr, "not a loadable library", nullptr, "not a loadable library"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.code);
        const json m = ModuleIn(r, e.code);
        EXPECT_EQ(m.at("outcome"), e.outcome);
        EXPECT_EQ(m.at("installed"), e.installed);
        EXPECT_EQ(m.at("installedError"), e.installedError);
        EXPECT_EQ(m.at("after"), e.after);
        EXPECT_EQ(m.at("reason"), e.reason);
        EXPECT_EQ(m.at("library"), kDir + "\\" + e.code + "60.dll");
    }
}

// What a library answers and the paths it lives under come from outside:
// quotes, control characters and bytes that are not UTF-8 still make a
// document that parses, with the text kept wherever it is valid.
TEST(RunReport, TextsFromOutsideAreProperJsonStringsWhateverTheirBytes) {
    const std::string odd = std::string("GRT \"6\" \\ \x01\x1B[2J\n\t", 12) + "\xFF\xC3(" + "end";
    RunReport report = NewReport(RunMode::Check);
    report.ScanStarted(kDir);
    report.ModuleJudged(Finding("GRT", odd, "GRT : 6.8.0.1", LibraryState::Answered));

    const std::string text = report.Json(ExitCode::CheckUpdateWould, "2026-12-17T20:37:00Z");
    json r;
    ASSERT_NO_THROW(r = json::parse(text)) << text;
    const std::string installed = ModuleIn(r, "GRT").at("installed");
    EXPECT_EQ(installed, std::string("GRT \"6\" \\ \x01\x1B[2J\n\t", 12) + "\xEF\xBF\xBD\xEF\xBF\xBD(end");
    EXPECT_EQ(ModuleIn(r, "GRT").at("library"), kDir + "\\GRT60.dll");
    EXPECT_EQ(r.at("mode"), "check");
    EXPECT_EQ(r.at("exitMeaning"), app::ExitCodeMeaning(ExitCode::CheckUpdateWould, RunMode::Check));
    EXPECT_EQ(ModuleIn(r, "GRT").at("outcome"), "behind");
    EXPECT_EQ(text.find('\x1B'), std::string::npos) << "control characters are escaped, never raw";
}

// ---- The record ----------------------------------------------------------------

struct RecordCase {
    const char* name;
    RunMode mode;
    ExitCode outcome;
    bool updateRan;
    RecordChange change;
};

class RecordChanges : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordChanges, FollowWhatTheUpdateCameTo) {
    const RecordCase& c = GetParam();
    EXPECT_EQ(RecordChangeOf(c.mode, c.outcome, c.updateRan), c.change);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordChanges,
    ::testing::Values(RecordCase{"updated", RunMode::Silent, ExitCode::Success, true, RecordChange::Write},
                      RecordCase{"restartRequired", RunMode::Silent, ExitCode::RestartRequired, true,
                                 RecordChange::Write},
                      RecordCase{"nothingToDo", RunMode::Silent, ExitCode::NothingToDo, false, RecordChange::Write},
                      RecordCase{"packagesFailed", RunMode::Silent, ExitCode::PackagesFailed, true,
                                 RecordChange::RemoveRelease},
                      RecordCase{"notFromPublisher", RunMode::Silent, ExitCode::NotFromPublisher, true,
                                 RecordChange::RemoveRelease},
                      RecordCase{"stoppedByError", RunMode::Silent, ExitCode::StoppedByError, true,
                                 RecordChange::RemoveRelease},
                      RecordCase{"notQueried", RunMode::Silent, ExitCode::ModulesNotQueried, false,
                                 RecordChange::None},
                      RecordCase{"noInstallation", RunMode::Silent, ExitCode::InstallationNotFound, false,
                                 RecordChange::None},
                      RecordCase{"windowUpdated", RunMode::Window, ExitCode::Success, true, RecordChange::Write},
                      RecordCase{"windowBehind", RunMode::Window, ExitCode::PackagesFailed, true,
                                 RecordChange::RemoveRelease},
                      RecordCase{"windowWithoutUpdate", RunMode::Window, ExitCode::Success, false,
                                 RecordChange::None},
                      RecordCase{"checkCurrent", RunMode::Check, ExitCode::CheckCurrent, false, RecordChange::None},
                      RecordCase{"checkBehind", RunMode::Check, ExitCode::CheckUpdateWould, false,
                                 RecordChange::None}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(UpdateRecord, IsWrittenWithEveryValueRemovedByReleaseAndARefusalIsLoggedOnly) {
    FakeRegistry registry;
    Lines lines;
    app::TextRunLog log(&lines, nullptr);
    const std::string key = "hklm\\SOFTWARE\\Tarvex\\KAV Module Updater";

    app::ChangeUpdateRecord(RecordChange::Write, {"1.0.0", "C:\\KAV", "2026-12-17T20:37:00Z", true},
                            *registry.NewAccessor(), log);
    EXPECT_EQ(registry.Find(key, "Release")->text, "1.0.0");
    EXPECT_EQ(registry.Find(key, "Release")->type, FakeRegistry::Value::Sz);
    EXPECT_EQ(registry.Find(key, "InstallDir")->text, "C:\\KAV");
    EXPECT_EQ(registry.Find(key, "UpdatedUtc")->text, "2026-12-17T20:37:00Z");
    EXPECT_EQ(registry.Find(key, "RestartPending")->type, FakeRegistry::Value::Dword);
    EXPECT_EQ(registry.Find(key, "RestartPending")->number, 1);
    // Release goes last, so a record cut short never claims a release.
    EXPECT_EQ(registry.log.back(), "close " + FakeRegistry::Lower(key));
    EXPECT_EQ(registry.log[registry.log.size() - 2], "write " + FakeRegistry::Lower(key) + "\\Release");

    app::ChangeUpdateRecord(RecordChange::RemoveRelease, {}, *registry.NewAccessor(), log);
    EXPECT_EQ(registry.Find(key, "Release"), nullptr);
    EXPECT_NE(registry.Find(key, "InstallDir"), nullptr) << "the rest of the record says when it was last done";

    registry.unopenable.insert(FakeRegistry::Lower(key));
    app::ChangeUpdateRecord(RecordChange::Write, {"1.0.0", "C:\\KAV", "", false}, *registry.NewAccessor(), log);
    EXPECT_NE(lines.All().find("the update record HKLM\\SOFTWARE\\Tarvex\\KAV Module Updater could not be changed: "
                               "the key cannot be opened for writing"),
              std::string::npos)
        << lines.All();
}

}  // namespace
}  // namespace kav::test
