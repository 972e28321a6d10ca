// What deployment engines see of the real program: /check before and after
// an update (nothing changed by it, byte for byte and in the registry), the
// report of each run agreeing with its log and exit code, and the record in
// the registry that detection rules read, written by a successful update and
// withdrawn by one that leaves a module behind or whose installer does not
// start or does not succeed.
#include <string>

#include "app_version.h"
#include "installation.h"
#include "log_events.h"
#include "packer.h"

namespace kav::e2e {

namespace {

const char kRecordKey[] = "SOFTWARE\\Tarvex\\KAV Module Updater";

}  // namespace

class FleetTest : public InstallationTest {
protected:
    FleetTest() { installDir_ = root_.Make("install\\Tarvex KAV"); }

    std::string Switches(const std::string& report) const {
        return "/log=\"" + logPath_ + "\" /report=\"" + root_.Path() + "\\" + report + "\"";
    }
    nlohmann::json Report(const std::string& name) const { return ReadReport(root_.Path() + "\\" + name); }
    std::string Release() const { return ReadValue(HKEY_LOCAL_MACHINE, kRecordKey, "Release").text; }
    // What a run could change: the installation's and the updater's files.
    std::string Machine() const {
        return kav::test::ListFolder(installDir_) + kav::test::ListFolder(updaterDir_) +
               ReadBytes(installDir_ + "\\GRT60.dll");
    }

    std::string logPath_ = root_.Path() + "\\run.log";
};

TEST_F(FleetTest, CheckUpdateCheckAndARunThatLeavesAModuleBehind) {
    Installation install(installDir_);
    install.With(RuntimeSet::V6)
        .WithLibrary("GRT60.dll", "fixture_GRT_older")
        .WithLibrary("HVQ60.dll", "fixture_HVQ_current");
    MakePayload("GRT", FixtureLibrary("fixture_GRT_current"), updaterDir_);
    PlaceSetupDataPayload();
    ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kRecordKey)) << "the prefix already has an update record";

    // /check on a machine without the product's key: 1605, and no key made
    // (the record is read through a key opened for reading).
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tarvex");
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Tarvex");
    ASSERT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Tarvex"));
    EXPECT_EQ(RunToTheEnd("/check " + Switches("no-record.json")), 1605u);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Tarvex")) << "/check created the product's key";
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kRecordKey));
    runDirectory_.SetString(installDir_);

    // /check: 1, and nothing changed.
    const std::string before = Machine();
    EXPECT_EQ(RunToTheEnd("/check " + Switches("check1.json")), 1u);
    EXPECT_EQ(Machine(), before);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kRecordKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\zntport"));
    EXPECT_TRUE(Holds(Events(logPath_), "an update would replace: GRT; nothing was changed"));
    nlohmann::json report = Report("check1.json");
    EXPECT_EQ(report.at("mode"), "check");
    EXPECT_EQ(report.at("exitCode"), 1);
    EXPECT_EQ(report.at("exitClass"), "action needed");
    EXPECT_EQ(ModuleIn(report, "GRT").at("outcome"), "behind");
    EXPECT_EQ(ModuleIn(report, "GRT").at("installed"), "GRT : 6.7.7.2 ");
    EXPECT_EQ(ModuleIn(report, "HVQ").at("outcome"), "current");
    EXPECT_EQ(report.at("updater").at("architecture"), sizeof(void*) == 8 ? "x64" : "x86");

    // The update: 0, the record, and a report that says what the log says.
    // Other installers' habits are ours: /quiet is /silent, /norestart is
    // accepted. A relative report is where the run started, not where the
    // scan went (the installation's folder, whose parent is "..").
    EXPECT_EQ(RunToTheEnd("/quiet /norestart /noinstaller /repairs=none /log=\"" + logPath_ +
                          "\" /report=..\\update.json"),
              0u);
    EXPECT_FALSE(FileExists(installDir_ + "\\..\\update.json")) << "written where the scan went";
    EXPECT_TRUE(Holds(Events(logPath_), "report written: " + root_.Path() + "\\update.json")) << Joined(Events(logPath_));
    report = Report("update.json");
    EXPECT_EQ(report.at("exitCode"), 0);
    EXPECT_EQ(report.at("exitMeaning").get<std::string>().rfind("updated", 0), 0u) << report.at("exitMeaning");
    EXPECT_EQ(report.at("exitClass"), "success");
    EXPECT_EQ(report.at("installDir"), installDir_);
    EXPECT_EQ(report.at("log"), logPath_);
    EXPECT_EQ(ModuleIn(report, "GRT").at("outcome"), "replaced");
    EXPECT_EQ(ModuleIn(report, "GRT").at("after"), "GRT : 6.8.0.1");
    EXPECT_EQ(ModuleIn(report, "GRT").at("library"), install.PathOf("GRT60.dll"));
    EXPECT_FALSE(report.at("installerStarted").get<bool>());
    EXPECT_EQ(Release(), KAV_VERSION_TEXT);
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kRecordKey, "InstallDir").text, installDir_);
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kRecordKey, "RestartPending").number, 0u);
#ifndef _WIN64
    // The i686 updater writes where the 32-bit product's keys are: on 64-bit
    // Windows, the WOW6432Node view.
    if (KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node")) {
        HKEY view = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Wow6432Node\\Tarvex\\KAV Module Updater", 0,
                                KEY_READ | KEY_WOW64_64KEY, &view),
                  ERROR_SUCCESS);
        if (view) RegCloseKey(view);
    }
#endif

    // /check after it: 1 while this release's installer is still to be run
    // (the update left it out), 0 when /check is told that the installer is
    // the administrator's, as the update was; and still nothing changed.
    const std::string updated = Machine();
    EXPECT_EQ(RunToTheEnd("/check " + Switches("check-installer.json")), 1u);
    EXPECT_TRUE(Holds(Events(logPath_), "an update would hand over to it; nothing was changed"));
    EXPECT_EQ(RunToTheEnd("/check /noinstaller " + Switches("check2.json")), 0u);
    EXPECT_EQ(Machine(), updated);
    EXPECT_EQ(Report("check2.json").at("exitCode"), 0);

    // A newer release has put a newer GRT in place: this older release's run
    // leaves it as it is and counts it as current, and so does /check.
    install.WithLibrary("GRT60.dll", "fixture_GRT_newer");
    const std::string newer = Machine();
    EXPECT_EQ(RunToTheEnd("/silent /noinstaller /repairs=none " + Switches("newer.json")), 0u);
    EXPECT_EQ(Machine(), newer);
    EXPECT_TRUE(Holds(Events(logPath_), "GRT: installed 6.9.0.0 is newer than the delivered 6.8.0.1: left as it is"))
        << Joined(Events(logPath_));
    report = Report("newer.json");
    EXPECT_EQ(ModuleIn(report, "GRT").at("outcome"), "newer");
    EXPECT_FALSE(ModuleIn(report, "GRT").at("ticked").get<bool>());
    EXPECT_EQ(Release(), KAV_VERSION_TEXT);
    EXPECT_EQ(RunToTheEnd("/check /noinstaller " + Switches("check-newer.json")), 0u);
    EXPECT_EQ(ModuleIn(Report("check-newer.json"), "GRT").at("outcome"), "newer");

    // A later run that leaves GRT behind (another release's payload) takes
    // the record's claim back: 1603, and no Release.
    install.WithLibrary("GRT60.dll", "fixture_GRT_older");
    MakePayload("GRT", FixtureLibrary("fixture_GRT_older"), updaterDir_);
    EXPECT_EQ(RunToTheEnd("/silent /noinstaller /repairs=none " + Switches("behind.json")), 1603u);
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kRecordKey, "Release").present, false);
    report = Report("behind.json");
    EXPECT_EQ(report.at("exitCode"), 1603);
    EXPECT_EQ(ModuleIn(report, "GRT").at("outcome"), "failed");
    EXPECT_NE(ModuleIn(report, "GRT").at("reason").get<std::string>().find("the new library answers"),
              std::string::npos)
        << report.dump(2);
    // A module file that is there but does not load (text in GRT's place):
    // its version is unknown, so neither /check nor an update says current,
    // and a record that said done is withdrawn: 1610 both.
    CreateKeyWithValue(HKEY_LOCAL_MACHINE, kRecordKey, "Release", KAV_VERSION_TEXT);
    WriteBytes(install.PathOf("GRT60.dll"), "not a library");
    EXPECT_EQ(RunToTheEnd("/check /noinstaller " + Switches("unloadable-check.json")), 1610u);
    EXPECT_EQ(RunToTheEnd("/silent /noinstaller /repairs=none " + Switches("unloadable.json")), 1610u);
    EXPECT_FALSE(ReadValue(HKEY_LOCAL_MACHINE, kRecordKey, "Release").present);
    report = Report("unloadable.json");
    EXPECT_EQ(ModuleIn(report, "GRT").at("outcome"), "notLoadable") << report.dump(2);
    EXPECT_EQ(ModuleIn(report, "GRT").at("installedError"), "not a loadable library");
    EXPECT_TRUE(Holds(Events(logPath_), "GRT: not loadable, so not known to be at the delivered version"))
        << Joined(Events(logPath_));
}

// A library that answers the delivered version but is not the delivered
// library (here the delivered one with bytes after its image): every report
// says so; only /verify counts it, and /silent /verify replaces it, or,
// while a running program holds it, schedules it for the restart.
TEST_F(FleetTest, VerifyCountsAndReplacesAModuleThatAnswersTheDeliveredVersionWithOtherBytes) {
    Installation install(installDir_);
    install.With(RuntimeSet::V6).WithLibrary("GRT60.dll", "fixture_GRT_current");
    const std::string delivered = ReadBytes(FixtureLibrary("fixture_GRT_current"));
    WriteBytes(install.PathOf("GRT60.dll"), delivered + std::string(512, 'm'));
    MakePayload("GRT", FixtureLibrary("fixture_GRT_current"), updaterDir_);
    PlaceSetupDataPayload();
    runDirectory_.SetString(installDir_);
    const struct {
        const char* name;
        const char* switches;
        DWORD code;
        const char* outcome;
        bool asDelivered;
    } runs[] = {
        {"check", "/check /noinstaller", 0, "current", false},
        {"check-verify", "/check /verify /noinstaller", 1, "modified", false},
        {"silent-verify", "/silent /verify /noinstaller /repairs=none", 0, "replaced", true},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        const std::string report = std::string(run.name) + ".json";
        EXPECT_EQ(RunToTheEnd(std::string(run.switches) + " " + Switches(report)), run.code);
        const nlohmann::json grt = ModuleIn(Report(report), "GRT");
        EXPECT_EQ(grt.at("outcome"), run.outcome) << grt.dump(2);
        EXPECT_EQ(grt.at("asDelivered"), run.asDelivered);
        EXPECT_EQ(grt.at("installed"), "GRT : 6.8.0.1");
    }
    EXPECT_TRUE(ReadBytes(install.PathOf("GRT60.dll")) == delivered);
    EXPECT_TRUE(Holds(Events(logPath_), "GRT: " + install.PathOf("GRT60.dll") +
                                            " answers the delivered version but is not the delivered library (SHA-256 "))
        << Joined(Events(logPath_));
    EXPECT_EQ(Release(), KAV_VERSION_TEXT);

    // Held open by a running program, a modified module waits for the
    // restart as a module behind does: 3010, scheduled, the delivered
    // library staged beside it.
    kav::test::KeepPendingRenames keepRenames;
    WriteBytes(install.PathOf("GRT60.dll"), delivered + std::string(512, 'm'));
    {
        kav::test::ModuleHolder holder(kav::test::ModuleHolder::Open, install.PathOf("GRT60.dll"));
        ASSERT_TRUE(holder.Held()) << holder.WhyNotHeld();
        EXPECT_EQ(RunToTheEnd("/silent /verify /noinstaller /repairs=none " + Switches("held.json")), 3010u);
    }
    EXPECT_EQ(ModuleIn(Report("held.json"), "GRT").at("outcome"), "scheduled");
    EXPECT_TRUE(ReadBytes(install.PathOf("GRT60.dll") + ".kav-pending") == delivered);
}

// The installer's own result is the end of a silent update: a program that
// cannot start (random bytes, listed in SHA256SUMS as a damaged set would
// list them), a failure code and a restart to come each decide the exit
// code, the record and the report. The switches given for the installer
// follow the installation directory on its line.
TEST_F(FleetTest, TheInstallersOwnResultDecidesTheCodeTheRecordAndTheReport) {
    Installation install(installDir_);
    install.With(RuntimeSet::V6);
    MakePayload("GRT", FixtureLibrary("fixture_GRT_current"), updaterDir_);
    PlaceSetupDataPayload();
    runDirectory_.SetString(installDir_);
    const std::string installerLog = root_.Path() + "\\installer-log.txt";
    EnvironmentGuard installerLogVariable("KAV_INSTALLER_LOG", installerLog);

    struct Case {
        const char* name;
        bool damaged;          // INSTDLL.EXE is random bytes
        const char* exit;      // what the stub is told to end with
        DWORD code;
        bool release;
        nlohmann::json installerExitCode;
        const char* logged;
        const char* installerError;  // part of the report's installerError; "" for none
    };
    const Case cases[] = {
        {"damaged", true, "", 1603, false, nullptr, "the installer could not be started: ", "(error 193)"},
        {"restartRequired", false, "/exit=3010", 3010, true, 3010,
         "ended with exit code 3010: a restart of Windows completes the installation", ""},
        {"failed", false, "/exit=1603", 1603, false, 1603, "ended with exit code 1603: the installation did not succeed",
         "ended with exit code 1603"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install.WithLibrary("GRT60.dll", "fixture_GRT_older");
        DeleteFileA(installerLog.c_str());
        if (c.damaged) {
            std::string noise;
            for (int i = 0; i < 5000; ++i) noise += static_cast<char>((i * 7919 + 13) & 0xFF);
            WriteBytes(updaterDir_ + "INSTDLL.EXE", noise);
        } else {
            PlaceInstaller(updaterDir_);
        }
        tools::ListFolder(updaterDir_);
        const std::string report = std::string(c.name) + ".json";
        const std::string args = *c.exit ? std::string(" /installerargs=") + c.exit : std::string();
        EXPECT_EQ(RunToTheEnd("/silent /repairs=none" + args + " " + Switches(report)), c.code);

        EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kRecordKey, "Release").present, c.release);
        const nlohmann::json written = Report(report);
        EXPECT_EQ(written.at("exitCode"), c.code);
        EXPECT_EQ(written.at("installerStarted"), !c.damaged);
        EXPECT_EQ(written.at("installerExitCode"), c.installerExitCode);
        EXPECT_EQ(written.at("restartRequired"), c.code == 3010);
        if (*c.installerError) {
            EXPECT_NE(written.at("installerError").get<std::string>().find(c.installerError), std::string::npos)
                << written.dump(2);
        } else {
            EXPECT_EQ(written.at("installerError"), nullptr);
        }
        EXPECT_EQ(ModuleIn(written, "GRT").at("outcome"), "replaced");
        const std::vector<std::string> events = Events(logPath_);
        EXPECT_TRUE(InOrder(events, {"unpacked K71402.cab into", c.logged, "exit code " + std::to_string(c.code)}));
        if (c.damaged) {
            EXPECT_TRUE(Holds(events, "INSTDLL.EXE: ")) << Joined(events);
            EXPECT_FALSE(FileExists(installerLog)) << "nothing ran";
        } else {
            const std::vector<std::string> record = Lines(ReadBytes(installerLog));
            ASSERT_EQ(record.size(), 4u);
            EXPECT_EQ(record[2], installDir_) << "the directory stays the first argument";
            EXPECT_EQ(record[3], c.exit);
        }
    }
    // The installer's 3010 is said by the exit code and the report; the
    // record's RestartPending is only ever a replacement of ours that waits.
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kRecordKey, "RestartPending").number, 0u);
}

}  // namespace kav::e2e
