// FormCreate: the updater's own directory, the recorded installation
// directory and the start-up refusals, over fakes.
#include <gtest/gtest.h>

#include "fakes.h"
#include "platform/dispatch.h"

namespace kav::test {

using app::TModuleTester;
using platform::DispatchGuarded;
using platform::kIdCancel;
using platform::kIdOk;
using platform::kMbOk;
using platform::kMbOkCancel;

namespace {

// The fake registry holds its keys in lower case, so a test that looks into its map or its log has
// to use the lowered form of this name.
const char kProduct[] = "hkcu\\Software\\Tarvex\\KAV";

// The fixture declares w before f because f is bound to *w.form while the members are set up.
// SetUp arranges files and drives before a test calls Start, since FormCreate works from them.
struct StartUp : ::testing::Test {
    // The process starts in D:\Update, where the updater lies.
    FakeWorld w{"D:\\Update"};
    TModuleTester& f = *w.form;
    int scans = 0;

    void SetUp() override {
        w.files.exePath = "D:\\Update\\setup.exe";
        w.files.driveCurrentDirs = {{'c', "C:\\"}, {'d', "D:\\Update"}, {'e', "E:\\"}};
        for (const char* d : {"C:\\", "E:\\", "E:\\Tools\\KAV", "C:\\Program Files\\Tarvex\\KAV"}) w.AddDirectory(d);
        // Takes the handler's place to count the list's changes, then calls the form's own
        // handler. Without that call the work behind a change would not run, and the status texts
        // expected after a scan would not appear.
        f.DirectoryListBox1.OnChange = [this] {
            ++scans;
            f.DirectoryListBox1Change();
        };
    }
    void Record(const std::string& dir) { w.registry.Put(kProduct, "Run Directory", {FakeRegistry::Value::Sz, dir}); }
    // Goes through DispatchGuarded so that an error raised in FormCreate ends up in w.ui.errors,
    // where the tests look for it, instead of leaving the test body.
    void Start() { DispatchGuarded(w.ui, [this] { f.FormCreate(); }); }
};

TEST_F(StartUp, RecordedDirectoryOnAnotherDriveIsSelectedAfterThatDrivesOwnScan) {
    Record("E:\\Tools\\KAV");
    Start();
    EXPECT_EQ(f.UpdaterDir, "D:\\Update\\");
    EXPECT_EQ(f.DriveComboBox1.Drive(), 'e');
    EXPECT_EQ(f.InstallDir(), "E:\\Tools\\KAV");
    EXPECT_EQ(scans, 2);  // E:\ first, then the recorded directory
    EXPECT_TRUE(w.ui.boxes.empty());
    EXPECT_TRUE(w.ui.errors.empty());
    EXPECT_FALSE(w.ui.terminated);
    EXPECT_EQ(f.StatusBar1.PanelText(), "cant find  cp3240mt.dll");
}

TEST_F(StartUp, DirectoryAlreadyShownRunsNoScanAndShowsTheUpdaterDir) {
    // Differs from D:\Update in case alone and has to count as the directory already shown: no
    // change, hence no scan, and the status bar keeps the updater's directory.
    Record("d:\\update");
    Start();
    EXPECT_EQ(scans, 0);
    EXPECT_EQ(f.StatusBar1.PanelText(), "D:\\Update\\");
    EXPECT_FALSE(f.CheckGRT6.Visible());
}

struct UpdaterDirCase {
    const char* exePath;
    const char* updaterDir;
};

TEST_F(StartUp, UpdaterDirIsTheExecutablesDirectoryWithItsBackslash) {
    for (UpdaterDirCase c : {UpdaterDirCase{"D:\\Update\\setup.exe", "D:\\Update\\"}, UpdaterDirCase{"D:\\setup.exe", "D:\\"},
                             UpdaterDirCase{"\\\\server\\share\\setup.exe", "\\\\server\\share\\"}}) {
        w.files.exePath = c.exePath;
        Record("D:\\Update");
        f.FormCreate();
        EXPECT_EQ(f.UpdaterDir, c.updaterDir);
    }
}

TEST_F(StartUp, ProductKeyIsCreatedEmptyAndTheDefaultFollowsTheWarning) {
    w.ui.answers = {kIdOk};
    Start();
    EXPECT_TRUE(w.registry.HasKey(kProduct));
    EXPECT_TRUE(w.registry.keys.at(FakeRegistry::Lower(kProduct)).empty()) << "made empty";
    ASSERT_EQ(w.ui.boxes.size(), 1u);
    EXPECT_EQ(w.ui.boxes[0].text, "This utility requires a previous running version");
    EXPECT_EQ(w.ui.boxes[0].title, "KAV updater");
    EXPECT_EQ(w.ui.boxes[0].flags, kMbOkCancel);
    EXPECT_FALSE(w.ui.terminated);
    EXPECT_EQ(f.InstallDir(), "C:\\Program Files\\Tarvex\\KAV");
}

// Read through a key opened for reading: the window's start-up makes the key
// only when it is absent, and a key that refuses writing is read all the same.
TEST_F(StartUp, TheRecordIsReadThroughAKeyOpenedForReading) {
    Record("E:\\Tools\\KAV");
    w.registry.log.clear();
    Start();
    EXPECT_EQ(f.InstallDir(), "E:\\Tools\\KAV");
    EXPECT_EQ(w.registry.log, (std::vector<std::string>{"open for reading hkcu\\software\\tarvex\\kav",
                                                         "close hkcu\\software\\tarvex\\kav"}));
    EXPECT_TRUE(w.ui.boxes.empty());
}

TEST_F(StartUp, MissingDefaultDirectoryGivesTheErrorAfterTheWarning) {
    w.files.directories.erase("C:\\Program Files\\Tarvex\\KAV");
    // An empty record counts as no record: the warning comes, then the default is tried. It lies
    // on C:, so the drive has already changed when the missing directory is refused.
    Record("");
    Start();
    ASSERT_EQ(w.ui.boxes.size(), 1u);
    ASSERT_EQ(w.ui.errors.size(), 1u);
    EXPECT_EQ(w.ui.errors[0], "File not found");
    EXPECT_EQ(f.InstallDir(), "C:\\");  // the drive change moved it; the default was refused
}

TEST_F(StartUp, CancelAndNetworkPathBothWarnThenTheProgramEnds) {
    w.files.exePath = "\\\\server\\share\\setup.exe";
    w.ui.answers = {kIdCancel};
    Start();
    ASSERT_EQ(w.ui.boxes.size(), 2u);
    EXPECT_EQ(w.ui.boxes[1].text, "This utility will not run over a network");
    EXPECT_EQ(w.ui.boxes[1].title, "KAV updater");
    EXPECT_EQ(w.ui.boxes[1].flags, kMbOk);
    EXPECT_TRUE(w.ui.terminated);
}

TEST_F(StartUp, WrongValueTypeStopsStartUpWithTheErrorAndTouchesNothingElse) {
    // A number where text is expected makes the read fail. The updater's directory is already in
    // the status bar by then, while the drive and directory lists have not been touched.
    w.registry.Put(kProduct, "Run Directory", {FakeRegistry::Value::Dword, "\x01", 1});
    Start();
    ASSERT_EQ(w.ui.errors.size(), 1u);
    EXPECT_EQ(w.ui.errors[0], "Invalid data type for 'Run Directory'");
    EXPECT_TRUE(w.ui.boxes.empty());
    EXPECT_EQ(f.InstallDir(), "D:\\Update");
    EXPECT_EQ(f.StatusBar1.PanelText(), "D:\\Update\\");
    EXPECT_EQ(scans, 0);
}

TEST_F(StartUp, StaleRecordedDirectoryIsRefusedAndTheListStays) {
    // The directory is missing but on the drive already shown, so no drive change comes before the
    // refusal and the scan count stays at zero.
    Record("D:\\Gone");
    Start();
    ASSERT_EQ(w.ui.errors.size(), 1u);
    EXPECT_EQ(w.ui.errors[0], "File not found");
    EXPECT_EQ(f.InstallDir(), "D:\\Update");
    EXPECT_EQ(scans, 0);
}

}  // namespace
}  // namespace kav::test
