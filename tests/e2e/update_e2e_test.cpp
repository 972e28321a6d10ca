// The update run from the Update button to the installer: what ends up in
// the installation, beside the updater and in the registry, what the
// installer is given, and what the window shows afterwards; and the boxes
// of a run that meets a missing payload, a library in use and no installer.
#include <string>
#include <vector>

#include "installation.h"
#include "log_events.h"

namespace kav::e2e {

namespace {

const char kTitle[] = "KAV Updater";
const char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\zntport";
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::string InstallerMessage(const std::string& installDir) {
    return "An InstallShield will now be lauched to complete the update\n"
           "Please ensure that it is set to the \"" +
           installDir + "\" directory.";
}

}  // namespace

class UpdateTest : public InstallationTest {
protected:
    UpdateTest() {
        // A blank in the installation directory shows that the installer
        // receives it as one argument.
        installDir_ = root_.Make("install\\Tarvex KAV");
    }

    std::string installerLog_ = root_.Path() + "\\installer-log.txt";
    EnvironmentGuard logVariable_{"KAV_INSTALLER_LOG", installerLog_};
    RegistryKeyGuard service_{HKEY_LOCAL_MACHINE, kServiceKey};
    RegistryKeyGuard uninstallGrt_{HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\Orvanel GRT"};
    RegistryKeyGuard uninstallOther_{HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\Orvanel Extras"};
};

// GRT and HVQ older, BXN current; payloads of the current GRT and HVQ, the
// set-up data and the installer beside the updater; the repairs at their
// defaults (driver service and uninstall entries).
TEST_F(UpdateTest, ReplacesTheTickedModulesRepairsTheRegistryAndStartsTheInstaller) {
    ASSERT_FALSE(service_.Existed()) << "the prefix already has the driver service";
    Installation install(installDir_);
    const std::string installer = ArrangeOlderGrtAndHvq(install);
    CreateKeyWithValue(HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\Orvanel GRT\\Parts", "Part", "GRT");
    CreateKeyWithValue(HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\Orvanel Extras", "Part", "kept");

    auto& w = StartOn(installDir_);
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Checked("CheckGRT6") && w.Checked("CheckHVQ6"); }));
    EXPECT_TRUE(w.Visible("CheckBXN6"));
    EXPECT_FALSE(w.Checked("CheckBXN6"));
    ASSERT_TRUE(w.Checked("CleanReg"));
    ASSERT_TRUE(w.Checked("Uninst"));
    ASSERT_FALSE(w.Checked("Reset"));

    std::vector<driver::MessageBoxView> boxes = PressUpdateAndAnswer(1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, kTitle);
    EXPECT_EQ(boxes[0].text, InstallerMessage(installDir_));
    EXPECT_FALSE(NextMessageBox(300)) << "one box only";

    ASSERT_TRUE(driver::WaitUntil([&] { return FileReadable(installerLog_); }, kStartTimeoutMs))
        << "the installer did not start";
    std::vector<std::string> record = Lines(ReadBytes(installerLog_));
    ASSERT_EQ(record.size(), 3u) << "command line, then two arguments";
    EXPECT_NE(record[0].find("\"" + installDir_ + "\""), std::string::npos) << record[0];
    EXPECT_TRUE(lstrcmpiA(record[1].c_str(), installer.c_str()) == 0) << record[1];
    EXPECT_EQ(record[2], installDir_);

    EXPECT_TRUE(ReadBytes(install.PathOf("GRT60.dll")) == ReadBytes(FixtureLibrary("fixture_GRT_current")));
    EXPECT_TRUE(ReadBytes(install.PathOf("HVQ60.dll")) == ReadBytes(FixtureLibrary("fixture_HVQ_current")));
    EXPECT_TRUE(ReadBytes(install.PathOf("BXN60.dll")) == ReadBytes(FixtureLibrary("fixture_BXN_current")));
    EXPECT_FALSE(FileExists(install.PathOf("GRT60.dll.new")));
    EXPECT_FALSE(FileExists(install.PathOf("_SETUP.1"))) << "the set-up data goes beside the updater";
    ASSERT_TRUE(FileExists(updaterDir_ + "_SETUP.1"));
    EXPECT_TRUE(ReadBytes(updaterDir_ + "_SETUP.1") == SetupData());

    struct Expected {
        const char* name;
        DWORD type;
        DWORD number;
        const char* text;
    };
    const Expected service[] = {
        {"Start", REG_DWORD, 2, ""},
        {"Type", REG_DWORD, 1, ""},
        {"ImagePath", REG_SZ, 0, "\\SystemRoot\\System32\\drivers\\zntport.sys"},
        {"ErrorControl", REG_DWORD, 1, ""},
        {"DisplayName", REG_SZ, 0, "NTPort Library Driver"},
    };
    for (const Expected& e : service) {
        SCOPED_TRACE(e.name);
        RegistryValue v = ReadValue(HKEY_LOCAL_MACHINE, kServiceKey, e.name);
        ASSERT_TRUE(v.present);
        EXPECT_EQ(v.type, e.type);
        EXPECT_EQ(v.number, e.number);
        EXPECT_EQ(v.text, e.text);
    }
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\Orvanel GRT"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, std::string(kUninstallKey) + "\\Orvanel Extras"))
        << "only the product's own entries go";

    // The rescan: every module at the delivered version, so nothing ticked.
    for (const char* box : {"CheckGRT6", "CheckHVQ6", "CheckBXN6"}) {
        SCOPED_TRACE(box);
        EXPECT_TRUE(w.Visible(box));
        EXPECT_FALSE(w.Checked(box));
    }
    EXPECT_EQ(w.Text("LabelGRT6"), "GRT : 6.8.0.1");
    EXPECT_EQ(w.Text("LabelHVQ6"), "HVQ : 6.8.1.10");
    EXPECT_EQ(w.Text("StatusBar1"), "cant find  cp3240mt.dll");
    EXPECT_TRUE(app_->Running()) << "the updater stays open";
}

// GRT is present through the version-4 core and its version-6 library
// faults in the scan, so the updater keeps it loaded; HVQ is older and its
// payload is missing; there is no installer. Every failure has its box and
// the run goes on.
TEST_F(UpdateTest, FailuresAreReportedOneByOneAndTheRunGoesOn) {
    Installation install(installDir_);
    install.With(RuntimeSet::V6)
        .With(RuntimeSet::V5)
        .WithFile("GRT32.exe")
        .WithLibrary("GRT60.dll", "fixture_GRT_fault_null_deref")
        .WithLibrary("HVQ60.dll", "fixture_HVQ_older");
    MakePayload("GRT", FixtureLibrary("fixture_GRT_current"), updaterDir_);
    PlaceSetupDataPayload();
    const std::string installer = updaterDir_ + "INSTDLL.EXE";
    ASSERT_FALSE(FileExists(installer));

    auto& w = StartOn(installDir_);
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Checked("CheckGRT6") && w.Checked("CheckHVQ6"); }));
    EXPECT_EQ(w.Text("LabelGRT6"), "GRT");
    EXPECT_TRUE(w.Enabled("LabelGRT32"));
    w.Click("CleanReg", driver::Delivery::Send);  // leave the driver service alone
    w.Click("Uninst", driver::Delivery::Send);
    ASSERT_FALSE(w.Checked("CleanReg"));
    ASSERT_FALSE(w.Checked("Uninst"));

    // Another program holds the GRT library open (the updater itself holds
    // none, not even the one whose query failed). Asked whether to replace
    // it at the next restart, the user says no: nothing waits for it.
    kav::test::KeepPendingRenames renames;
    HANDLE held = CreateFileA(install.PathOf("GRT60.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::vector<driver::MessageBoxView> boxes = PressUpdateAndAnswer(4, IDNO);
    CloseHandle(held);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].text, "file in use");
    EXPECT_EQ(boxes[0].title, install.PathOf("GRT60.dll"));
    EXPECT_EQ(boxes[1].text, "missing file");
    EXPECT_EQ(boxes[1].title, updaterDir_ + "K27596.cab");
    EXPECT_EQ(boxes[2].text, "1 module is in use by a running program and could not be replaced now.\n"
                             "Replace it when Windows restarts?");
    EXPECT_EQ(boxes[2].title, kTitle);
    EXPECT_EQ(boxes[3].text, "\"" + installer + "\" does not exist");
    EXPECT_EQ(boxes[3].title, kTitle);
    EXPECT_EQ(kav::test::PendingRenames(), renames.Before()) << "nothing scheduled";
    EXPECT_FALSE(FileExists(install.PathOf("GRT60.dll.kav-pending")));
    EXPECT_FALSE(NextMessageBox(300));

    EXPECT_TRUE(ReadBytes(install.PathOf("GRT60.dll")) == ReadBytes(FixtureLibrary("fixture_GRT_fault_null_deref")));
    EXPECT_FALSE(FileExists(install.PathOf("GRT60.dll.new")));
    EXPECT_TRUE(ReadBytes(install.PathOf("HVQ60.dll")) == ReadBytes(FixtureLibrary("fixture_HVQ_older")));
    EXPECT_TRUE(ReadBytes(updaterDir_ + "_SETUP.1") == SetupData()) << "the set-up data is unpacked regardless";
    EXPECT_FALSE(FileExists(installerLog_));
    if (!service_.Existed()) {
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kServiceKey)) << "the repair was not chosen";
    }

    // Hidden during the run, back after the rescan, still ticked; the
    // status bar says that they are behind.
    EXPECT_TRUE(w.Visible("CheckGRT6"));
    EXPECT_TRUE(w.Checked("CheckGRT6"));
    EXPECT_TRUE(w.Visible("CheckHVQ6"));
    EXPECT_TRUE(w.Checked("CheckHVQ6"));
    EXPECT_EQ(w.Text("StatusBar1"), "Not at the delivered version: GRT, HVQ.");
    EXPECT_TRUE(app_->Running());
}

// An installation at the root of a drive: the library lands at the root,
// and the installer still gets the root, backslash and all, as its one
// argument.
TEST_F(UpdateTest, AnInstallationAtADriveRootIsUpdatedAndHandedOver) {
    Installation onDrive(root_.Make("drive"));
    onDrive.With(RuntimeSet::V6).WithLibrary("GRT60.dll", "fixture_GRT_older");
    MakePayload("GRT", FixtureLibrary("fixture_GRT_current"), updaterDir_);
    PlaceSetupDataPayload();
    PlaceInstaller(updaterDir_);
    ExtraDrive drive(onDrive.Dir());
    if (!drive.Made()) GTEST_SKIP() << "cannot add a drive to this prefix";

    auto& w = StartOn(drive.Root());
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Checked("CheckGRT6"); })) << w.Text("LabelGRT6");
    w.Click("CleanReg", driver::Delivery::Send);
    w.Click("Uninst", driver::Delivery::Send);

    std::vector<driver::MessageBoxView> boxes = PressUpdateAndAnswer(1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, InstallerMessage(drive.Root()));
    ASSERT_TRUE(driver::WaitUntil([&] { return FileReadable(installerLog_); }, kStartTimeoutMs));
    std::vector<std::string> record = Lines(ReadBytes(installerLog_));
    ASSERT_EQ(record.size(), 3u) << ReadBytes(installerLog_);
    EXPECT_EQ(record[2], drive.Root());

    EXPECT_TRUE(ReadBytes(onDrive.PathOf("GRT60.dll")) == ReadBytes(FixtureLibrary("fixture_GRT_current")));
    EXPECT_TRUE(ReadBytes(updaterDir_ + "_SETUP.1") == SetupData());
    EXPECT_EQ(w.Text("LabelGRT6"), "GRT : 6.8.0.1");
    EXPECT_FALSE(w.Checked("CheckGRT6"));
}

// An installation of both generations whose libraries misbehave in every
// way a library can, among healthy ones. Each misbehaving library shows as a
// failed query (its indicator keeps the code, disabled; the null text leaves
// it empty), every healthy one shows normally (the one whose version query
// meets and handles a fault inside IsBadReadPtr included), and the program
// goes on: the update run replaces every ticked module, the one whose query
// failed included, and its rescan fails the same way for the others.
TEST_F(UpdateTest, MisbehavingLibrariesShowAsFailedQueriesAndTheUpdateStillRuns) {
    Installation install(installDir_);
    install.With(RuntimeSet::V6)
        .With(RuntimeSet::V5)
        .WithFile("MD32.exe")
        .WithLibrary("GRT32.dll", "fixture_GRT_older")
        .WithLibrary("BXN32.dll", "fixture_GRT_stack_overflow")
        .WithLibrary("HVQ32.dll", "fixture_GRT_throws_cxx")
        .WithLibrary("WKE32.dll", "fixture_WKE_older")
        .WithLibrary("ZOL.dll", "fixture_GRT_raises_software")
        .WithLibrary("dorvu.dll", "fixture_GRT_unterminated_text")
        .WithLibrary("VUQ32.dll", "fixture_GRT_fault_div_zero")
        .WithLibrary("GRT60.dll", "fixture_GRT_self_handled_fault")
        .WithLibrary("HVQ60.dll", "fixture_GRT_stack_overflow")
        .WithLibrary("WKE60.dll", "fixture_GRT_throws_cxx")
        .WithLibrary("ZOL60.dll", "fixture_GRT_unreadable_text")
        .WithLibrary("DUV60.dll", "fixture_GRT_returns_null")
        .WithLibrary("VUQ60.dll", "fixture_GRT_fault_null_deref")
        .WithLibrary("KWZAM60.dll", "fixture_Ktool_current")
        .WithLibrary("BXN60.dll", "fixture_BXN_current")
        .WithLibrary("XOD60.dll", "fixture_GRT_raises_software")
        .WithLibrary("QEB60.dll", "fixture_QEB_older");
    MakePayload("GRT", FixtureLibrary("fixture_GRT_current"), updaterDir_);
    MakePayload("WKE", FixtureLibrary("fixture_WKE_current"), updaterDir_);
    MakePayload("QEB", FixtureLibrary("fixture_QEB_current"), updaterDir_);
    PlaceSetupDataPayload();

    auto& w = StartOn(installDir_);
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Text("LabelXOD6") == "XOD" && w.Text("StatusBar1") == "v5 valid"; }))
        << w.Text("StatusBar1");
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Checked("CheckQEB6"); }));
    EXPECT_TRUE(app_->Running());
    EXPECT_TRUE(w.Responsive(kStartTimeoutMs));
    EXPECT_FALSE(NextMessageBox(200)) << "a failed query is not reported";

    struct Row {
        const char* label;
        const char* caption;
        bool enabled;
    };
    const Row before[] = {
        {"LabelGRT5", "GRT : 6.7.7.2 ", true},
        {"LabelBXN5", "BXN", false},  // stack overflow
        {"LabelHVQ5", "HVQ", false},  // C++ exception
        {"LabelWKE5", "WKE : 6.7.5.3 ", true},
        {"LabelZOL5", "ZOL", false},  // software exception
        {"LabelDUV5", "DUV", false},  // text without terminator
        {"LabelVUQ5", "VUQ", false},  // division by zero
        {"LabelGRT6", "GRT : 6.7.7.2 ", true},  // a fault it handles itself
        {"LabelHVQ6", "HVQ", false},  // stack overflow, the second
        {"LabelWKE6", "WKE", false},  // C++ exception
        {"LabelZOL6", "ZOL", false},  // unreadable text
        {"LabelDUV6", "", false},     // null text
        {"LabelVUQ6", "VUQ", false},  // access violation
        {"LabelKWZ6", "Ktool : 6.8.0.5", true},
        {"LabelBXN6", "BXN : 6.8.0.16", true},
        {"LabelXOD6", "XOD", false},  // software exception
        {"LabelQEB6", "QEB : 6.7.5.3 ", true},
    };
    for (const Row& row : before) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(w.Text(row.label), row.caption);
        EXPECT_EQ(w.Enabled(row.label), row.enabled);
    }
    struct Box {
        const char* name;
        bool shown;
        bool ticked;
    };
    const Box boxes[] = {
        {"CheckGRT6", true, true},   {"CheckHVQ6", false, false}, {"CheckWKE6", true, true},
        {"CheckZOL6", false, false}, {"CheckDUV6", false, false}, {"CheckVUQ6", false, false},
        {"CheckBXN6", true, false},  {"CheckXOD6", false, false}, {"CheckQEB6", true, true},
    };
    for (const Box& box : boxes) {
        SCOPED_TRACE(box.name);
        EXPECT_EQ(w.Visible(box.name), box.shown);
        EXPECT_EQ(w.Checked(box.name), box.ticked);
    }

    w.Click("CleanReg", driver::Delivery::Send);
    w.Click("Uninst", driver::Delivery::Send);
    std::vector<driver::MessageBoxView> seen = PressUpdateAndAnswer(1);
    ASSERT_EQ(seen.size(), 1u);
    // The version-6 WKE library whose query failed is held by nobody: it
    // is replaced like any other, not refused as "file in use" (which would
    // be the first box).
    EXPECT_EQ(seen[0].text, "\"" + updaterDir_ + "INSTDLL.EXE\" does not exist");
    EXPECT_FALSE(NextMessageBox(300)) << "one box only";

    EXPECT_TRUE(ReadBytes(install.PathOf("GRT60.dll")) == ReadBytes(FixtureLibrary("fixture_GRT_current")));
    EXPECT_TRUE(ReadBytes(install.PathOf("QEB60.dll")) == ReadBytes(FixtureLibrary("fixture_QEB_current")));
    EXPECT_TRUE(ReadBytes(install.PathOf("WKE60.dll")) == ReadBytes(FixtureLibrary("fixture_WKE_current")));

    // The rescan: the replaced libraries answer the delivered versions, the
    // misbehaving ones fail again, and the program is still there.
    EXPECT_EQ(w.Text("LabelGRT6"), "GRT : 6.8.0.1");
    EXPECT_EQ(w.Text("LabelQEB6"), "QEB : 6.7.7.2");
    EXPECT_EQ(w.Text("LabelWKE6"), "WKE : 6.8.2.1");
    EXPECT_FALSE(w.Checked("CheckGRT6"));
    EXPECT_FALSE(w.Checked("CheckQEB6"));
    EXPECT_FALSE(w.Checked("CheckWKE6"));
    for (const Row& row : before) {
        if (row.enabled || std::string(row.label) == "LabelWKE6") continue;
        SCOPED_TRACE(row.label);
        EXPECT_EQ(w.Text(row.label), row.caption);
        EXPECT_FALSE(w.Enabled(row.label));
    }
    // The status bar says what the update cannot know, as the run's outcome
    // does, rather than the rescan's runtime verdict that would read as done.
    EXPECT_EQ(w.Text("StatusBar1"), "Not known: HVQ, ZOL, DUV, VUQ, XOD.");
    EXPECT_TRUE(app_->Running());
    EXPECT_TRUE(w.Responsive(kStartTimeoutMs));
}

}  // namespace kav::e2e
