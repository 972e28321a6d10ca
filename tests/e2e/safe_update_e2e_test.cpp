// Through the real window: a damaged payload, one that the checksum list
// does not vouch for, or one whose library does not answer the delivered
// version replaces no module, and a DLL planted beside the updater under a
// system DLL's name is not loaded into it.
#include <string>
#include <vector>

#include "installation.h"
#include "log_events.h"

namespace kav::e2e {

namespace {

const std::string kInstallerText = "An InstallShield will now be lauched to complete the update";
const char kAppDefaults[] = "Software\\Wine\\AppDefaults\\";

}  // namespace

class SafeUpdateTest : public InstallationTest {
protected:
    void PlaceSetupData() {
        const std::string data = root_.Path() + "\\setup-data.bin";
        WriteBytes(data, "installer data");
        MakePayload("core", data, updaterDir_);
    }

    // Leaves the rescan no room: GRT and HVQ older, both ticked.
    Installation& OlderGrtAndHvq() {
        install_.With(RuntimeSet::V6).WithLibrary("GRT60.dll", "fixture_GRT_older").WithLibrary("HVQ60.dll", "fixture_HVQ_older");
        return install_;
    }

    Installation install_{installDir_};
    RegistryKeyGuard updaterDefaults_{HKEY_CURRENT_USER, std::string(kAppDefaults) + "KavUpdater.exe"};
    RegistryKeyGuard importerDefaults_{HKEY_CURRENT_USER, std::string(kAppDefaults) + "imports_mpr.exe"};
    EnvironmentGuard installerLog_{"KAV_INSTALLER_LOG", root_.Path() + "\\installer-log.txt"};
    // The repairs run at their defaults and make the driver service, which
    // the update suites expect the prefix not to have.
    RegistryKeyGuard service_{HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\zntport"};
};

// No checksum list, as in a payload set made before there were lists: the
// cut GRT payload is refused by the image check alone.
TEST_F(SafeUpdateTest, ACutPayloadLeavesTheModuleAsItWas) {
    OlderGrtAndHvq();
    const std::string grtPayload = MakePayload("GRT", FixtureLibrary("fixture_GRT_current"), updaterDir_);
    MakePayload("HVQ", FixtureLibrary("fixture_HVQ_current"), updaterDir_);
    PlaceSetupData();
    PlaceInstaller(updaterDir_);
    ASSERT_TRUE(DeleteFileA((updaterDir_ + "SHA256SUMS").c_str()));
    const std::string whole = ReadBytes(grtPayload);
    WriteBytes(grtPayload, whole.substr(0, whole.size() / 2));

    auto& w = StartOn(installDir_);
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Checked("CheckGRT6") && w.Checked("CheckHVQ6"); }));
    const std::string grtBefore = w.Text("LabelGRT6");
    std::vector<driver::MessageBoxView> boxes = PressUpdateAndAnswer(2);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "unpack failed");
    EXPECT_EQ(boxes[0].title, install_.PathOf("GRT60.dll"));
    EXPECT_EQ(boxes[1].text.substr(0, kInstallerText.size()), kInstallerText);

    EXPECT_TRUE(ReadBytes(install_.PathOf("GRT60.dll")) == ReadBytes(FixtureLibrary("fixture_GRT_older")));
    EXPECT_TRUE(ReadBytes(install_.PathOf("HVQ60.dll")) == ReadBytes(FixtureLibrary("fixture_HVQ_current")));
    // The rescan still reads the old module, and offers it again.
    EXPECT_EQ(w.Text("LabelGRT6"), grtBefore);
    EXPECT_TRUE(w.Visible("CheckGRT6"));
    EXPECT_TRUE(w.Checked("CheckGRT6"));
    EXPECT_FALSE(w.Checked("CheckHVQ6"));
    EXPECT_TRUE(app_->Running());
}

// MPR.dll and bcrypt.dll planted beside the updater, and Wine told to prefer
// such files to its own for the updater (as Windows does for any DLL that is
// not a known one). The environment's WINEDLLOVERRIDES does not reach a
// program started from here, so the per-program overrides in Wine's registry
// say it. The update checks its payloads against the list with CNG, so
// bcrypt is needed during the run.
TEST_F(SafeUpdateTest, ThePayloadTheListDoesNotVouchForAndThePlantedDllsStayOut) {
    const std::string planted = FixtureDir() + "\\planted_system_dll.dll";
    const std::vector<std::string> names = {"MPR.dll", "bcrypt.dll"};
    for (const std::string& name : names)
        ASSERT_TRUE(CopyFileA(planted.c_str(), (updaterDir_ + name).c_str(), FALSE)) << name;
    for (const char* program : {"KavUpdater.exe", "imports_mpr.exe"})
        for (const char* dll : {"mpr", "bcrypt"})
            CreateKeyWithValue(HKEY_CURRENT_USER, std::string(kAppDefaults) + program + "\\DllOverrides", dll,
                               "native,builtin");

    // First, that this set-up does catch a program that imports MPR.
    const std::string control = root_.Make("control");
    ASSERT_TRUE(CopyFileA(planted.c_str(), (control + "\\MPR.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA((FixtureDir() + "\\imports_mpr.exe").c_str(), (control + "\\imports_mpr.exe").c_str(), FALSE));
    {
        driver::AppProcess importer(control + "\\imports_mpr.exe", control);
        ASSERT_TRUE(importer.WaitForExit(kStartTimeoutMs));
    }
    ASSERT_TRUE(FileExists(control + "\\MPR.dll.loaded")) << "Wine did not load the planted MPR.dll; the test proves nothing";

    OlderGrtAndHvq();
    MakePayload("GRT", FixtureLibrary("fixture_GRT_current"), updaterDir_);
    const std::string hvqPayload = MakePayload("HVQ", FixtureLibrary("fixture_HVQ_current"), updaterDir_);
    PlaceSetupData();
    PlaceInstaller(updaterDir_);
    std::string changed = ReadBytes(hvqPayload);  // after packing: the list no longer agrees
    changed[changed.size() / 3] ^= 0x01;
    WriteBytes(hvqPayload, changed);

    auto& w = StartOn(installDir_);
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Checked("CheckGRT6") && w.Checked("CheckHVQ6"); }));
    std::vector<driver::MessageBoxView> boxes = PressUpdateAndAnswer(2);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "K27596.cab was not unpacked: it does not match its checksum in SHA256SUMS.");
    EXPECT_EQ(boxes[0].title, hvqPayload);
    EXPECT_EQ(boxes[1].text.substr(0, kInstallerText.size()), kInstallerText);

    EXPECT_TRUE(ReadBytes(install_.PathOf("GRT60.dll")) == ReadBytes(FixtureLibrary("fixture_GRT_current")));
    EXPECT_TRUE(ReadBytes(install_.PathOf("HVQ60.dll")) == ReadBytes(FixtureLibrary("fixture_HVQ_older")));
    EXPECT_TRUE(ReadBytes(updaterDir_ + "_SETUP.1") == "installer data");
    EXPECT_FALSE(w.Checked("CheckGRT6"));
    EXPECT_TRUE(w.Checked("CheckHVQ6"));
    for (const std::string& name : names) EXPECT_FALSE(FileExists(updaterDir_ + name + ".loaded")) << name;
    EXPECT_TRUE(app_->Running());
}

// A payload of another release, whole and listed correctly (an older set):
// asked before it moves, its library answers the older version, so the
// module stays as it was. The box says what it answers, the run goes on,
// and after the rescan the status bar names the module that is behind.
TEST_F(SafeUpdateTest, AReplacementOfAnotherReleaseLeavesTheModuleAsItWas) {
    OlderGrtAndHvq();
    MakePayload("GRT", FixtureLibrary("fixture_GRT_older"), updaterDir_);
    MakePayload("HVQ", FixtureLibrary("fixture_HVQ_current"), updaterDir_);
    PlaceSetupData();
    PlaceInstaller(updaterDir_);

    auto& w = StartOn(installDir_);
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Checked("CheckGRT6") && w.Checked("CheckHVQ6"); }));
    std::vector<driver::MessageBoxView> boxes = PressUpdateAndAnswer(2);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text,
              "GRT60.dll was not replaced: the new library answers \"GRT : 6.7.7.2 \", not the delivered "
              "\"GRT : 6.8.0.1\".");
    EXPECT_EQ(boxes[0].title, install_.PathOf("GRT60.dll"));
    EXPECT_EQ(boxes[1].text.substr(0, kInstallerText.size()), kInstallerText);

    EXPECT_TRUE(ReadBytes(install_.PathOf("GRT60.dll")) == ReadBytes(FixtureLibrary("fixture_GRT_older")));
    EXPECT_TRUE(ReadBytes(install_.PathOf("HVQ60.dll")) == ReadBytes(FixtureLibrary("fixture_HVQ_current")));
    EXPECT_EQ(kav::test::ListFolder(installDir_).find(".kav-new"), std::string::npos);
    EXPECT_TRUE(w.Checked("CheckGRT6"));
    EXPECT_FALSE(w.Checked("CheckHVQ6"));
    EXPECT_EQ(w.Text("StatusBar1"), "Not at the delivered version: GRT.");
    EXPECT_TRUE(app_->Running());
}

// Silent, with a second payload whose library never answers: each is
// refused (the hanging one within the deadline), the run goes on with BXN,
// and ends with 1603, the log naming what each module behind answers now.
TEST_F(SafeUpdateTest, ASilentRunWithModulesBehindAfterTheRescanEndsWith1603) {
    OlderGrtAndHvq().WithLibrary("BXN60.dll", "fixture_BXN_older");
    MakePayload("GRT", FixtureLibrary("fixture_GRT_older"), updaterDir_);
    MakePayload("HVQ", FixtureLibrary("fixture_GRT_version_hangs"), updaterDir_);
    MakePayload("BXN", FixtureLibrary("fixture_BXN_current"), updaterDir_);
    PlaceSetupData();
    PlaceInstaller(updaterDir_);
    runDirectory_.SetString(installDir_);
    const std::string log = root_.Path() + "\\run.log";

    // A deadline that no healthy library reaches, even under emulation.
    EXPECT_EQ(RunToTheEnd("/silent /noinstaller /repairs=none /probetimeout=10 \"/log=" + log + "\""), 1603u);
    const std::vector<std::string> events = Events(log);
    EXPECT_TRUE(InOrder(
        events,
        {"GRT60.dll was not replaced: the new library answers \"GRT : 6.7.7.2 \", not the delivered \"GRT : 6.8.0.1\".",
         "HVQ60.dll was not replaced: the new library could not be queried (did not answer within 10 s)",
         "unpacked K",  // BXN's
         "GRT: not at the delivered version after the update: " + install_.PathOf("GRT60.dll") +
             " answers \"GRT : 6.7.7.2 \", delivered \"GRT : 6.8.0.1\"",
         "HVQ: not at the delivered version after the update: " + install_.PathOf("HVQ60.dll") + " answers \"HVQ : ",
         "exit code 1603"}))
        << Joined(events);
    EXPECT_TRUE(ReadBytes(install_.PathOf("GRT60.dll")) == ReadBytes(FixtureLibrary("fixture_GRT_older")));
    EXPECT_TRUE(ReadBytes(install_.PathOf("HVQ60.dll")) == ReadBytes(FixtureLibrary("fixture_HVQ_older")));
    EXPECT_TRUE(ReadBytes(install_.PathOf("BXN60.dll")) == ReadBytes(FixtureLibrary("fixture_BXN_current")));
    EXPECT_EQ(kav::test::ListFolder(installDir_).find(".kav-new"), std::string::npos);
}

}  // namespace kav::e2e
