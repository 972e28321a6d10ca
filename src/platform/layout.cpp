/*
 * Works out where a window's controls go and puts them in their first state. Rows hold coordinates
 * relative to their group box at 96 DPI; ClientRect makes them relative to the window, and the
 * scaling functions take them to a screen's DPI. FittingDpi uses that same scaling, so the size it
 * tests is the size drawn.
 */
#include "platform/layout.h"

#include <stdexcept>

namespace kav::platform {

const ControlLayout* WindowLayout::Find(const std::string& name) const {
    for (const ControlLayout& c : controls)
        if (name == c.name) return &c;
    return nullptr;
}

PixelRect ClientRect(const WindowLayout& layout, const ControlLayout& row) {
    PixelRect rect{row.left, row.top, row.width, row.height};
    // Only one parent is added, so a group box inside another would miss the outer one's offset.
    if (const ControlLayout* parent = row.parent ? layout.Find(row.parent) : nullptr) {
        rect.left += parent->left;
        rect.top += parent->top;
    }
    return rect;
}

namespace {

constexpr int kPointsPerInch = 72;

// value * numerator / denominator, rounded as MulDiv rounds: halves away from zero.
int MulDivRounded(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    // Integer division truncates toward zero, so a negative product is negated around it: -11 *
    // 120 / 96 becomes -((1320 + 48) / 96), which is -14.
    return static_cast<int>(product >= 0 ? (product + half) / denominator : -((-product + half) / denominator));
}

}  // namespace

int ScaledToDpi(int pixels, int dpi) { return MulDivRounded(pixels, dpi, kBaseDpi); }

int FontHeightAtDpi(int heightAtBaseDpi, int dpi) {
    // Not every pixel height is a whole number of points; the layout's own
    // stands as it is where it was made.
    if (dpi == kBaseDpi) return heightAtBaseDpi;
    const int points = MulDivRounded(heightAtBaseDpi, kPointsPerInch, kBaseDpi);
    return MulDivRounded(points, dpi, kPointsPerInch);
}

PixelRect ScaledToDpi(const PixelRect& rect, int dpi) {
    const int left = ScaledToDpi(rect.left, dpi), top = ScaledToDpi(rect.top, dpi);
    // At 144 DPI, left 1 and width 1 give edges 2 and 3, so width 1; scaling the width alone would
    // give 2.
    return PixelRect{left, top, ScaledToDpi(rect.left + rect.width, dpi) - left,
                     ScaledToDpi(rect.top + rect.height, dpi) - top};
}

int FittingDpi(int dpi, int clientWidth, int clientHeight, int frameWidth, int frameHeight, int availableWidth,
               int availableHeight) {
    int fitting = dpi;
    // The frame is added unscaled. At 1 the loop ends even if the window still does not fit.
    while (fitting > 1 && (ScaledToDpi(clientWidth, fitting) + frameWidth > availableWidth ||
                           ScaledToDpi(clientHeight, fitting) + frameHeight > availableHeight))
        --fitting;
    return fitting;
}

void ApplyInitialState(const WindowLayout& layout, const ControlRegistry& registry) {
    for (const ControlLayout& c : layout.controls) {
        Control* control = registry.Find(c.name);
        // The kind must match because the cast to CheckBox below relies on it.
        if (!control || control->Kind() != c.kind) throw std::logic_error(std::string("layout names unknown control ") + c.name);
        control->SetCaption(c.caption);
        control->SetEnabled(c.enabled);
        control->SetVisible(c.visible);
        if (c.kind == ControlKind::CheckBox) static_cast<CheckBox*>(control)->SetChecked(c.checked);
    }
}

}  // namespace kav::platform
