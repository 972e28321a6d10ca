// The arithmetic that puts the 96-DPI layout table on screens of other DPIs.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

#include "form/main_window_layout.h"
#include "platform/layout.h"

namespace kav::platform {

void PrintTo(const PixelRect& r, std::ostream* out) {
    *out << "{" << r.left << ", " << r.top << ", " << r.width << ", " << r.height << "}";
}

}  // namespace kav::platform

namespace kav::test {

using form::MainWindowLayout;
using platform::ClientRect;
using platform::ControlLayout;
using platform::FontHeightAtDpi;
using platform::kBaseDpi;
using platform::PixelRect;
using platform::ScaledToDpi;
using platform::WindowLayout;

namespace {

const int kDpis[] = {96, 120, 144, 192};

const ControlLayout& Row(const char* name) {
    const ControlLayout* row = MainWindowLayout().Find(name);
    if (!row) throw std::logic_error(std::string("no layout row ") + name);
    return *row;
}

TEST(LayoutScale, ValuesRoundAsMulDivDoesHalvesAwayFromZero) {
    struct Case {
        int pixels, dpi, scaled;
    };
    // clang-format off
    const Case cases[] = {
        {0, 144, 0},    {17, 96, 17},   {-11, 96, -11},
        {1, 144, 2},    {-1, 144, -2},  {3, 144, 5},     {-11, 144, -17},  // halves
        {3, 120, 4},    {5, 120, 6},    {-11, 120, -14}, {19, 120, 24},    // quarters
        {25, 192, 50},  {-11, 192, -22}, {564, 144, 846}, {410, 144, 615},
        {100000, 480, 500000},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(ScaledToDpi(c.pixels, c.dpi), c.scaled) << c.pixels << " px at " << c.dpi << " DPI";
}

// The layout's font is 8 pt: whole points at every DPI, rounded as MulDiv
// rounds, and every height stays as it is at 96 DPI.
TEST(LayoutScale, FontsScaleByTheirWholePoints) {
    struct Case {
        int height, dpi, scaled;
    };
    // clang-format off
    const Case cases[] = {
        {-11, 96, -11}, {-11, 120, -13}, {-11, 144, -16}, {-11, 192, -21},  // 8 pt
        {-14, 96, -14}, {-14, 144, -22},                                    // 10.5 pt: 11 pt
        {-16, 120, -20}, {-16, 144, -24},                                   // 12 pt
        {13, 144, 20},                                                      // cell height: 10 pt
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(FontHeightAtDpi(c.height, c.dpi), c.scaled) << c.height << " px at " << c.dpi << " DPI";
}

// Controls in a group box are placed by the box's corner.
TEST(LayoutScale, ControlsInAGroupBoxSitInTheClientAreaByTheBoxsCorner) {
    const WindowLayout& layout = MainWindowLayout();
    EXPECT_EQ(ClientRect(layout, Row("CheckGRT6")), (PixelRect{288, 72, 97, 17}));
    EXPECT_EQ(ClientRect(layout, Row("LabelMD32")), (PixelRect{320, 308, 0, 0}));
    EXPECT_EQ(ClientRect(layout, Row("Update")), (PixelRect{472, 360, 75, 25}));
}

TEST(LayoutScale, RectsScaleByTheirEdges) {
    struct Case {
        const char* control;
        int dpi;
        PixelRect scaled;
    };
    // clang-format off
    const Case cases[] = {
        {"Update",         96,  {472, 360,   75, 25}},
        {"Update",         120, {590, 450,   94, 31}},
        {"Update",         144, {708, 540,  113, 38}},
        {"Update",         192, {944, 720,  150, 50}},
        {"StatusBar1",     120, {  0, 489,  705, 24}},
        {"StatusBar1",     144, {  0, 587,  846, 28}},
        {"DriveComboBox1", 120, { 10,  18,  231, 23}},
        {"DriveComboBox1", 144, { 12,  21,  278, 29}},
        {"CheckGRT6",      144, {432, 108,  146, 26}},
        {"LabelMD32",      144, {480, 462,    0,  0}},  // labels size themselves to their caption
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(ScaledToDpi(ClientRect(MainWindowLayout(), Row(c.control)), c.dpi), c.scaled)
            << c.control << " at " << c.dpi << " DPI";
}

// At the base DPI nothing moves; at every DPI no control grows past the
// client area, and the status bar still ends at its bottom edge.
TEST(LayoutScale, TheWholeLayoutKeepsItsShapeAtEveryDpi) {
    const WindowLayout& layout = MainWindowLayout();
    for (int dpi : kDpis) {
        SCOPED_TRACE(dpi);
        const int width = ScaledToDpi(layout.clientWidth, dpi), height = ScaledToDpi(layout.clientHeight, dpi);
        for (const ControlLayout& row : layout.controls) {
            SCOPED_TRACE(row.name);
            const PixelRect base = ClientRect(layout, row), scaled = ScaledToDpi(base, dpi);
            if (dpi == kBaseDpi) {
                EXPECT_EQ(scaled, base);
            }
            EXPECT_LE(scaled.left + scaled.width, width);
            EXPECT_LE(scaled.top + scaled.height, height);
            EXPECT_NEAR(scaled.width, base.width * dpi / double(kBaseDpi), 1.0);
            EXPECT_NEAR(scaled.height, base.height * dpi / double(kBaseDpi), 1.0);
        }
        const PixelRect bar = ScaledToDpi(ClientRect(layout, Row("StatusBar1")), dpi);
        EXPECT_EQ(bar.top + bar.height, height);
        EXPECT_EQ(bar.width, width);
    }
}

// The layout (564 x 410 at 96 DPI) in a frame on monitors of various sizes:
// its own DPI where the window fits the work area, else the largest lower
// one at which it fits, by the same rounding as every other length.
TEST(LayoutScale, AWindowTooLargeForItsWorkAreaIsScaledDownByTheLargestFactorThatFits) {
    struct Case {
        int dpi, frameWidth, frameHeight, availableWidth, availableHeight;
        int fitting;
    };
    const Case cases[] = {
        {144, 16, 39, 1024, 768, 144},       // fits as it is
        {96, 8, 31, 572, 441, 96},           // to the pixel
        {96, 8, 31, 571, 441, 95},           // one pixel short: below the base DPI too
        {192, 16, 39, 1024, 768, 170},       // the height decides: 1015 x 765
        {192, 16, 39, 1024, 2000, 171},      // the width decides: 1021 x 769
        {288, 22, 55, 800, 600, 127},        // 768 x 597
        {120, 8, 31, 10, 10, 1},             // nothing fits: the least scale
    };
    const WindowLayout& layout = MainWindowLayout();
    ASSERT_EQ(layout.clientWidth, 564);
    ASSERT_EQ(layout.clientHeight, 410);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dpi << " DPI on " << c.availableWidth << " x " << c.availableHeight);
        EXPECT_EQ(platform::FittingDpi(c.dpi, layout.clientWidth, layout.clientHeight, c.frameWidth, c.frameHeight,
                                       c.availableWidth, c.availableHeight),
                  c.fitting);
    }
}

}  // namespace
}  // namespace kav::test
