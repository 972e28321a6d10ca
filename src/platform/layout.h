// How a window and its controls are laid out: the data from which the native
// window is built. A layout is a static table; nothing here owns its rows.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "platform/controls.h"

namespace kav::platform {

// One control of a window, one row of its layout table.
struct ControlLayout {
    const char* name;
    ControlKind kind;
    const char* parent;  // a group box's name, or nullptr for the window
    int left, top, width, height;  // relative to the parent; labels size themselves (0, 0)
    const char* caption;
    bool enabled;
    bool visible;
    bool checked;
    bool captionLeft = false;  // check boxes: the caption left of the box
    int id = 0;  // native control id; the test driver finds controls by it
};

// The rows of a layout table, read in place.
class ControlRows {
public:
    template <std::size_t N>
    constexpr ControlRows(const std::array<ControlLayout, N>& rows) : begin_(rows.data()), end_(rows.data() + N) {}

    constexpr const ControlLayout* begin() const { return begin_; }
    constexpr const ControlLayout* end() const { return end_; }
    constexpr std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }

private:
    const ControlLayout* begin_;
    const ControlLayout* end_;
};

// Gives the rows of a table the native ids first, first + 1, ... in their
// order, so that the ids follow the table and no row repeats one.
template <std::size_t N>
constexpr std::array<ControlLayout, N> NumberedFrom(int first, const ControlLayout (&rows)[N]) {
    std::array<ControlLayout, N> numbered{};
    for (std::size_t i = 0; i < N; ++i) {
        numbered[i] = rows[i];
        numbered[i].id = first + static_cast<int>(i);
    }
    return numbered;
}

struct WindowLayout {
    const char* caption;
    int clientWidth, clientHeight;
    const char* fontName;
    int fontHeight;
    // In tab order; a group box comes just before the controls inside it.
    ControlRows controls;

    const ControlLayout* Find(const std::string& name) const;
};

// A control's place in the window's client area: the layout row's own
// coordinates, with its group box's added.
struct PixelRect {
    int left, top, width, height;
    bool operator==(const PixelRect& o) const {
        return left == o.left && top == o.top && width == o.width && height == o.height;
    }
};
PixelRect ClientRect(const WindowLayout& layout, const ControlLayout& row);

// Layout tables are in pixels of a 96-DPI screen, where Windows does not
// scale. A window on a screen of another DPI multiplies every pixel value by
// dpi/96, rounded as MulDiv rounds (halves away from zero), so that fonts,
// whose heights are negative, scale as the rest.
constexpr int kBaseDpi = 96;
int ScaledToDpi(int pixels, int dpi);
// A rectangle scales by its edges, not by its size: controls that touch at
// 96 DPI touch at every DPI, and a control that ends at the client area's
// edge still ends there.
PixelRect ScaledToDpi(const PixelRect& rect, int dpi);
// A font's height (negative: of its characters, as the layout gives it) at
// `dpi`. Fonts are sized in whole points, as Windows sizes a dialog's font
// for a screen: the layout's -11 px at 96 DPI is 8 pt, which is -13 px at
// 120 DPI and -16 at 144. Scaling its pixels instead would round up at both
// (-13.75, -16.5), and text would then outgrow the controls around it: a
// caption with a few pixels to spare at 96 DPI is cut off at 120.
int FontHeightAtDpi(int heightAtBaseDpi, int dpi);

// A window never opens larger than the work area of its monitor. The DPI
// that a layout of `clientWidth` x `clientHeight` (96-DPI pixels) is drawn
// at on a monitor of `dpi`, inside a frame that adds `frameWidth` x
// `frameHeight` there, so that the window fits `availableWidth` x
// `availableHeight`: `dpi` itself where it fits, otherwise the largest lower
// DPI at which it does (at least 1). The font follows that DPI in whole
// points, so captions still fit their controls.
int FittingDpi(int dpi, int clientWidth, int clientHeight, int frameWidth, int frameHeight, int availableWidth,
               int availableHeight);

// Gives each control its layout's caption and initial state.
void ApplyInitialState(const WindowLayout& layout, const ControlRegistry& registry);

}  // namespace kav::platform
