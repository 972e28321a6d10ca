// The window on screens of other pixel densities: the layout is in pixels of
// a 96-DPI screen, and on a denser one the window, every control, the font
// and the list's items grow with the screen, so that text stays whole and
// sharp rather than being stretched by the system.
//
// Wine takes a program's DPI from HKCU\Control Panel\Desktop\LogPixels as
// the program starts and keeps it for the program's life. So the value is
// set only while the updater starts and put back as soon as its window
// shows: this test process, which started at 96 DPI, stays there, and so do
// the programs that later tests start.
#include <cstdio>
#include <optional>
#include <string>

#include "e2e_fixture.h"
#include "form/main_window_layout.h"
#include "platform/win32/handles/gdi.h"
#include "platform/win32/wide_text.h"

namespace kav::e2e {

using form::MainWindowLayout;
using platform::ClientRect;
using platform::ControlKind;
using platform::ControlLayout;
using platform::FontHeightAtDpi;
using platform::kBaseDpi;
using platform::PixelRect;
using platform::ScaledToDpi;
using platform::WindowLayout;
using platform::win32::DeviceContext;
using platform::win32::GdiObject;
using platform::win32::Wide;

namespace {

const int kListItemHeight = 16;  // the directory list's, at 96 DPI

double Factor(int dpi) { return dpi / double(kBaseDpi); }

// `text` in the layout's font at `dpi`. A font belongs to the process that
// made it, so the window's own cannot be read from here; the test makes the
// same one. That it is the same shows in the labels, which the window sizes
// to their captions in its own font.
SIZE CaptionExtent(const std::string& text, int dpi, std::wstring* face = nullptr) {
    const WindowLayout& layout = MainWindowLayout();
    GdiObject<HFONT> font(CreateFontW(FontHeightAtDpi(layout.fontHeight, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                      DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                      DEFAULT_PITCH | FF_DONTCARE, Wide(layout.fontName).c_str()));
    DeviceContext dc = DeviceContext::OfWindow(nullptr);
    dc.Select(font.Get());
    const std::wstring wide = Wide(text);
    SIZE size{};
    GetTextExtentPoint32W(dc.Get(), wide.c_str(), static_cast<int>(wide.size()), &size);
    if (face) {
        wchar_t name[LF_FACESIZE] = L"";
        GetTextFaceW(dc.Get(), LF_FACESIZE, name);
        *face = name;
    }
    return size;
}

// The window as the layout says at `dpi`: the client area and every
// control's rectangle at dpi/96 of the layout's (to the pixel that rounding
// gives, and exactly at 96 DPI), the labels sized to their captions, the
// list's items as much taller.
void ExpectControlsAt(driver::MainWindowDriver& w, int dpi) {
    const WindowLayout& layout = MainWindowLayout();
    const double f = Factor(dpi);
    const double px = dpi == kBaseDpi ? 0.0 : 1.0;
    for (const ControlLayout& c : layout.controls) {
        SCOPED_TRACE(c.name);
        const PixelRect base = ClientRect(layout, c);
        const RECT r = w.ControlRect(c.name);
        EXPECT_NEAR(r.left, base.left * f, px);
        EXPECT_NEAR(r.top, base.top * f, px);
        if (c.kind == ControlKind::Label) {
            const SIZE caption = CaptionExtent(c.caption, dpi);
            EXPECT_NEAR(r.right - r.left, caption.cx, px) << "sized to the caption in the layout's font";
            EXPECT_GE(r.bottom - r.top, caption.cy);
        } else {
            EXPECT_NEAR(r.right, (base.left + base.width) * f, px);
            EXPECT_NEAR(r.bottom, (base.top + base.height) * f, px);
        }
    }
    EXPECT_NEAR(w.ListItemHeight("DirectoryListBox1"), kListItemHeight * f, px);
}

void ExpectLayoutAt(driver::MainWindowDriver& w, int dpi) {
    const WindowLayout& layout = MainWindowLayout();
    SIZE client = w.ClientSize();
    EXPECT_NEAR(client.cx, layout.clientWidth * Factor(dpi), 0.5);
    EXPECT_NEAR(client.cy, layout.clientHeight * Factor(dpi), 0.5);
    ExpectControlsAt(w, dpi);
}

// The room that a control of each kind leaves its caption, beside what the
// control draws itself, in pixels at 96 DPI: a check box's box and the gap
// after it, a button's edges, a group box's frame and the indent of its title.
struct Room {
    ControlKind kind;
    int besideText;
};
const Room kRooms[] = {
    {ControlKind::Label, 0},
    {ControlKind::CheckBox, 13 + 4},
    {ControlKind::Button, 2 * 4},
    {ControlKind::GroupBox, 2 * 9},
};

// The layout's room was drawn for its font as Windows draws it. A system
// that substitutes a wider face (the i686 test guest's Wine, which has
// fewer fonts) overflows captions even at 96 DPI, where nothing scales:
// there a fit says nothing about the scaling. (Labels size themselves.)
// Says so, or "" where the layout's captions fit at 96 DPI.
std::string CaptionsOverflowEvenAtTheBaseDpi() {
    for (const Room& room : kRooms) {
        for (const ControlLayout& c : MainWindowLayout().controls) {
            if (c.kind != room.kind || c.kind == ControlKind::Label || std::string(c.caption).empty()) continue;
            std::wstring face;
            if (CaptionExtent(c.caption, kBaseDpi, &face).cx + room.besideText > ClientRect(MainWindowLayout(), c).width)
                return "this system draws the layout's font as " + platform::win32::Utf8(face) + ", in which \"" +
                       c.caption + "\" overflows its control even at 96 DPI";
        }
    }
    return "";
}

void ExpectEveryCaptionFits(driver::MainWindowDriver& w, int dpi) {
    for (const Room& room : kRooms) {
        for (const ControlLayout& c : MainWindowLayout().controls) {
            if (c.kind != room.kind || std::string(c.caption).empty()) continue;
            SCOPED_TRACE(c.name);
            const SIZE caption = CaptionExtent(c.caption, dpi);
            const RECT r = w.ControlRect(c.name);
            EXPECT_LE(caption.cx + ScaledToDpi(room.besideText, dpi), r.right - r.left) << c.caption;
            EXPECT_LE(caption.cy, r.bottom - r.top) << c.caption;
        }
    }
}

// Started in the recorded directory, so that no scan runs, on a screen of
// `dpi`.
class DpiStartTest : public UpdaterTest {
protected:
    void StartAt(int dpi) {
        runDirectory_.SetString(updaterDir_.substr(0, updaterDir_.size() - 1));
        std::optional<driver::RegistryValueGuard> logPixels;
        if (dpi != kBaseDpi) {
            logPixels.emplace(HKEY_CURRENT_USER, "Control Panel\\Desktop", "LogPixels");
            logPixels->SetDword(static_cast<DWORD>(dpi));
        }
        Start();
        HWND shown = Window().Handle();
        logPixels.reset();
        ASSERT_NE(shown, nullptr);
    }
};

class ScreenDpiTest : public DpiStartTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override { StartAt(GetParam()); }
};

TEST_P(ScreenDpiTest, TheWindowAndEveryControlGrowWithTheScreenAndEveryCaptionFits) {
    auto& w = Window();
    ExpectLayoutAt(w, GetParam());
    RECT frame = w.WindowRect();
    EXPECT_NEAR((frame.left + frame.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
    EXPECT_NEAR((frame.top + frame.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
    const std::string overflow = CaptionsOverflowEvenAtTheBaseDpi();
    if (overflow.empty())
        ExpectEveryCaptionFits(w, GetParam());
    else
        std::printf("the captions' fit not judged: %s\n", overflow.c_str());
}

INSTANTIATE_TEST_SUITE_P(Dpi, ScreenDpiTest, ::testing::Values(96, 120, 144));

RECT WorkArea() {
    RECT area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

bool Inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// The DPI the window's layout is drawn at, read from where the Update button
// stands; 0 when it stands where the layout puts it at no DPI.
int LayoutDpiOf(driver::MainWindowDriver& w) {
    const RECT r = w.ControlRect("Update");
    for (int dpi = 1; dpi <= 480; ++dpi) {
        const PixelRect at = ScaledToDpi(ClientRect(MainWindowLayout(), *MainWindowLayout().Find("Update")), dpi);
        if (at == PixelRect{r.left, r.top, r.right - r.left, r.bottom - r.top}) return dpi;
    }
    return 0;
}

// The window lies in the work area, drawn at a DPI lower than `dpi` with
// every control where the layout puts it at that DPI, and every control
// that shows lies on the screen, the enabled ones where the mouse reaches
// them. Returns that DPI.
int ExpectScaledDownIntoTheWorkArea(driver::MainWindowDriver& w, int dpi) {
    const RECT area = WorkArea();
    const RECT frame = w.WindowRect();
    EXPECT_TRUE(Inside(frame, area)) << "frame " << frame.left << "," << frame.top << " - " << frame.right << ","
                                     << frame.bottom;
    const int fitted = LayoutDpiOf(w);
    EXPECT_GT(fitted, 0) << "the controls stand as the layout puts them at no DPI";
    EXPECT_LT(fitted, dpi) << "the screen is too small for the window at " << dpi << " DPI";
    if (fitted > 0) ExpectControlsAt(w, fitted);
    for (const ControlLayout& c : MainWindowLayout().controls) {
        if (!w.Visible(c.name)) continue;
        SCOPED_TRACE(c.name);
        RECT r = w.ControlRect(c.name);
        MapWindowPoints(w.Handle(), nullptr, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_TRUE(Inside(r, area));
        const bool takesInput = c.kind == ControlKind::CheckBox || c.kind == ControlKind::Button ||
                                c.kind == ControlKind::DriveComboBox || c.kind == ControlKind::DirectoryListBox;
        if (takesInput && w.Enabled(c.name)) {
            const POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            EXPECT_EQ(WindowFromPoint(centre), w.Control(c.name)) << "the mouse reaches it";
        }
    }
    return fitted;
}

// A 1024 x 768 screen at 192 DPI (200 %) is too small for the window at
// twice its size: it opens as large as fits there, captions still fitting.
class SmallScreenTest : public DpiStartTest {};

TEST_F(SmallScreenTest, AtTwiceTheBaseDpiOn1024x768TheWindowFitsAndEveryControlCanBeReached) {
    ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    ASSERT_EQ(GetSystemMetrics(SM_CYSCREEN), 768);
    StartAt(192);
    auto& w = Window();
    const int fitted = ExpectScaledDownIntoTheWorkArea(w, 192);
    ExpectLayoutAt(w, fitted);
    // The largest scale that fits: one DPI more would not.
    const RECT area = WorkArea(), frame = w.WindowRect();
    const SIZE client = w.ClientSize();
    const WindowLayout& layout = MainWindowLayout();
    EXPECT_TRUE(ScaledToDpi(layout.clientWidth, fitted + 1) + (frame.right - frame.left - client.cx) >
                    area.right - area.left ||
                ScaledToDpi(layout.clientHeight, fitted + 1) + (frame.bottom - frame.top - client.cy) >
                    area.bottom - area.top);
    const std::string overflow = CaptionsOverflowEvenAtTheBaseDpi();
    if (overflow.empty()) ExpectEveryCaptionFits(w, fitted);

    // A repair box, which lay off this screen before, answers the mouse.
    ASSERT_TRUE(w.Checked("CleanReg"));
    RECT box = w.ControlRect("CleanReg");
    MapWindowPoints(w.Handle(), nullptr, reinterpret_cast<POINT*>(&box), 2);
    SetCursorPos((box.left + box.right) / 2, (box.top + box.bottom) / 2);
    INPUT click[2] = {};
    click[0].type = click[1].type = INPUT_MOUSE;
    click[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    click[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, click, sizeof(INPUT));
    EXPECT_TRUE(driver::WaitUntil([&] { return !w.Checked("CleanReg"); }));
    SetCursorPos(0, 0);
}

// Moved to a monitor of another DPI the window takes the rectangle that the
// system suggests and lays itself out again; back on the first one every
// control is where it started, to the pixel, however often it went.
class DpiChangeTest : public UpdaterTest {
protected:
    void SetUp() override {
        runDirectory_.SetString(updaterDir_.substr(0, updaterDir_.size() - 1));
        Start();
        ASSERT_NE(Window().Handle(), nullptr);
    }
};

// Then, moved to a monitor whose work area is too small for its DPI (288 DPI
// on this 1024 x 768 screen), the window fits it, and back on the first
// monitor it is as it was. (Wine draws the frame at the DPI the program
// started with, whatever the message says, so the client area is not judged
// there.) One start of the window for both journeys.
TEST_F(DpiChangeTest, FollowsTheWindowToAMonitorOfAnotherDpiAndBackAndFitsOneTooSmallForIt) {
    auto& w = Window();
    const WindowLayout& layout = MainWindowLayout();
    const RECT first = w.WindowRect();
    const SIZE client = w.ClientSize();
    // As the system suggests it: the frame keeps its corner and grows by as
    // much as the client area does.
    auto suggestedAt = [&](int dpi) {
        RECT suggested = first;
        suggested.right += ScaledToDpi(layout.clientWidth, dpi) - client.cx;
        suggested.bottom += ScaledToDpi(layout.clientHeight, dpi) - client.cy;
        return suggested;
    };
    for (int dpi : {144, 96, 120, 144, 96}) {
        SCOPED_TRACE(dpi);
        const RECT suggested = suggestedAt(dpi);
        w.ChangeDpi(dpi, suggested);
        const RECT frame = w.WindowRect();
        EXPECT_EQ(frame.left, suggested.left);
        EXPECT_EQ(frame.top, suggested.top);
        EXPECT_EQ(frame.right, suggested.right);
        EXPECT_EQ(frame.bottom, suggested.bottom);
        ExpectLayoutAt(w, dpi);
    }
    EXPECT_TRUE(w.Responsive(kStartTimeoutMs));

    SCOPED_TRACE("a monitor too small for 288 DPI");
    w.ChangeDpi(288, suggestedAt(288));
    ExpectScaledDownIntoTheWorkArea(w, 288);
    w.ChangeDpi(kBaseDpi, first);
    const RECT back = w.WindowRect();
    EXPECT_TRUE(EqualRect(&back, &first));
    ExpectLayoutAt(w, kBaseDpi);
}

}  // namespace
}  // namespace kav::e2e
