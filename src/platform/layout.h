// How a window and its controls are laid out: the data from which the native
// window is built.
#pragma once

#include <string>
#include <vector>

#include "platform/controls.h"

namespace kav {

struct ControlLayout {
    const char* name;
    ControlKind kind;
    const char* parent;  // a group box's name, or nullptr for the window
    int left, top, width, height;  // relative to the parent; labels size themselves (0, 0)
    const char* caption;
    bool enabled;
    bool visible;
    bool checked;
    int id;  // native control id; the test driver finds controls by it
};

struct WindowLayout {
    const char* caption;
    int clientWidth, clientHeight;
    const char* fontName;
    int fontHeight;
    // In tab order; a group box comes just before the controls inside it.
    std::vector<ControlLayout> controls;

    const ControlLayout* Find(const std::string& name) const;
};

// Gives each control its layout's caption and initial state.
void ApplyInitialState(const WindowLayout& layout, const ControlRegistry& registry);

}  // namespace kav
