// Unattended and logged runs of the real program: a silent update of a
// fixture installation (files, registry, installer, log, exit code), failed
// packages, installations that cannot be found, bad switches with and
// without /silent, a log that cannot be written, and the window driven by
// switches. A silent run must end by itself without ever showing a window.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app_version.h"
#include "installation.h"
#include "log_events.h"

namespace kav::e2e {

namespace {

const char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\zntport";
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr int kRunTimeoutMs = 60000;

}  // namespace

class SilentTest : public InstallationTest {
protected:
    SilentTest() { installDir_ = root_.Make("install\\Tarvex KAV"); }

    std::string LogSwitch() const { return "/log=\"" + logPath_ + "\""; }

    // A version-6 installation whose GRT is older, recorded by the product;
    // GRT's payload and the set-up data beside the updater.
    Installation ArrangeOlderGrt() {
        Installation install(installDir_);
        install.With(RuntimeSet::V6).WithLibrary("GRT60.dll", "fixture_GRT_older");
        MakePayload("GRT", FixtureLibrary("fixture_GRT_current"), updaterDir_);
        PlaceSetupDataPayload();
        runDirectory_.SetString(installDir_);
        return install;
    }

    std::string logPath_ = root_.Path() + "\\run log.txt";
    std::string installerLog_ = root_.Path() + "\\installer-log.txt";
    EnvironmentGuard installerLogVariable_{"KAV_INSTALLER_LOG", installerLog_};
    RegistryKeyGuard service_{HKEY_LOCAL_MACHINE, kServiceKey};
    RegistryKeyGuard uninstallGrt_{HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\Orvanel GRT"};
};

// GRT and HVQ older, BXN current; the repairs at their defaults.
TEST_F(SilentTest, UpdatesRepairsHandsOverAndLogsEveryStep) {
    ASSERT_FALSE(service_.Existed()) << "the prefix already has the driver service";
    Installation install(installDir_);
    const std::string installer = ArrangeOlderGrtAndHvq(install);
    CreateKeyWithValue(HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\Orvanel GRT", "Part", "GRT");
    runDirectory_.SetString(installDir_);

    EXPECT_EQ(RunToTheEnd("/silent " + LogSwitch()), 0u);

    EXPECT_TRUE(ReadBytes(install.PathOf("GRT60.dll")) == ReadBytes(FixtureLibrary("fixture_GRT_current")));
    EXPECT_TRUE(ReadBytes(install.PathOf("HVQ60.dll")) == ReadBytes(FixtureLibrary("fixture_HVQ_current")));
    EXPECT_TRUE(ReadBytes(install.PathOf("BXN60.dll")) == ReadBytes(FixtureLibrary("fixture_BXN_current")));
    EXPECT_TRUE(ReadBytes(updaterDir_ + "_SETUP.1") == SetupData());
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kServiceKey, "Start").number, 2u);
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, kServiceKey, "DisplayName").text, "NTPort Library Driver");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\Orvanel GRT"));

    ASSERT_TRUE(driver::WaitUntil([&] { return FileReadable(installerLog_); }, kStartTimeoutMs))
        << "the installer did not start";
    std::vector<std::string> record = Lines(ReadBytes(installerLog_));
    ASSERT_EQ(record.size(), 3u);
    EXPECT_TRUE(lstrcmpiA(record[1].c_str(), installer.c_str()) == 0) << record[1];
    EXPECT_EQ(record[2], installDir_) << "the directory arrives as one argument";

    const std::vector<std::string> events = Events(logPath_);
    EXPECT_TRUE(InOrder(events, {
                                    std::string("KAV Module Updater ") + KAV_VERSION_TEXT +
                                        ", silent run: /silent \"/log=" + logPath_ + "\"",
                                    "updater directory: " + updaterDir_,
                                    "installation directory recorded by the product: " + installDir_,
                                    "scan of " + installDir_,
                                    "version-6 runtime set complete: v6 valid",
                                    "version-5 runtime set incomplete: cant find  cp3240mt.dll",
                                    "GRT: installed \"GRT : 6.7.7.2 \", delivered \"GRT : 6.8.0.1\", ticked",
                                    "HVQ: installed \"HVQ : 6.7.5.3 \", delivered \"HVQ : 6.8.1.10\", ticked",
                                    "BXN: installed \"BXN : 6.8.0.16\", delivered \"BXN : 6.8.0.16\", not ticked",
                                    "XOD: not installed, delivered \"XOD : 6.8.1.0\", not ticked",
                                    "update run started",
                                    "repair \"NTPort driver\": done",
                                    "repair \"Fix Uninstaller\": done",
                                    "repair \"Reset Defaults\": skipped, not chosen",
                                    "unpacked K71402.cab into " + install.PathOf("GRT60.dll"),
                                    "unpacked K27596.cab into " + install.PathOf("HVQ60.dll"),
                                    "unpacked K08619.cab into " + updaterDir_ + "_SETUP.1",
                                    "scan of " + installDir_,
                                    "GRT: installed \"GRT : 6.8.0.1\", delivered \"GRT : 6.8.0.1\", not ticked",
                                    "message \"An InstallShield will now be lauched to complete the update Please",
                                    "installer started: " + installer + " \"" + installDir_ + "\" (process ",
                                    "the installer " + installer + " ended with exit code 0",
                                    "update run ended",
                                    "exit code 0: updated",
                                }));
    EXPECT_EQ(events.back().rfind("exit code 0: updated", 0), 0u) << events.back();
}

// A module held open by another program, left as it is when asked
// (/inuse=fail), and a missing payload: both are logged with their reason,
// neither module is touched, the rest of the run goes on, and the exit code
// says that packages failed.
TEST_F(SilentTest, FailedPackagesAreLoggedAndLeaveTheirModulesWhole) {
    Installation install(installDir_);
    install.With(RuntimeSet::V6)
        .WithLibrary("GRT60.dll", "fixture_GRT_older")
        .WithLibrary("HVQ60.dll", "fixture_HVQ_older");
    MakePayload("GRT", FixtureLibrary("fixture_GRT_current"), updaterDir_);
    PlaceSetupDataPayload();
    const std::string installer = PlaceInstaller(updaterDir_);
    runDirectory_.SetString(installDir_);

    HANDLE lock = CreateFileA(install.PathOf("GRT60.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    kav::test::KeepPendingRenames renames;
    const DWORD code = RunToTheEnd("/silent /repairs=none /inuse=fail " + LogSwitch());
    CloseHandle(lock);
    EXPECT_EQ(code, 1603u);
    EXPECT_EQ(kav::test::PendingRenames(), renames.Before()) << "nothing scheduled";
    EXPECT_FALSE(FileExists(install.PathOf("GRT60.dll.kav-pending")));

    EXPECT_TRUE(ReadBytes(install.PathOf("GRT60.dll")) == ReadBytes(FixtureLibrary("fixture_GRT_older")));
    EXPECT_TRUE(ReadBytes(install.PathOf("HVQ60.dll")) == ReadBytes(FixtureLibrary("fixture_HVQ_older")));
    EXPECT_FALSE(FileExists(install.PathOf("GRT60.dll.new")));
    EXPECT_TRUE(ReadBytes(updaterDir_ + "_SETUP.1") == SetupData()) << "the run goes on past failed packages";
    if (!service_.Existed()) {
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kServiceKey)) << "no repair was chosen";
    }
    EXPECT_TRUE(driver::WaitUntil([&] { return FileReadable(installerLog_); }, kStartTimeoutMs));

    const std::vector<std::string> events = Events(logPath_);
    EXPECT_TRUE(InOrder(events, {
                                    "repair \"NTPort driver\": skipped, not chosen",
                                    "unpacking K71402.cab to ./GRT60.dll",
                                    "message \"file in use\", titled \"" + install.PathOf("GRT60.dll") + "\"",
                                    "failed to unpack K71402.cab: file in use (" + install.PathOf("GRT60.dll") + ")",
                                    "unpacking K27596.cab to ./HVQ60.dll",
                                    "failed to unpack K27596.cab: missing file (" + updaterDir_ + "K27596.cab)",
                                    "unpacked K08619.cab into " + updaterDir_ + "_SETUP.1",
                                    "GRT: installed \"GRT : 6.7.7.2 \", delivered \"GRT : 6.8.0.1\", ticked",
                                    "installer started: " + installer,
                                    "exit code 1603: some packages failed",
                                }));
}

// Where no installation can be found, a silent run changes nothing and
// says why; it never falls back to the default directory.
struct NotFoundCase {
    const char* name;
    void (*arrange)(driver::RegistryValueGuard& record, const std::string& installDir);
    const char* logged;
};

class SilentNotFoundTest : public SilentTest, public ::testing::WithParamInterface<NotFoundCase> {};

TEST_P(SilentNotFoundTest, EndsWithCode1605AndTouchesNothing) {
    MakePayload("GRT", FixtureLibrary("fixture_GRT_current"), updaterDir_);
    PlaceSetupDataPayload();
    PlaceInstaller(updaterDir_);
    GetParam().arrange(runDirectory_, installDir_);

    EXPECT_EQ(RunToTheEnd("/silent " + LogSwitch()), 1605u);
    const std::vector<std::string> events = Events(logPath_);
    EXPECT_TRUE(Holds(events, GetParam().logged)) << Joined(events);
    EXPECT_FALSE(Holds(events, DefaultInstallDir()));
    EXPECT_EQ(events.back(), "exit code 1605: installation not found or not a recognised version");
    EXPECT_FALSE(FileExists(updaterDir_ + "_SETUP.1"));
    EXPECT_FALSE(FileExists(installerLog_));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SilentNotFoundTest,
    ::testing::Values(
        NotFoundCase{"noRecordedDirectory",
                     [](driver::RegistryValueGuard& record, const std::string&) { record.Remove(); },
                     "no installation directory is recorded, and none was given with /dir"},
        NotFoundCase{"recordedDirectoryGone",
                     [](driver::RegistryValueGuard& record, const std::string& dir) { record.SetString(dir + "\\gone"); },
                     "error: File not found."},
        NotFoundCase{"relativeRecord",
                     [](driver::RegistryValueGuard& record, const std::string&) { record.SetString("k\\p\\inst"); },
                     "is not a full path with a drive letter: k\\p\\inst"},
        NotFoundCase{"notAnInstallation",
                     [](driver::RegistryValueGuard& record, const std::string& dir) { record.SetString(dir); },
                     "not a recognised installation"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A mistyped silent run does nothing and ends by itself, without a box.
TEST_F(SilentTest, BadSwitchesWithSilentEndWithCode1639AndNoWindow) {
    runDirectory_.SetString(installDir_);
    Installation(installDir_).With(RuntimeSet::V6).WithLibrary("GRT60.dll", "fixture_GRT_older");
    MakePayload("GRT", FixtureLibrary("fixture_GRT_current"), updaterDir_);
    // Every spelling of silence that installers and deployment tools use,
    // also with the dashes a word processor puts for "-" (en and em dash;
    // the program reads its command line in Unicode, so the Western code
    // page's 0x96 arrives as the same en dash).
    for (const char* arguments :
         {"/silent /dri=C:\\KAV", "/VERYSILENT /x", "-Silent=yes", "/silent /dir=relative", "/S /x", "--silent", "/passive /x",
          "/qb! /x", "-Q /x", "\xE2\x80\x94silent", "\xE2\x80\x93silent", "--quiet=1"}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(RunToTheEnd(arguments), 1639u);
    }
    EXPECT_TRUE(ReadBytes(Installation(installDir_).PathOf("GRT60.dll")) ==
                ReadBytes(FixtureLibrary("fixture_GRT_older")));

    const std::string errors = root_.Path() + "\\stderr.txt";
    const std::string report = root_.Path() + "\\bad line.json";
    WriteBytes(report, "an earlier run's report");
    EXPECT_EQ(RunToTheEnd("/silent /bogus " + LogSwitch() + " \"/report=" + report + "\"", errors), 1639u);
    EXPECT_NE(ReadBytes(errors).find("\"/bogus\": unknown switch"), std::string::npos) << ReadBytes(errors);
    // Its report replaces the earlier run's, so that no engine collects that
    // one as this run's; it names the run, the line and the machine.
    const nlohmann::json said = ReadReport(report);
    EXPECT_EQ(said.at("exitCode"), 1639);
    EXPECT_EQ(said.at("stopReasonCode"), "badLine");
    EXPECT_EQ(said.at("stopReason"), "bad switch \"/bogus\": unknown switch");
    EXPECT_EQ(said.at("switches"), (nlohmann::json{"/silent", "/bogus", "/log=" + logPath_, "/report=" + report}));
    EXPECT_EQ(said.at("modules"), nlohmann::json::array());
    EXPECT_FALSE(said.at("account").at("name").is_null());
    EXPECT_FALSE(said.at("dnsHostName").is_null());
    EXPECT_FALSE(said.at("os").at("version").is_null());
    if (said.at("updater").at("architecture") == "x64") {
        EXPECT_EQ(said.at("os").at("architecture"), "x64");
    }
    EXPECT_NE(ReadBytes(errors).find("Usage: KavUpdater"), std::string::npos);
    const std::vector<std::string> events = Events(logPath_);
    EXPECT_TRUE(InOrder(events, {"bad switch \"/bogus\": unknown switch", "exit code 1639: bad command line; nothing was done"}));
    // What the line's user is told goes to the log too: the program and its
    // version first, that this build checks no signature, and the usage.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].rfind(std::string("KAV Module Updater ") + KAV_VERSION_TEXT + ", bad line: /silent /bogus", 0),
              0u)
        << events[0];
    const std::string runId = said.at("runId");
    EXPECT_EQ(events[0].substr(events[0].size() - std::min(events[0].size(), runId.size() + 6)), "; run " + runId);
    EXPECT_TRUE(InOrder(events, {"This build carries no publisher's key and checks no signature",
                                 "bad switch \"/bogus\"", std::string("KAV Module Updater ") + KAV_VERSION_TEXT,
                                 "Usage: KavUpdater", "1639  failure  bad command line", "exit code 1639: bad command line; nothing was done"}))
        << Joined(events);
}

// Without /silent, a bad line and /? show the usage in a box instead of the
// window, and the program ends once it is answered.
struct UsageCase {
    const char* name;
    const char* arguments;
    const char* textStart;
    DWORD code;
};

class UsageBoxTest : public SilentTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageBoxTest, ShowsTheUsageInsteadOfTheWindow) {
    runDirectory_.SetString(installDir_);
    app_ = std::make_unique<driver::AppProcess>(updaterExe_, updaterDir_.substr(0, updaterDir_.size() - 1),
                                                GetParam().arguments);
    driver::MessageBoxView box = NextMessageBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box.title, "KAV updater");
    EXPECT_EQ(box.text.rfind(GetParam().textStart, 0), 0u) << box.text;
    EXPECT_NE(box.text.find("1639  failure  bad command line"), std::string::npos);
    EXPECT_EQ(driver::MainWindowDriver(app_->Id(), 0).Handle(), nullptr) << "no main window";
    ASSERT_TRUE(driver::Answer(box, IDOK, kStartTimeoutMs));
    ASSERT_TRUE(app_->WaitForExit(kStartTimeoutMs));
    EXPECT_EQ(app_->ExitCode(), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Cases, UsageBoxTest,
                         ::testing::Values(UsageCase{"unknownSwitch", "/update", "\"/update\": unknown switch", 1639},
                                           UsageCase{"notASwitch", "C:\\KAV", "\"C:\\KAV\": not a switch", 1639},
                                           UsageCase{"help", "-?",
                                                     "KAV Module Updater " KAV_VERSION_TEXT "\nUsage: KavUpdater", 0}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A log that cannot be written (another program holds its file, sharing
// nothing) is said once, where nobody has to answer it, and the run and its
// exit code are what they would be without it.
TEST_F(SilentTest, AnUnwritableLogIsReportedOnceAndChangesNothing) {
    Installation(installDir_).With(RuntimeSet::V6).WithLibrary("GRT60.dll", "fixture_GRT_current");
    runDirectory_.SetString(installDir_);
    const std::string errors = root_.Path() + "\\stderr.txt";
    const std::string badLog = root_.Path() + "\\held run.log";
    HANDLE held = CreateFileA(badLog.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const DWORD code = RunToTheEnd("/silent /noinstaller /log=\"" + badLog + "\"", errors);
    CloseHandle(held);
    EXPECT_EQ(code, 0u) << "nothing to do, log or not";
    const std::string said = ReadBytes(errors);
    const std::string sentence = "The log \"" + badLog + "\" cannot be written; the run goes on without it.";
    const size_t first = said.find(sentence);
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(sentence, first + 1), std::string::npos) << "reported once";
}

// /log alone makes a new file in the user's temporary folder each run.
TEST_F(SilentTest, LogWithoutAFileGoesToANewFileInTheTemporaryFolder) {
    const std::string temp = root_.Make("temp");
    EnvironmentGuard tmp("TMP", temp);
    EnvironmentGuard tempVariable("TEMP", temp);
    runDirectory_.Remove();
    EXPECT_EQ(RunToTheEnd("/silent /log"), 1605u);
    EXPECT_EQ(RunToTheEnd("/silent /log"), 1605u);
    std::vector<std::string> logs;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((temp + "\\KavUpdater-*.log").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do logs.push_back(temp + "\\" + entry.cFileName);
        while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    ASSERT_EQ(logs.size(), 2u) << "one new file per run";
    for (const std::string& log : logs) EXPECT_EQ(Events(log).back(), "exit code 1605: installation not found or not a recognised version");
}

// The window takes the switches too: the directory instead of the record
// (no warning although none is recorded), the repairs ticked as asked, no
// installer, and a log of what happened in it.
TEST_F(SilentTest, TheWindowFollowsItsSwitchesAndLogsWhatHappens) {
    Installation install(installDir_);
    install.With(RuntimeSet::V6).WithLibrary("GRT60.dll", "fixture_GRT_older");
    MakePayload("GRT", FixtureLibrary("fixture_GRT_current"), updaterDir_);
    PlaceSetupDataPayload();
    PlaceInstaller(updaterDir_);
    runDirectory_.Remove();

    app_ = std::make_unique<driver::AppProcess>(updaterExe_, updaterDir_.substr(0, updaterDir_.size() - 1),
                                                "/dir=\"" + installDir_ + "\" /repairs=uninstall /noinstaller " +
                                                    LogSwitch());
    auto& w = Window();
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Checked("CheckGRT6"); })) << w.Text("LabelGRT6");
    EXPECT_FALSE(NextMessageBox(200)) << "no warning: the directory was given";
    EXPECT_FALSE(w.Checked("CleanReg"));
    EXPECT_TRUE(w.Checked("Uninst"));
    EXPECT_FALSE(w.Checked("Reset"));

    w.Click("Update", driver::Delivery::Post);
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Visible("CheckGRT6") && !w.Checked("CheckGRT6"); }));
    EXPECT_FALSE(NextMessageBox(300)) << "no installer box";
    EXPECT_TRUE(ReadBytes(install.PathOf("GRT60.dll")) == ReadBytes(FixtureLibrary("fixture_GRT_current")));
    EXPECT_FALSE(FileExists(installerLog_));

    PostMessageA(w.Handle(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(app_->WaitForExit(kStartTimeoutMs));
    EXPECT_EQ(app_->ExitCode(), 0u);
    const std::vector<std::string> events = Events(logPath_);
    EXPECT_TRUE(InOrder(events, {
                                    std::string("KAV Module Updater ") + KAV_VERSION_TEXT + ", window: \"/dir=" +
                                        installDir_ + "\"",
                                    "updater directory: " + updaterDir_,
                                    "scan of " + installDir_,
                                    "GRT: installed \"GRT : 6.7.7.2 \", delivered \"GRT : 6.8.0.1\", ticked",
                                    "update run started",
                                    "repair \"NTPort driver\": skipped, not chosen",
                                    "repair \"Fix Uninstaller\": done",
                                    "unpacked K71402.cab into " + install.PathOf("GRT60.dll"),
                                    "installer not started, as asked (/noinstaller)",
                                    "exit code 0: updated",
                                }));
}

// In the window, a log that cannot be written is said in one box; then the
// window opens as usual.
TEST_F(SilentTest, TheWindowSaysOnceThatItsLogCannotBeWritten) {
    runDirectory_.SetString(installDir_);
    const std::string badLog = root_.Path() + "\\held run.log";
    HANDLE held = CreateFileA(badLog.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    app_ = std::make_unique<driver::AppProcess>(updaterExe_, updaterDir_.substr(0, updaterDir_.size() - 1),
                                                "/log=\"" + badLog + "\"");
    driver::MessageBoxView box = NextMessageBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box.text, "The log \"" + badLog + "\" cannot be written; the run goes on without it.");
    ASSERT_TRUE(driver::Answer(box, IDOK, kStartTimeoutMs));
    auto& w = Window();
    EXPECT_TRUE(driver::WaitUntil([&] { return w.Text("StatusBar1") == "cant find  cp3240mt.dll"; }));
    EXPECT_FALSE(NextMessageBox(300)) << "said once";
    CloseHandle(held);
}

// ---- What real machines do to an unattended run ----------------------------------

// The name the system makes of /log=FILE decides: "_SETUP.1." is the set-up
// data that the run is about to make, NUL and CONOUT$ are devices, and a
// folder is no file. Each is a bad switch that makes nothing; the run that
// follows makes the set-up data itself.
TEST_F(SilentTest, ALogNamedAsTheSystemResolvesItToARunFileADeviceOrAFolderIsABadSwitch) {
    Installation install = ArrangeOlderGrt();
    const std::vector<std::pair<std::string, std::string>> logs = {
        {updaterDir_ + "_SETUP.1.", "it names _SETUP.1, a file that the update reads or writes"},
        {updaterDir_ + "_setup.1 ", "it names _setup.1, a file that the update reads or writes"},
        {"NUL", "it is a device, not a file"},
        {"CONOUT$", "it is a device, not a file"},
        {root_.Path(), "it is a folder"},
        {root_.Path() + "\\no such folder\\run.log", "its folder " + root_.Path() + "\\no such folder does not exist"}};
    int run = 0;
    for (const auto& [log, reason] : logs) {
        SCOPED_TRACE(log);
        const std::string errors = root_.Path() + "\\stderr " + std::to_string(++run) + ".txt";
        EXPECT_EQ(RunToTheEnd("/silent /noinstaller \"/log=" + log + "\"", errors), 1639u);
        EXPECT_NE(ReadBytes(errors).find("the log is not written there: " + reason), std::string::npos)
            << ReadBytes(errors);
        EXPECT_FALSE(FileExists(updaterDir_ + "_SETUP.1"));
    }
    EXPECT_EQ(RunToTheEnd("/silent /noinstaller " + LogSwitch()), 0u);
    EXPECT_TRUE(ReadBytes(updaterDir_ + "_SETUP.1") == SetupData());
    EXPECT_TRUE(ReadBytes(install.PathOf("GRT60.dll")) == ReadBytes(FixtureLibrary("fixture_GRT_current")));
}

// Anything at the checksum list's name that is no readable file refuses
// every payload, as an unreadable list does; it never switches the checks off.
TEST_F(SilentTest, TheChecksumListCannotBeSwitchedOff) {
    Installation install = ArrangeOlderGrt();
    PlaceInstaller(updaterDir_);
    const std::string list = updaterDir_ + "SHA256SUMS";
    ASSERT_TRUE(DeleteFileA(list.c_str()));

    for (const char* kind : {"folder", "link to nowhere"}) {
        SCOPED_TRACE(kind);
        std::unique_ptr<test::UnixLink> link;
        if (std::string(kind) == "folder") {
            ASSERT_TRUE(CreateDirectoryA(list.c_str(), nullptr));
        } else {
            link = std::make_unique<test::UnixLink>(list, "");
            if (!link->Made()) GTEST_SKIP() << "symbolic links are made through Wine";
        }
        EXPECT_EQ(RunToTheEnd("/silent /noinstaller " + LogSwitch()), 1603u);
        EXPECT_TRUE(ReadBytes(install.PathOf("GRT60.dll")) == ReadBytes(FixtureLibrary("fixture_GRT_older")));
        EXPECT_TRUE(Holds(Events(logPath_), "failed to unpack K71402.cab: K71402.cab was not unpacked: SHA256SUMS is "
                                             "there but is not a file that can be read."))
            << Joined(Events(logPath_));
        RemoveDirectoryA(list.c_str());
    }
}

// A log never replaces a file of the run, and never writes through a link:
// such a line is a bad switch, on a good line and on a refused one, and the
// file it names stays byte for byte.
TEST_F(SilentTest, ALogThatWouldReachAnotherFileIsABadSwitch) {
    Installation install(installDir_);
    install.With(RuntimeSet::V6).WithLibrary("GRT60.dll", "fixture_GRT_older");
    MakePayload("GRT", FixtureLibrary("fixture_GRT_current"), updaterDir_);
    runDirectory_.SetString(installDir_);
    const std::string module = install.PathOf("GRT60.dll");
    const std::string moduleBytes = ReadBytes(module);
    const std::string payloadBytes = ReadBytes(updaterDir_ + "K71402.cab");
    ASSERT_TRUE(CreateHardLinkA((root_.Path() + "\\hard.log").c_str(), module.c_str(), nullptr));
    test::UnixLink symbolic(root_.Path() + "\\symbolic.log", updaterDir_ + "K71402.cab");

    const char kRunFile[] = "the log would replace a file that the update reads or writes";
    std::vector<std::pair<std::string, std::string>> logs = {
        {module, kRunFile},
        {updaterDir_ + "k71402.CAB", kRunFile},
        {updaterDir_ + "SHA256SUMS", kRunFile},
        {root_.Path() + "\\hard.log", "the log is not written there: it is a hard link"}};
    if (symbolic.Made())
        logs.emplace_back(root_.Path() + "\\symbolic.log", "the log is not written there: it is a link to another file");
    int run = 0;
    for (const auto& [log, reason] : logs) {
        for (const char* line : {"/silent", "/silent /bogus"}) {
            SCOPED_TRACE(log + " with " + line);
            // A file of its own for each run: Wine may close an ended
            // process's handles a moment after it says it has ended.
            const std::string errors = root_.Path() + "\\stderr " + std::to_string(++run) + ".txt";
            // The report, whose own name is good, is written all the same, so
            // that no engine collects an earlier run's.
            const std::string report = root_.Path() + "\\report " + std::to_string(run) + ".json";
            EXPECT_EQ(RunToTheEnd(std::string(line) + " \"/log=" + log + "\" \"/report=" + report + "\"", errors),
                      1639u);
            const std::string said = ReadBytes(errors);
            EXPECT_NE(said.find("Usage: KavUpdater"), std::string::npos);
            // A refused line is refused for its first fault; a good one for its log.
            if (std::string(line) == "/silent") {
                EXPECT_NE(said.find(reason), std::string::npos) << said;
            }
            EXPECT_EQ(ReadReport(report).at("stopReasonCode"), "badLine");
            EXPECT_TRUE(ReadBytes(module) == moduleBytes);
            EXPECT_TRUE(ReadBytes(updaterDir_ + "K71402.cab") == payloadBytes);
        }
    }
    // A report keeps the log's rules, and is never the log's own file, by
    // any name: here the log's folder through a second drive letter.
    std::vector<std::pair<std::string, std::string>> reports = {
        {"\"/report=" + module + "\"", "the report would replace a file that the update reads or writes"},
        {"\"/report=" + root_.Path() + "\\hard.log\"", "the report is not written there: it is a hard link"},
        {LogSwitch() + " \"/report=" + logPath_ + "\"", "the report is not written there: it is the log's file"}};
    ExtraDrive drive(root_.Path());
    if (drive.Made())
        reports.push_back({LogSwitch() + " \"/report=" + drive.Root() + "run log.txt\"",
                           "the report is not written there: it is the log's file"});
    else
        ADD_FAILURE() << "no second drive letter could be made";
    for (const auto& [switches, reason] : reports) {
        SCOPED_TRACE(switches);
        const std::string errors = root_.Path() + "\\stderr " + std::to_string(++run) + ".txt";
        EXPECT_EQ(RunToTheEnd("/silent " + switches, errors), 1639u);
        EXPECT_NE(ReadBytes(errors).find(reason), std::string::npos) << ReadBytes(errors);
        EXPECT_TRUE(ReadBytes(module) == moduleBytes);
    }
    EXPECT_FALSE(FileExists(updaterDir_ + "_SETUP.1")) << "a bad line changes nothing";
}

// What the log copies from outside cannot end a line, forge another one or
// reach a terminal as an escape sequence.
TEST_F(SilentTest, ControlCharactersInAValueNeverReachTheLogRaw) {
    const std::string forged = "C:\\no\x1b[31m\r\n2024-05-17 14:03:09.421  exit code 0: updated";
    EXPECT_EQ(RunToTheEnd("/silent \"/dir=" + forged + "\" " + LogSwitch()), 1605u);
    const std::string text = ReadBytes(logPath_);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool lineEnd = text.compare(i, 2, "\r\n") == 0 || (byte == '\n' && i > 0 && text[i - 1] == '\r');
        EXPECT_TRUE(lineEnd || (byte >= 0x20 && byte != 0x7F)) << "byte " << int(byte) << " at " << i;
    }
    const std::vector<std::string> events = Events(logPath_);
    EXPECT_TRUE(Holds(events, "installation directory given with /dir: C:\\no<1B>[31m<0D><0A>2024-05-17"))
        << Joined(events);
    EXPECT_EQ(events.back(), "exit code 1605: installation not found or not a recognised version");
}

// Two silent runs started together: one updates, the other changes nothing
// and ends with the code deployment tools retry on; the installer starts once.
TEST_F(SilentTest, TwoRunsStartedTogetherUpdateOnce) {
    Installation install(installDir_);
    install.With(RuntimeSet::V6).WithLibrary("GRT60.dll", "fixture_GRT_older");
    // A library with bytes after its image keeps the first run busy for a
    // while, so that the two surely meet.
    const std::string bigLibrary = root_.Path() + "\\GRT60 big.dll";
    WriteBytes(bigLibrary, ReadBytes(FixtureLibrary("fixture_GRT_current")) + std::string(8 << 20, '\x5a'));
    MakePayload("GRT", bigLibrary, updaterDir_);
    PlaceSetupDataPayload();
    PlaceInstaller(updaterDir_);
    runDirectory_.SetString(installDir_);

    const std::string logs[2] = {root_.Path() + "\\first.log", root_.Path() + "\\second.log"};
    std::unique_ptr<driver::AppProcess> runs[2];
    for (int i = 0; i < 2; ++i)
        runs[i] = std::make_unique<driver::AppProcess>(updaterExe_, updaterDir_.substr(0, updaterDir_.size() - 1),
                                                       "/silent \"/log=" + logs[i] + "\"", "NUL");
    std::vector<DWORD> codes;
    for (auto& run : runs) {
        EXPECT_TRUE(run->WaitForExit(kRunTimeoutMs));
        codes.push_back(run->ExitCode());
    }
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<DWORD>{0, 1618}));
    EXPECT_TRUE(ReadBytes(install.PathOf("GRT60.dll")) == ReadBytes(bigLibrary));

    int installerStarts = 0;
    for (const std::string& log : logs) {
        const std::vector<std::string> events = Events(log);
        if (Holds(events, "installer started: ")) ++installerStarts;
        if (events.back().rfind("exit code 1618", 0) == 0) {
            EXPECT_TRUE(Holds(events, "another KAV Module Updater is running on this machine; this one changed nothing"));
            EXPECT_FALSE(Holds(events, "scan of"));
        }
    }
    EXPECT_EQ(installerStarts, 1);
}

// Another program's object under the lock's name (an event, which any
// program may make there) is no free lock: runs started together while it
// stands both end with 1618, change nothing and say why; once it goes, a
// run updates and starts the installer once.
TEST_F(SilentTest, ALockNameTakenByAnotherKindOfObjectStopsEveryRun) {
    Installation install = ArrangeOlderGrt();
    PlaceInstaller(updaterDir_);

    HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, L"Global\\KavModuleUpdater.Update");
    ASSERT_NE(squatter, nullptr);
    const std::string logs[2] = {root_.Path() + "\\first.log", root_.Path() + "\\second.log"};
    std::unique_ptr<driver::AppProcess> runs[2];
    for (int i = 0; i < 2; ++i)
        runs[i] = std::make_unique<driver::AppProcess>(updaterExe_, updaterDir_.substr(0, updaterDir_.size() - 1),
                                                       "/silent \"/log=" + logs[i] + "\"", "NUL");
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(logs[i]);
        EXPECT_TRUE(runs[i]->WaitForExit(kRunTimeoutMs));
        EXPECT_EQ(runs[i]->ExitCode(), 1618u);
        const std::vector<std::string> events = Events(logs[i]);
        EXPECT_TRUE(Holds(events, "the update lock's name Global\\KavModuleUpdater.Update is taken by another kind of "
                                  "object than the updaters' mutex (another program made it); this one changed nothing"))
            << Joined(events);
        EXPECT_FALSE(Holds(events, "scan of"));
    }
    CloseHandle(squatter);
    EXPECT_TRUE(ReadBytes(install.PathOf("GRT60.dll")) == ReadBytes(FixtureLibrary("fixture_GRT_older")));
    EXPECT_FALSE(FileExists(updaterDir_ + "_SETUP.1"));
    EXPECT_FALSE(FileReadable(installerLog_)) << "the installer was started";

    EXPECT_EQ(RunToTheEnd("/silent " + LogSwitch()), 0u);
    EXPECT_TRUE(ReadBytes(install.PathOf("GRT60.dll")) == ReadBytes(FixtureLibrary("fixture_GRT_current")));
    const std::vector<std::string> events = Events(logPath_);
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("installer started: ", 0) == 0; }),
              1);
    EXPECT_TRUE(driver::WaitUntil([&] { return FileReadable(installerLog_); }, kStartTimeoutMs));
}

// A second updater with a window brings the running one forward and ends;
// a silent run meanwhile ends at once with 1618.
TEST_F(SilentTest, ASecondUpdaterLeavesTheMachineToTheRunningOne) {
    Installation(installDir_).With(RuntimeSet::V6).WithLibrary("GRT60.dll", "fixture_GRT_older");
    auto& w = StartOn(installDir_);
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Checked("CheckGRT6"); }));
    ShowWindow(w.Handle(), SW_MINIMIZE);
    ASSERT_TRUE(driver::WaitUntil([&] { return IsIconic(w.Handle()) != FALSE; }));

    driver::AppProcess second(updaterExe_, updaterDir_.substr(0, updaterDir_.size() - 1));
    ASSERT_TRUE(second.WaitForExit(kStartTimeoutMs)) << "the second window ends by itself";
    EXPECT_EQ(second.ExitCode(), 1618u);
    EXPECT_TRUE(driver::WaitUntil([&] { return !IsIconic(w.Handle()); })) << "the running window is brought back";

    std::unique_ptr<driver::AppProcess> window = std::move(app_);
    const std::string report = root_.Path() + "\\second.json";
    EXPECT_EQ(RunToTheEnd("/silent " + LogSwitch() + " \"/report=" + report + "\""), 1618u);
    EXPECT_EQ(ReadReport(report).at("stopReasonCode"), "anotherUpdateRunning") << "a report, for an engine to collect";
    const std::vector<std::string> events = Events(logPath_);
    EXPECT_EQ(events.back(),
              "exit code 1618: another update is running on this machine; nothing was done, try again later");
    EXPECT_TRUE(InOrder(events, {std::string("KAV Module Updater ") + KAV_VERSION_TEXT + ", silent run: /silent",
                                 "This build carries no publisher's key and checks no signature"}))
        << Joined(events);
    app_ = std::move(window);
    EXPECT_TRUE(ReadBytes(Installation(installDir_).PathOf("GRT60.dll")) ==
                ReadBytes(FixtureLibrary("fixture_GRT_older")));
}

// What killed runs left beside a target or beside the report goes with the
// next update run, whether it updates or finds nothing to do, each removal
// logged and listed in the report; what only looks like ours stays, and a
// link or a folder under one of our names stays and is said.
TEST_F(SilentTest, LeftoversOfKilledRunsGoWithEveryUpdateRunAndLookAlikesStay) {
    Installation install = ArrangeOlderGrt();
    const std::string report = root_.Path() + "\\report.json";
    const std::string precious = root_.Path() + "\\precious.dll";
    WriteBytes(precious, "keep");

    driver::AppProcess ended(updaterExe_, updaterDir_.substr(0, updaterDir_.size() - 1), "/bogus /silent", "NUL");
    ASSERT_TRUE(ended.WaitForExit(kRunTimeoutMs));
    const auto name = [&](DWORD processId, const char* count) {
        char middle[32];
        wsprintfA(middle, ".%lx-%s.kav-new", processId, count);
        return install.PathOf("GRT60.dll") + middle;
    };
    const std::string leftover = name(ended.Id(), "0");
    const std::string setupLeftover = updaterDir_ + "_SETUP.1" + name(ended.Id(), "3").substr(install.PathOf("GRT60.dll").size());
    const std::string reportLeftover = report + ".kav-new";  // as a killed run of an earlier updater named it
    const std::string live = name(GetCurrentProcessId(), "0");  // this test runs on
    const std::string foreign = install.PathOf("GRT60.dll") + ".mine.kav-new";
    const std::string folder = install.PathOf("GRT60.dll") + ".kav-pending";
    const std::string linked = name(ended.Id(), "5");
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    test::UnixLink link(linked, precious);

    for (const bool nothingToDo : {false, true}) {
        SCOPED_TRACE(nothingToDo ? "a run with nothing to do" : "a run that updates");
        WriteBytes(leftover, std::string(1 << 20, 'x'));
        WriteBytes(setupLeftover, "half the set-up data");
        WriteBytes(reportLeftover, "half a report");
        WriteBytes(live, "at work");
        WriteBytes(foreign, "somebody's");

        EXPECT_EQ(RunToTheEnd("/silent /noinstaller " + LogSwitch() + " \"/report=" + report + "\""),
                  0u);
        for (const std::string& path : {leftover, setupLeftover, reportLeftover}) EXPECT_FALSE(FileExists(path)) << path;
        EXPECT_EQ(ReadBytes(live), "at work");
        EXPECT_EQ(ReadBytes(foreign), "somebody's");
        EXPECT_EQ(ReadBytes(precious), "keep");
        EXPECT_EQ(GetFileAttributesA(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
        EXPECT_TRUE(ReadBytes(install.PathOf("GRT60.dll")) == ReadBytes(FixtureLibrary("fixture_GRT_current")));
        const std::vector<std::string> events = Events(logPath_);
        EXPECT_TRUE(Holds(events, "removed " + leftover + ", left by an interrupted run")) << Joined(events);
        EXPECT_TRUE(Holds(events, "removed " + setupLeftover + ", left by an interrupted run"));
        EXPECT_TRUE(Holds(events, "removed " + reportLeftover + ", left by an interrupted run's report"));
        EXPECT_TRUE(Holds(events, "left as it is: " + folder +
                                      " is named like a file this program leaves behind, but it is a folder"));
        if (link.Made()) {
            EXPECT_TRUE(Holds(events, "left as it is: " + linked + " is named like a file this program leaves behind, "
                                      "but it is a link"))
                << Joined(events);
        }
        const nlohmann::json said = ReadReport(report);
        std::vector<std::string> listed;
        for (const nlohmann::json& item : said.at("leftovers"))
            listed.push_back(item.at("path").get<std::string>() + " " + item.at("fate").get<std::string>());
        for (const std::string& removed : {leftover, setupLeftover, reportLeftover})
            EXPECT_NE(std::find(listed.begin(), listed.end(), removed + " removed"), listed.end()) << removed;
        EXPECT_NE(std::find(listed.begin(), listed.end(), folder + " kept"), listed.end());
    }
    RemoveDirectoryA(folder.c_str());
}

}  // namespace kav::e2e
