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
    if (const ControlLayout* parent = row.parent ? layout.Find(row.parent) : nullptr) {
        rect.left += parent->left;
        rect.top += parent->top;
    }
    return rect;
}

int ScaledToDpi(int pixels, int dpi) {
    const long long product = static_cast<long long>(pixels) * dpi;
    const long long half = kBaseDpi / 2;
    return static_cast<int>(product >= 0 ? (product + half) / kBaseDpi : -((-product + half) / kBaseDpi));
}

PixelRect ScaledToDpi(const PixelRect& rect, int dpi) {
    const int left = ScaledToDpi(rect.left, dpi), top = ScaledToDpi(rect.top, dpi);
    return PixelRect{left, top, ScaledToDpi(rect.left + rect.width, dpi) - left,
                     ScaledToDpi(rect.top + rect.height, dpi) - top};
}

void ApplyInitialState(const WindowLayout& layout, const ControlRegistry& registry) {
    for (const ControlLayout& c : layout.controls) {
        Control* control = registry.Find(c.name);
        if (!control || control->Kind() != c.kind) throw std::logic_error(std::string("layout names unknown control ") + c.name);
        control->SetCaption(c.caption);
        control->SetEnabled(c.enabled);
        control->SetVisible(c.visible);
        if (c.kind == ControlKind::CheckBox) static_cast<CheckBox*>(control)->SetChecked(c.checked);
    }
}

}  // namespace kav::platform
