// Start-up: which directory the updater shows and scans, and the boxes it
// shows when the recorded directory is missing, malformed or gone.
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace kav::e2e {

namespace {

const char kV6Missing[] = "cant find  tee50.bpl";
const char kV5Missing[] = "cant find  cp3240mt.dll";

std::vector<std::string> PathLevels(const std::string& dir) {
    std::vector<std::string> levels{dir.substr(0, 3)};
    size_t start = 3;
    while (start < dir.size()) {
        size_t end = dir.find('\\', start);
        if (end == std::string::npos) end = dir.size();
        levels.push_back(dir.substr(start, end - start));
        start = end + 1;
    }
    return levels;
}

bool SameText(const std::string& a, const std::string& b) { return lstrcmpiA(a.c_str(), b.c_str()) == 0; }

// The directory list shows `dir`: its path levels, the last one selected.
::testing::AssertionResult ListShows(driver::MainWindowDriver& w, const std::string& dir) {
    std::vector<std::string> items = w.Items("DirectoryListBox1");
    std::vector<std::string> levels = PathLevels(dir);
    if (items.size() < levels.size()) return ::testing::AssertionFailure() << "only " << items.size() << " items";
    for (size_t i = 0; i < levels.size(); ++i)
        if (!SameText(items[i], levels[i]))
            return ::testing::AssertionFailure() << "item " << i << " is " << items[i] << ", not " << levels[i];
    int selected = w.Selection("DirectoryListBox1");
    if (selected != static_cast<int>(levels.size()) - 1)
        return ::testing::AssertionFailure() << "selection " << selected;
    return ::testing::AssertionSuccess();
}

int IndexOf(const std::vector<std::string>& items, const std::string& text) {
    for (size_t i = 0; i < items.size(); ++i)
        if (SameText(items[i], text)) return static_cast<int>(i);
    return -1;
}

void CompleteRuntimeSets(const ScratchDir& root, const std::string& folder) {
    for (const char* name : {"bcbsmp50.bpl", "borlndmm.dll", "cc3250mt.dll", "vcl50.bpl", "vclx50.bpl", "tee50.bpl",
                             "vcl35.bpl", "vclx35.bpl", "nmfast35.bpl", "bcbsmp35.bpl", "tee35.bpl", "cp3240mt.dll"})
        root.Touch(folder + "\\" + name);
}

}  // namespace

class StartUpTest : public UpdaterTest {};

TEST_F(StartUpTest, RecordedDirectoryIsShownAndScanned) {
    runDirectory_.SetString(installDir_);
    Start();
    auto& w = Window();
    // The scan reports version 5 last, and each set's last missing file.
    EXPECT_TRUE(driver::WaitUntil([&] { return w.Text("StatusBar1") == kV5Missing; })) << w.Text("StatusBar1");
    EXPECT_TRUE(ListShows(w, installDir_));
    EXPECT_EQ(w.Hint("GroupBox1"), kV6Missing);
    EXPECT_EQ(w.Hint("GroupBox2"), kV5Missing);
    EXPECT_FALSE(w.Checked("v6dlls"));
    EXPECT_FALSE(w.Checked("v5dlls"));
    EXPECT_FALSE(NextMessageBox(200)) << "no box expected";
}

// Double click and Enter both open the highlighted item; each move rescans.
TEST_F(StartUpTest, OpeningDirectoriesInTheListRescans) {
    root_.Make("install\\Complete");
    CompleteRuntimeSets(root_, "install\\Complete");
    runDirectory_.SetString(installDir_);
    Start();
    auto& w = Window();
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Text("StatusBar1") == kV5Missing; }));

    int complete = IndexOf(w.Items("DirectoryListBox1"), "Complete");
    ASSERT_GE(complete, 0);
    w.OpenListItem("DirectoryListBox1", complete, driver::Delivery::Send);
    EXPECT_TRUE(driver::WaitUntil([&] { return ListShows(w, installDir_ + "\\Complete"); }));
    EXPECT_TRUE(driver::WaitUntil([&] { return w.Text("StatusBar1") == "v5 valid"; })) << w.Text("StatusBar1");
    EXPECT_EQ(w.Hint("GroupBox1"), "v6 valid");
    EXPECT_EQ(w.Hint("GroupBox2"), "v5 valid");

    // Back up one level with the keyboard.
    int parent = static_cast<int>(PathLevels(installDir_).size()) - 1;
    w.PressEnterOnListItem("DirectoryListBox1", parent);
    EXPECT_TRUE(driver::WaitUntil([&] { return ListShows(w, installDir_); }));
    EXPECT_TRUE(driver::WaitUntil([&] { return w.Text("StatusBar1") == kV5Missing; })) << w.Text("StatusBar1");
    EXPECT_EQ(w.Hint("GroupBox1"), kV6Missing);
}

TEST_F(StartUpTest, ADirectoryThatCannotBeEnteredLeavesTheListWhereItWas) {
    std::string gone = root_.Make("install\\Gone");
    runDirectory_.SetString(installDir_);
    Start();
    auto& w = Window();
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Text("StatusBar1") == kV5Missing; }));
    int index = IndexOf(w.Items("DirectoryListBox1"), "Gone");
    ASSERT_GE(index, 0);
    RemoveDirectoryA(gone.c_str());

    w.OpenListItem("DirectoryListBox1", index, driver::Delivery::Post);
    driver::MessageBoxView box = NextMessageBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box.title, "KAV updates");
    EXPECT_EQ(box.text, "File not found.");
    ASSERT_TRUE(driver::Answer(box, IDOK, kStartTimeoutMs));
    EXPECT_TRUE(driver::WaitUntil([&] { return ListShows(w, installDir_); }));
    EXPECT_TRUE(w.Responsive(kStartTimeoutMs));
}

TEST_F(StartUpTest, DriveSelectorMovesTheListOnlyForAnotherDrive) {
    runDirectory_.SetString(installDir_);
    Start();
    auto& w = Window();
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Text("StatusBar1") == kV5Missing; }));
    std::vector<std::string> drives = w.Items("DriveComboBox1");
    int c = -1, z = -1;
    for (size_t i = 0; i < drives.size(); ++i) {
        if (drives[i].rfind("c:", 0) == 0) c = static_cast<int>(i);
        if (drives[i].rfind("z:", 0) == 0) z = static_cast<int>(i);
    }
    ASSERT_GE(c, 0);
    ASSERT_EQ(w.Selection("DriveComboBox1"), c);

    w.SelectComboItem("DriveComboBox1", c, driver::Delivery::Send);
    EXPECT_TRUE(ListShows(w, installDir_));
    EXPECT_EQ(w.Text("StatusBar1"), kV5Missing);

    ASSERT_GE(z, 0) << "Wine maps the host's root to z:";
    w.SelectComboItem("DriveComboBox1", z, driver::Delivery::Send);
    EXPECT_TRUE(driver::WaitUntil([&] {
        std::vector<std::string> items = w.Items("DirectoryListBox1");
        return !items.empty() && SameText(items[0], "Z:\\");
    }));
    EXPECT_EQ(w.Selection("DriveComboBox1"), z);
    EXPECT_EQ(w.Text("StatusBar1"), kV5Missing);
}

// Without a recorded directory the updater warns, then falls back to the
// default directory, which this machine does not have.
struct NoRecordCase {
    const char* name;
    int answer;
    bool keepsRunning;
};

class NoRecordedDirectoryTest : public UpdaterTest, public ::testing::WithParamInterface<NoRecordCase> {};

TEST_P(NoRecordedDirectoryTest, WarnsThenTriesTheDefaultDirectory) {
    ASSERT_FALSE(DirectoryExists(DefaultInstallDir()));
    runDirectory_.Remove();
    Start();

    driver::MessageBoxView warning = NextMessageBox();
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning.title, "KAV updater");
    EXPECT_EQ(warning.text, "This utility requires a previous running version");
    EXPECT_TRUE(driver::HasButton(warning, IDOK));
    EXPECT_TRUE(driver::HasButton(warning, IDCANCEL));
    ASSERT_TRUE(driver::Answer(warning, GetParam().answer, kStartTimeoutMs));

    // The remaining start-up steps run either way.
    driver::MessageBoxView error = NextMessageBox();
    ASSERT_TRUE(error);
    EXPECT_EQ(error.title, "KAV updates");
    EXPECT_EQ(error.text, "File not found.");
    ASSERT_TRUE(driver::Answer(error, IDOK, kStartTimeoutMs));

    if (GetParam().keepsRunning) {
        auto& w = Window();
        EXPECT_EQ(w.Text("StatusBar1"), updaterDir_);
        EXPECT_TRUE(app_->Running());
    } else {
        ASSERT_TRUE(app_->WaitForExit(kStartTimeoutMs));
        EXPECT_EQ(app_->ExitCode(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, NoRecordedDirectoryTest,
                         ::testing::Values(NoRecordCase{"Ok", IDOK, true}, NoRecordCase{"Cancel", IDCANCEL, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A recorded directory that cannot be used ends start-up in the error box;
// the window still opens on the process's directory, nothing scanned.
struct BadRecordCase {
    const char* name;
    bool asDword;  // otherwise a path that does not exist
    const char* message;
};

class BadRecordedDirectoryTest : public UpdaterTest, public ::testing::WithParamInterface<BadRecordCase> {};

TEST_P(BadRecordedDirectoryTest, ShowsTheErrorBoxAndOpensTheWindow) {
    if (GetParam().asDword)
        runDirectory_.SetDword(1);
    else
        runDirectory_.SetString(installDir_ + "\\missing");
    Start();

    driver::MessageBoxView error = NextMessageBox();
    ASSERT_TRUE(error);
    EXPECT_EQ(error.title, "KAV updates");
    EXPECT_EQ(error.text, GetParam().message);
    EXPECT_FALSE(driver::HasButton(error, IDCANCEL));
    ASSERT_TRUE(driver::Answer(error, IDOK, kStartTimeoutMs));

    auto& w = Window();
    EXPECT_EQ(w.Text("StatusBar1"), updaterDir_);
    EXPECT_TRUE(ListShows(w, updaterDir_.substr(0, updaterDir_.size() - 1)));
    EXPECT_FALSE(NextMessageBox(200)) << "one box only";
}

INSTANTIATE_TEST_SUITE_P(
    Values, BadRecordedDirectoryTest,
    ::testing::Values(BadRecordCase{"WrongDataType", true, "Invalid data type for 'Run Directory'"},
                      BadRecordCase{"MissingDirectory", false, "File not found."}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace kav::e2e
