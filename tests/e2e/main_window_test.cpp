// The main window as the user meets it when no scan has run yet: frame,
// every control of the layout, the initial states and the keyboard order.
#include <functional>
#include <string>

#include "e2e_fixture.h"
#include "form/main_window_layout.h"

#include <commctrl.h>

namespace kav::e2e {

using form::MainWindowLayout;
using platform::ControlKind;
using platform::ControlLayout;
using platform::WindowLayout;

namespace {

// Started in the recorded directory, so the list already shows it and no
// scan runs: every indicator keeps its initial state.
class MainWindowTest : public UpdaterTest {
protected:
    void SetUp() override {
        // updaterDir_ ends in a backslash, which is cut off here. The directory must be recorded
        // before Start for the program to come up in it, and the ASSERT keeps the test body from
        // running without a window.
        runDirectory_.SetString(updaterDir_.substr(0, updaterDir_.size() - 1));
        Start();
        ASSERT_NE(Window().Handle(), nullptr);
    }
};

// Three kinds share the class "Button"; the style checks in
// EveryControlOfTheLayoutIsANativeControlInItsPlace tell them apart.
const char* NativeClass(ControlKind kind) {
    switch (kind) {
    case ControlKind::Label: return "Static";
    case ControlKind::CheckBox:
    case ControlKind::GroupBox:
    case ControlKind::Button: return "Button";
    case ControlKind::StatusBar: return "msctls_statusbar32";
    case ControlKind::DriveComboBox: return "ComboBox";
    case ControlKind::DirectoryListBox: return "ListBox";
    }
    return "";
}

bool IsModuleCheckBox(const ControlLayout& c) {
    // Tests parent for null first, since building a std::string from a null pointer is undefined.
    return c.kind == ControlKind::CheckBox && c.parent && std::string(c.parent) == "GroupBox1";
}

void IsAFixedDialogOfTheLayoutsSizeCentredOnTheScreen(driver::MainWindowDriver& w) {
    EXPECT_EQ(w.Caption(), "KAV Module Updater");
    SIZE client = w.ClientSize();
    EXPECT_EQ(client.cx, 564);
    EXPECT_EQ(client.cy, 410);

    LONG style = w.Style();
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so the whole mask is compared: a
    // test for nonzero would accept a window with a border alone.
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU), WS_CAPTION | WS_SYSMENU);
    EXPECT_EQ(style & WS_THICKFRAME, 0) << "the window must not be resizable";
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0) << "a dialog border has the system menu only";
    EXPECT_NE(w.ExStyle() & WS_EX_DLGMODALFRAME, 0);

    RECT frame = w.WindowRect();
    // Halving whole numbers can lose a pixel: a frame from 227 to 796 on a screen 1024 wide has
    // its middle at 1023 / 2 = 511, not 512.
    EXPECT_NEAR((frame.left + frame.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
    EXPECT_NEAR((frame.top + frame.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
}

void EveryControlOfTheLayoutIsANativeControlInItsPlace(driver::MainWindowDriver& w) {
    const WindowLayout& layout = MainWindowLayout();
    for (const ControlLayout& c : layout.controls) {
        SCOPED_TRACE(c.name);
        // A wrong class ends the function here, since the style bits read below mean different
        // things in different classes.
        ASSERT_EQ(w.ClassName(c.name), NativeClass(c.kind));

        // The layout places a child relative to its parent, but the expected position is that in
        // the main window: a child at 10 in a box at 8 is expected at 18. Only one level is added,
        // so a parent must itself sit directly on the window.
        int left = c.left, top = c.top;
        if (c.parent) {
            left += layout.Find(c.parent)->left;
            top += layout.Find(c.parent)->top;
        }
        RECT r = w.ControlRect(c.name);
        EXPECT_EQ(r.left, left);
        EXPECT_EQ(r.top, top);
        if (c.kind == ControlKind::Label) {
            // Sized to the caption.
            EXPECT_GT(r.right - r.left, 0);
            EXPECT_GE(r.bottom - r.top, 8);
            EXPECT_LE(r.bottom - r.top, 20);
        } else {
            EXPECT_EQ(r.right - r.left, c.width);
            EXPECT_EQ(r.bottom - r.top, c.height);
        }

        // These three kinds show what they find at run time, so their text is not compared with
        // the layout's caption.
        if (c.kind != ControlKind::StatusBar && c.kind != ControlKind::DriveComboBox &&
            c.kind != ControlKind::DirectoryListBox) {
            EXPECT_EQ(w.Text(c.name), c.caption);
        }
        EXPECT_EQ(w.Enabled(c.name), c.enabled);
        EXPECT_EQ(w.Visible(c.name), c.visible);

        LONG style = w.ControlStyle(c.name);
        switch (c.kind) {
        case ControlKind::CheckBox:
            EXPECT_EQ(w.Checked(c.name), c.checked);
            // The button type is a number in the low bits, not a set of flags. BS_AUTOCHECKBOX is
            // 3 and BS_GROUPBOX is 7, so a test for the bits of 3 alone would accept a group box
            // too.
            EXPECT_EQ(style & BS_TYPEMASK, BS_AUTOCHECKBOX);
            EXPECT_EQ((style & BS_LEFTTEXT) != 0, IsModuleCheckBox(c)) << "caption side";
            break;
        case ControlKind::GroupBox:
            EXPECT_EQ(style & BS_TYPEMASK, BS_GROUPBOX);
            break;
        case ControlKind::Button:
            EXPECT_EQ(style & BS_TYPEMASK, BS_PUSHBUTTON);
            break;
        case ControlKind::StatusBar:
            EXPECT_EQ(style & SBARS_SIZEGRIP, 0);
            break;
        case ControlKind::DriveComboBox:
            // The low two bits hold the combo box type as a number: 1 simple, 2 drop-down, 3
            // drop-down list.
            EXPECT_EQ(style & 3, CBS_DROPDOWNLIST);
            break;
        case ControlKind::DirectoryListBox:
            EXPECT_NE(style & LBS_NOTIFY, 0);
            EXPECT_EQ(w.ListItemHeight(c.name), 16);
            break;
        case ControlKind::Label:
            break;
        }
        // Nothing may be painted over by a group box frame.
        if (c.kind != ControlKind::GroupBox) {
            for (const char* box : {"GroupBox1", "GroupBox2", "GroupBox3"}) EXPECT_TRUE(w.Above(c.name, box)) << box;
        }
    }
}

void LabelsSizeThemselvesToTheirCaption(driver::MainWindowDriver& w) {
    // Compares two labels with each other and not with pixel counts, so the font in use does not
    // matter.
    RECT ktool = w.ControlRect("LabelKWZ6"), to = w.ControlRect("Label16");
    EXPECT_GT(ktool.right - ktool.left, to.right - to.left);
    EXPECT_EQ(ktool.bottom - ktool.top, to.bottom - to.top);
}

void ShowsTheStartingDirectoryWithoutScanningIt(driver::MainWindowDriver& w, const std::string& updaterDir) {
    EXPECT_EQ(w.Text("StatusBar1"), updaterDir);
    std::vector<std::string> items = w.Items("DirectoryListBox1");
    ASSERT_FALSE(items.empty());
    const int selected = w.Selection("DirectoryListBox1");
    // A list box without a selection gives -1, which the cast below would turn into a huge index.
    ASSERT_GE(selected, 0);
    EXPECT_EQ(items[static_cast<std::size_t>(selected)], "updater");
    std::string drive = w.Text("DriveComboBox1");
    ASSERT_FALSE(drive.empty());
    EXPECT_EQ(drive.substr(0, 2), "c:");
    // A scan fills these hints, so empty ones show that none has run.
    EXPECT_EQ(w.Hint("GroupBox1"), "");
    EXPECT_EQ(w.Hint("GroupBox2"), "");
}

// With no module box shown, Update takes the focus first; Tab then walks the
// layout's order, skipping the disabled indicators.
void TabWalksTheControlsInLayoutOrder(driver::MainWindowDriver& w) {
    ASSERT_TRUE(driver::WaitUntil([&] { return w.Focused() == "Update"; })) << "focus on " << w.Focused();
    // Six steps go once round: the focus starts at Update and must come back to it.
    for (const char* next : {"DirectoryListBox1", "DriveComboBox1", "CleanReg", "Reset", "Uninst", "Update"}) {
        w.PressTab();
        EXPECT_TRUE(driver::WaitUntil([&] { return w.Focused() == next; }, 3000))
            << "expected " << next << ", focus on " << w.Focused();
    }
}

void ClickingACheckBoxTogglesIt(driver::MainWindowDriver& w) {
    // Send returns once the click is handled, so the state can be read at once. Reset must go from
    // clear to checked and CleanReg from checked to clear, which covers both directions.
    w.Click("Reset", driver::Delivery::Send);
    EXPECT_TRUE(w.Checked("Reset"));
    w.Click("CleanReg", driver::Delivery::Send);
    EXPECT_FALSE(w.Checked("CleanReg"));
    EXPECT_TRUE(w.Responsive(kStartTimeoutMs));
}

// A Unicode window shows any character whatever the system's ANSI code
// page: the window's class, every control and the hints' tooltip are.
void EveryWindowIsAUnicodeWindow(driver::MainWindowDriver& w) {
    EXPECT_TRUE(IsWindowUnicode(w.Handle()));
    for (const ControlLayout& c : MainWindowLayout().controls)
        EXPECT_TRUE(IsWindowUnicode(w.Control(c.name))) << c.name;
    EXPECT_TRUE(IsWindowUnicode(w.Tooltip()));
}

}  // namespace

// One start of the window for all of it: the looks first, then what keys and
// clicks do, then the close (each part goes on when another fails).
TEST_F(MainWindowTest, AsTheUserMeetsItBeforeAnyScan) {
    auto& w = Window();
    const struct {
        const char* what;
        std::function<void()> check;
    } parts[] = {
        {"a fixed dialog of the layout's size, centred on the screen",
         [&] { IsAFixedDialogOfTheLayoutsSizeCentredOnTheScreen(w); }},
        {"every control of the layout a native control in its place",
         [&] { EveryControlOfTheLayoutIsANativeControlInItsPlace(w); }},
        {"labels sized to their captions", [&] { LabelsSizeThemselvesToTheirCaption(w); }},
        {"the starting directory shown, not scanned",
         [&] { ShowsTheStartingDirectoryWithoutScanningIt(w, updaterDir_); }},
        {"every window a Unicode window", [&] { EveryWindowIsAUnicodeWindow(w); }},
        {"Tab walks the controls in the layout's order", [&] { TabWalksTheControlsInLayoutOrder(w); }},
        {"a click toggles a check box", [&] { ClickingACheckBoxTogglesIt(w); }},
    };
    // The order matters: the parts share one window, and the layout check compares the check boxes
    // with their initial state, so it has to run before the clicks. An ASSERT that fails inside a
    // part returns from that part only.
    for (const auto& part : parts) {
        SCOPED_TRACE(part.what);
        part.check();
    }
    // Closing the window ends the program.
    PostMessageA(w.Handle(), WM_CLOSE, 0, 0);
    // An ASSERT, because the exit code means something only once the process has ended.
    ASSERT_TRUE(app_->WaitForExit(kStartTimeoutMs));
    EXPECT_EQ(app_->ExitCode(), 0u);
}

}  // namespace kav::e2e
