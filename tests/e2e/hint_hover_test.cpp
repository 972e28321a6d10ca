// The group-box hints as a user meets them: resting the mouse over "Version 6"
// or "Version 5" shows that group's runtime verdict after the usual delay.
#include <string>

#include "e2e_fixture.h"
#include "form/main_window_layout.h"
#include "platform/layout.h"
#include "wait.h"

namespace kav::e2e {

namespace {

class HintHoverTest : public UpdaterTest {
protected:
    void SetUp() override {
        runDirectory_.SetString(installDir_);  // empty: both runtime sets incomplete
        Start();
        ASSERT_NE(Window().Handle(), nullptr);
        ASSERT_TRUE(driver::WaitUntil([&] { return Window().Text("StatusBar1") == "cant find  cp3240mt.dll"; },
                                      kStartTimeoutMs));
    }

    // Rests the pointer near the bottom-right corner of a group box, clear of
    // its labels, and returns the hint that the tooltip shows. On a busy
    // machine the tooltip may still be busy with the previous box when the
    // pointer arrives, so the pointer leaves and comes back a few times.
    std::string HoverOver(const std::string& groupBox) {
        RECT box = Window().ControlRect(groupBox);
        POINT at{box.right - 12, box.bottom - 8};
        ClientToScreen(Window().Handle(), &at);
        std::string shown;
        for (int attempt = 0; attempt < 3 && shown.empty(); ++attempt) {
            SetCursorPos(0, 0);
            driver::WaitUntil([&] { return Window().ShownHint().empty(); }, 2000);
            SetCursorPos(at.x - 20, at.y - 20);
            Sleep(100);
            SetCursorPos(at.x, at.y);
            driver::WaitUntil([&] { return !(shown = Window().ShownHint()).empty(); }, 5000);
        }
        SetCursorPos(0, 0);  // away, so the tooltip goes
        return shown;
    }
};

}  // namespace

TEST_F(HintHoverTest, HoveringAGroupBoxShowsItsRuntimeVerdict) {
    EXPECT_EQ(HoverOver("GroupBox2"), "cant find  cp3240mt.dll");
    EXPECT_EQ(HoverOver("GroupBox1"), "cant find  tee50.bpl");
}

// On a monitor of 144 DPI the boxes grow by half, and the areas that show
// their hints with them: the corners hovered lie outside the boxes' 96-DPI
// rectangles.
TEST_F(HintHoverTest, TheHintsFollowTheBoxesToAMonitorOfAnotherDpi) {
    const int dpi = 144;
    auto& w = Window();
    const platform::WindowLayout& layout = form::MainWindowLayout();
    const RECT frame = w.WindowRect();
    const SIZE client = w.ClientSize();
    const int width = frame.right - frame.left + platform::ScaledToDpi(layout.clientWidth, dpi) - client.cx;
    const int height = frame.bottom - frame.top + platform::ScaledToDpi(layout.clientHeight, dpi) - client.cy;
    const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2, top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    w.ChangeDpi(dpi, RECT{left, top, left + width, top + height});
    EXPECT_EQ(HoverOver("GroupBox2"), "cant find  cp3240mt.dll");
    EXPECT_EQ(HoverOver("GroupBox1"), "cant find  tee50.bpl");
}

}  // namespace kav::e2e
