/*
 * Tests the directory list, the drive combo box and the error box text against a fake file system
 * and a control registry made for each test. The list tests share a fixture that describes the
 * disk, fills the list and only then starts counting change notifications. Steps inside a test
 * build on one another: an item index is valid only for the directory opened just before it.
 * Refused moves are checked for both the exception and the state that must survive it.
 */
#include <gtest/gtest.h>

#include "fakes.h"
#include "platform/errors.h"

namespace kav::test {

using platform::ControlRegistry;
using platform::DirectoryListBox;
using platform::DriveComboBox;
using platform::DriveKind;
using platform::ErrorBoxText;
using platform::InOutError;

namespace {

struct ListFixture : ::testing::Test {
    FakeFileSystem files;
    ControlRegistry registry;
    // files and registry have to stay declared above list: members are built in declaration order,
    // and this initialiser uses both.
    DirectoryListBox list{registry, "List", files};
    int changes = 0;

    void SetUp() override {
        files.currentDir = "C:\\Program Files\\Tarvex";
        files.directories = {"C:\\", "C:\\Program Files", "C:\\Program Files\\Tarvex", "C:\\Program Files\\Tarvex\\KAV",
                             "D:\\Data"};
        files.subdirectories["C:\\Program Files\\Tarvex"] = {"zeta", "KAV", "alpha"};
        files.driveCurrentDirs = {{'c', "C:\\Program Files"}, {'d', "D:\\Data"}};
        list.Populate();
        // Attached after Populate, so the tests count from zero whatever the first filling
        // reports.
        list.OnChange = [this] { ++changes; };
    }
};

TEST_F(ListFixture, ShowsPathLevelsThenSubdirectoriesSortedIgnoringCase) {
    EXPECT_EQ(list.Directory(), "C:\\Program Files\\Tarvex");
    // The three path levels take indexes 0 to 2 and the subdirectories follow from 3. A
    // case-sensitive sort would put KAV before alpha.
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"C:\\", "Program Files", "Tarvex", "alpha", "KAV", "zeta"}));
    EXPECT_EQ(list.LevelCount(), 3);
    EXPECT_EQ(changes, 0);
}

TEST_F(ListFixture, OpeningItemsMovesUpOrDownAndReportsEachRealChange) {
    list.OpenItem(4);  // KAV
    EXPECT_EQ(list.Directory(), "C:\\Program Files\\Tarvex\\KAV");
    EXPECT_EQ(files.currentDir, "C:\\Program Files\\Tarvex\\KAV");
    // The list now shows four levels, ending in KAV, so index 1 is a level above and not a
    // subdirectory.
    list.OpenItem(1);  // Program Files
    EXPECT_EQ(list.Directory(), "C:\\Program Files");
    files.subdirectories["C:\\"] = {"Program Files"};
    list.OpenItem(0);
    EXPECT_EQ(list.Directory(), "C:\\");
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"C:\\", "Program Files"}));
    list.OpenItem(1);  // a subdirectory of the root: no doubled backslash
    EXPECT_EQ(list.Directory(), "C:\\Program Files");
    EXPECT_EQ(files.currentDir, "C:\\Program Files");
    EXPECT_EQ(changes, 4);
}

// The directory shown is compared first and not entered again: nothing
// happens, not even when it has gone meanwhile, in either case of letters.
TEST_F(ListFixture, PointingAtTheShownDirectoryDoesNothingEvenWhenItHasGone) {
    for (const char* path : {"C:\\Program Files\\Tarvex", "c:\\program files\\TARVEX"}) {
        SCOPED_TRACE(path);
        files.directories.erase("C:\\Program Files\\Tarvex");
        // Clears the calls made while the fixture filled the list, or by the previous path.
        files.changeDirectoryCalls = 0;
        list.SetDirectory(path);
        EXPECT_EQ(files.changeDirectoryCalls, 0);
        EXPECT_EQ(list.Directory(), "C:\\Program Files\\Tarvex");
        EXPECT_EQ(changes, 0);
    }
}

TEST_F(ListFixture, DirectoryThatCannotBeEnteredRaisesAndLeavesTheListWhereItStood) {
    try {
        list.SetDirectory("C:\\Gone");
        FAIL() << "no error";
    } catch (const InOutError& e) {
        EXPECT_STREQ(e.what(), "File not found");
    }
    EXPECT_EQ(list.Directory(), "C:\\Program Files\\Tarvex");
    EXPECT_EQ(changes, 0);
}

TEST_F(ListFixture, DriveChangeMovesToThatDrivesCurrentDirectoryOnlyForAnotherLetter) {
    // The fixture's current directory on drive c is C:\Program Files, not the one shown, so a
    // wrongly made move would count as a change.
    list.SetDrive('C');
    EXPECT_EQ(changes, 0);
    list.SetDrive('d');
    EXPECT_EQ(list.Directory(), "D:\\Data");
    EXPECT_EQ(changes, 1);
    EXPECT_THROW(list.SetDrive('x'), InOutError);
    EXPECT_EQ(list.Directory(), "D:\\Data");
}

TEST(DriveComboBox, ItemTextsAndChangeOnlyForAnotherDrive) {
    FakeFileSystem files;
    files.currentDir = "C:\\";
    files.drives = {{'a', DriveKind::Removable, "", ""},
                    {'C', DriveKind::Fixed, "System", ""},
                    {'e', DriveKind::Optical, "", ""},
                    {'n', DriveKind::Network, "", "\\\\server\\share"}};
    ControlRegistry registry;
    DriveComboBox combo{registry, "Drives", files};
    combo.Populate();
    EXPECT_EQ(combo.Items(), (std::vector<std::string>{"a:", "c: [System]", "e:", "n: \\\\server\\share"}));
    int changes = 0;
    combo.OnChange = [&] { ++changes; };
    combo.SetDrive('C');
    EXPECT_EQ(changes, 0);
    combo.SelectItem(3);
    EXPECT_EQ(combo.Drive(), 'n');
    EXPECT_EQ(changes, 1);

    combo.OnChange = [] { throw InOutError("Invalid drive", 15); };
    // The handler's exception has to reach the caller of SetDrive, and the drive goes back from e
    // to n.
    EXPECT_THROW(combo.SetDrive('e'), InOutError);
    EXPECT_EQ(combo.Drive(), 'n');  // a refused change is taken back
}

// The full stop is 0x2E. The letter d (0x64) and the digit 1 (0x31) sort after it and get one; the
// apostrophe (0x27) sorts before it and does not. A text already ending in a full stop, or an
// empty one, stays as it is.
TEST(ErrorBoxText, AddsAFullStopOnlyAfterCharactersThatSortAfterIt) {
    EXPECT_EQ(ErrorBoxText("File not found"), "File not found.");
    EXPECT_EQ(ErrorBoxText("Invalid data type for 'Run Directory'"), "Invalid data type for 'Run Directory'");
    EXPECT_EQ(ErrorBoxText("Done."), "Done.");
    EXPECT_EQ(ErrorBoxText("I/O error 21"), "I/O error 21.");
    EXPECT_EQ(ErrorBoxText(""), "");
}

}  // namespace
}  // namespace kav::test
