#include "platform/layout.h"

#include <stdexcept>

namespace kav::platform {

const ControlLayout* WindowLayout::Find(const std::string& name) const {
    for (const ControlLayout& c : controls)
        if (name == c.name) return &c;
    return nullptr;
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
