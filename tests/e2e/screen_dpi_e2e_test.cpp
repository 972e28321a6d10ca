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
#include <optional>
#include <string>

#include "e2e_fixture.h"
#include "form/main_window_layout.h"
#include "platform/win32/handles.h"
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
void ExpectLayoutAt(driver::MainWindowDriver& w, int dpi) {
    const WindowLayout& layout = MainWindowLayout();
    const double f = Factor(dpi);
    const double px = dpi == kBaseDpi ? 0.0 : 1.0;
    SIZE client = w.ClientSize();
    EXPECT_NEAR(client.cx, layout.clientWidth * f, 0.5);
    EXPECT_NEAR(client.cy, layout.clientHeight * f, 0.5);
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

// Started in the recorded directory, so that no scan runs, on a screen of
// the parameter's DPI.
class ScreenDpiTest : public UpdaterTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        runDirectory_.SetString(updaterDir_.substr(0, updaterDir_.size() - 1));
        if (GetParam() != kBaseDpi) {
            logPixels_.emplace(HKEY_CURRENT_USER, "Control Panel\\Desktop", "LogPixels");
            logPixels_->SetDword(static_cast<DWORD>(GetParam()));
        }
        Start();
        HWND shown = Window().Handle();
        logPixels_.reset();
        ASSERT_NE(shown, nullptr);
    }

    std::optional<driver::RegistryValueGuard> logPixels_;
};

TEST_P(ScreenDpiTest, TheWindowAndEveryControlGrowWithTheScreen) {
    auto& w = Window();
    ExpectLayoutAt(w, GetParam());
    RECT frame = w.WindowRect();
    EXPECT_NEAR((frame.left + frame.right) / 2, GetSystemMetrics(SM_CXSCREEN) / 2, 1);
    EXPECT_NEAR((frame.top + frame.bottom) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 1);
}

// The room that a control of each kind leaves its caption, beside what the
// control draws itself, in pixels at 96 DPI: a check box's box and the gap
// after it, a button's edges, a group box's frame and the indent of its title.
TEST_P(ScreenDpiTest, EveryCaptionFitsItsControl) {
    struct Room {
        ControlKind kind;
        int besideText;
    };
    const Room rooms[] = {
        {ControlKind::Label, 0},
        {ControlKind::CheckBox, 13 + 4},
        {ControlKind::Button, 2 * 4},
        {ControlKind::GroupBox, 2 * 9},
    };
    // The layout's room was drawn for its font as Windows draws it. A system
    // that substitutes a wider face (the i686 test guest's Wine, which has
    // fewer fonts) overflows captions even at 96 DPI, where nothing scales:
    // there a fit says nothing about the scaling. (Labels size themselves.)
    for (const Room& room : rooms) {
        for (const ControlLayout& c : MainWindowLayout().controls) {
            if (c.kind != room.kind || c.kind == ControlKind::Label || std::string(c.caption).empty()) continue;
            std::wstring face;
            if (CaptionExtent(c.caption, kBaseDpi, &face).cx + room.besideText > ClientRect(MainWindowLayout(), c).width)
                GTEST_SKIP() << "this system draws the layout's font as " << platform::win32::Utf8(face)
                             << ", in which \"" << c.caption << "\" overflows its control even at 96 DPI";
        }
    }
    const int dpi = GetParam();
    auto& w = Window();
    for (const Room& room : rooms) {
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

INSTANTIATE_TEST_SUITE_P(Dpi, ScreenDpiTest, ::testing::Values(96, 120, 144));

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

TEST_F(DpiChangeTest, FollowsTheWindowToAMonitorOfAnotherDpiAndBack) {
    auto& w = Window();
    const WindowLayout& layout = MainWindowLayout();
    const RECT first = w.WindowRect();
    const SIZE client = w.ClientSize();
    for (int dpi : {144, 96, 120, 144, 96}) {
        SCOPED_TRACE(dpi);
        // As the system suggests it: the frame keeps its corner and grows
        // by as much as the client area does.
        RECT suggested = first;
        suggested.right += ScaledToDpi(layout.clientWidth, dpi) - client.cx;
        suggested.bottom += ScaledToDpi(layout.clientHeight, dpi) - client.cy;
        w.ChangeDpi(dpi, suggested);
        const RECT frame = w.WindowRect();
        EXPECT_EQ(frame.left, suggested.left);
        EXPECT_EQ(frame.top, suggested.top);
        EXPECT_EQ(frame.right, suggested.right);
        EXPECT_EQ(frame.bottom, suggested.bottom);
        ExpectLayoutAt(w, dpi);
    }
    EXPECT_TRUE(w.Responsive(kStartTimeoutMs));
}

}  // namespace
}  // namespace kav::e2e
