// Moving through directories and drives: every real change of the shown
// directory scans what that directory holds; pointing the list or the drive
// selector at what is already shown scans nothing.
//
// "Nothing scanned" is observed through the disk: once a scan has shown an
// installation, the test changes a module library on disk. Any later scan
// would show the change, so an unchanged window after the action means no
// scan ran; each test then moves away and back to prove that the change is
// visible to a scan.
#include <string>
#include <vector>

#include "installation.h"

namespace kav::e2e {

namespace {

const char kV6Missing[] = "cant find  tee50.bpl";
const char kV5Missing[] = "cant find  cp3240mt.dll";
const char kList[] = "DirectoryListBox1";

bool SameText(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

int IndexOf(const std::vector<std::string>& items, const std::string& text) {
    for (size_t i = 0; i < items.size(); ++i)
        if (SameText(items[i], text)) return static_cast<int>(i);
    return -1;
}

// Index of the list item of the directory shown (its last path level).
int ShownLevel(driver::MainWindowDriver& w) { return w.Selection(kList); }

std::string ShownName(driver::MainWindowDriver& w) {
    std::vector<std::string> items = w.Items(kList);
    int i = ShownLevel(w);
    return i >= 0 && i < static_cast<int>(items.size()) ? items[static_cast<std::size_t>(i)] : std::string();
}

void ReplaceLibrary(const Installation& at, const std::string& library, const std::string& fixture) {
    ASSERT_TRUE(CopyFileA(FixtureLibrary(fixture).c_str(), at.PathOf(library).c_str(), FALSE))
        << "the scan must have released " << library;
}

}  // namespace

class NavigationTest : public InstallationTest {};

// Enter and double click both open an item; each move shows what the
// directory it leads to holds.
TEST_F(NavigationTest, OpeningAnotherDirectoryScansWhatItHolds) {
    Installation(installDir_).With(RuntimeSet::V6).WithLibrary("GRT60.dll", "fixture_GRT_current");
    Installation(root_.Make("install\\Older"))
        .With(RuntimeSet::V6)
        .WithLibrary("GRT60.dll", "fixture_GRT_older")
        .WithLibrary("HVQ60.dll", "fixture_HVQ_older");
    auto& w = StartOn(installDir_);
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Text("LabelGRT6") == "GRT : 6.8.0.1"; })) << w.Text("LabelGRT6");
    EXPECT_FALSE(w.Checked("CheckGRT6"));
    EXPECT_FALSE(w.Visible("CheckHVQ6"));
    const int installLevel = ShownLevel(w);

    int older = IndexOf(w.Items(kList), "Older");
    ASSERT_GT(older, installLevel);
    w.PressEnterOnListItem(kList, older);
    // A label shows as soon as its module is probed, the check boxes once
    // the pass is through; probes take longer in the emulated guest.
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Text("LabelGRT6") == "GRT : 6.7.7.2 " && w.Visible("CheckHVQ6"); }))
        << w.Text("LabelGRT6");
    EXPECT_TRUE(SameText(ShownName(w), "Older"));
    EXPECT_TRUE(w.Checked("CheckGRT6"));
    EXPECT_EQ(w.Text("LabelHVQ6"), "HVQ : 6.7.5.3 ");
    EXPECT_TRUE(w.Enabled("LabelHVQ6"));
    EXPECT_TRUE(w.Visible("CheckHVQ6"));
    EXPECT_TRUE(w.Checked("CheckHVQ6"));

    // Up one level: the path item of the installation folder.
    w.OpenListItem(kList, installLevel, driver::Delivery::Send);
    ASSERT_TRUE(driver::WaitUntil([&] {
        return w.Text("LabelGRT6") == "GRT : 6.8.0.1" && w.Text("LabelHVQ6") == "HVQ" && !w.Visible("CheckHVQ6");
    })) << w.Text("LabelGRT6");
    EXPECT_TRUE(SameText(ShownName(w), "install"));
    EXPECT_FALSE(w.Checked("CheckGRT6"));
    EXPECT_EQ(w.Text("LabelHVQ6"), "HVQ");
    EXPECT_FALSE(w.Enabled("LabelHVQ6"));
    EXPECT_FALSE(w.Visible("CheckHVQ6"));
}

TEST_F(NavigationTest, OpeningTheDirectoryAlreadyShownScansNothing) {
    Installation install(installDir_);
    install.With(RuntimeSet::V6).WithLibrary("GRT60.dll", "fixture_GRT_current");
    root_.Make("install\\Sub");
    auto& w = StartOn(installDir_);
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Text("LabelGRT6") == "GRT : 6.8.0.1"; })) << w.Text("LabelGRT6");
    ReplaceLibrary(install, "GRT60.dll", "fixture_GRT_older");

    const std::vector<std::string> items = w.Items(kList);
    const int installLevel = ShownLevel(w);
    // Sent: the call returns once the handler, and any scan in it, is done.
    w.OpenListItem(kList, installLevel, driver::Delivery::Send);
    EXPECT_TRUE(w.Responsive(kStartTimeoutMs));
    EXPECT_EQ(w.Text("LabelGRT6"), "GRT : 6.8.0.1");
    EXPECT_FALSE(w.Checked("CheckGRT6"));
    EXPECT_EQ(w.Items(kList), items);
    EXPECT_EQ(ShownLevel(w), installLevel);
    EXPECT_FALSE(NextMessageBox(200));

    // Away and back: now the replaced library shows.
    w.OpenListItem(kList, IndexOf(items, "Sub"), driver::Delivery::Send);
    ASSERT_TRUE(driver::WaitUntil([&] { return SameText(ShownName(w), "Sub"); }));
    EXPECT_EQ(w.Text("LabelGRT6"), "GRT");
    w.OpenListItem(kList, installLevel, driver::Delivery::Send);
    ASSERT_TRUE(driver::WaitUntil([&] { return SameText(ShownName(w), "install"); }));
    EXPECT_TRUE(driver::WaitUntil([&] { return w.Text("LabelGRT6") == "GRT : 6.7.7.2 "; })) << w.Text("LabelGRT6");
    EXPECT_TRUE(w.Checked("CheckGRT6"));
}

// A drive of the test's own whose root holds a version-6 installation; the
// recorded directory holds a version-5 one. The group-box hints follow each
// scan.
TEST_F(NavigationTest, ChoosingAnotherDriveScansItsCurrentDirectoryAndTheSameDriveNothing) {
    Installation(installDir_).With(RuntimeSet::V5).WithFile("MD32.exe").WithLibrary("GRT32.dll", "fixture_GRT_older");
    Installation onDrive(root_.Make("drive"));
    onDrive.With(RuntimeSet::V6).WithLibrary("BXN60.dll", "fixture_BXN_older");
    root_.Make("drive\\Folder");
    ExtraDrive drive(onDrive.Dir());
    if (!drive.Made()) GTEST_SKIP() << "cannot add a drive to this prefix";

    auto& w = StartOn(installDir_);
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Text("StatusBar1") == "v5 valid"; })) << w.Text("StatusBar1");
    EXPECT_EQ(w.Hint("GroupBox1"), kV6Missing);
    EXPECT_EQ(w.Hint("GroupBox2"), "v5 valid");
    EXPECT_TRUE(w.Checked("UpgradeFrom5"));
    EXPECT_TRUE(w.Checked("CheckGRT6"));

    const std::vector<std::string> drives = w.Items("DriveComboBox1");
    int index = -1;
    for (size_t i = 0; i < drives.size(); ++i)
        if (drives[i].size() >= 2 && drives[i][0] == drive.Letter() && drives[i][1] == ':') index = static_cast<int>(i);
    ASSERT_GE(index, 0) << "the selector lists the drives present at start-up";

    w.SelectComboItem("DriveComboBox1", index, driver::Delivery::Send);
    ASSERT_TRUE(driver::WaitUntil([&] {
        std::vector<std::string> items = w.Items(kList);
        return !items.empty() && SameText(items[0], drive.Root());
    }));
    EXPECT_EQ(ShownLevel(w), 0) << "a drive not visited before shows its root";
    EXPECT_EQ(w.Selection("DriveComboBox1"), index);
    EXPECT_GE(IndexOf(w.Items(kList), "Folder"), 1);
    EXPECT_TRUE(driver::WaitUntil([&] { return w.Text("StatusBar1") == kV5Missing; })) << w.Text("StatusBar1");
    EXPECT_EQ(w.Hint("GroupBox1"), "v6 valid");
    EXPECT_EQ(w.Hint("GroupBox2"), kV5Missing);
    EXPECT_TRUE(w.Checked("v6dlls"));
    EXPECT_FALSE(w.Checked("v5dlls"));
    EXPECT_FALSE(w.Checked("UpgradeFrom5"));
    EXPECT_EQ(w.Text("LabelGRT5"), "GRT");
    EXPECT_FALSE(w.Visible("CheckGRT6"));
    EXPECT_EQ(w.Text("LabelBXN6"), "BXN : 6.7.5.3 ");
    EXPECT_TRUE(w.Enabled("LabelBXN6"));
    EXPECT_TRUE(w.Visible("CheckBXN6"));
    EXPECT_TRUE(w.Checked("CheckBXN6"));

    // The same drive again.
    ReplaceLibrary(onDrive, "BXN60.dll", "fixture_BXN_current");
    const std::vector<std::string> items = w.Items(kList);
    w.SelectComboItem("DriveComboBox1", index, driver::Delivery::Send);
    EXPECT_TRUE(w.Responsive(kStartTimeoutMs));
    EXPECT_EQ(w.Text("LabelBXN6"), "BXN : 6.7.5.3 ");
    EXPECT_TRUE(w.Checked("CheckBXN6"));
    EXPECT_EQ(w.Items(kList), items);
    EXPECT_EQ(w.Selection("DriveComboBox1"), index);
    EXPECT_FALSE(NextMessageBox(200));

    // Into the folder and back up to the root: the new library shows.
    w.OpenListItem(kList, IndexOf(items, "Folder"), driver::Delivery::Send);
    ASSERT_TRUE(driver::WaitUntil([&] { return SameText(ShownName(w), "Folder"); }));
    w.OpenListItem(kList, 0, driver::Delivery::Send);
    ASSERT_TRUE(driver::WaitUntil([&] { return ShownLevel(w) == 0; }));
    EXPECT_TRUE(driver::WaitUntil([&] { return w.Text("LabelBXN6") == "BXN : 6.8.0.16"; })) << w.Text("LabelBXN6");
    EXPECT_FALSE(w.Checked("CheckBXN6"));
}

}  // namespace kav::e2e
