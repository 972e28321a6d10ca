// The main window's layout: caption, size, font and every control, as a
// static table.
#pragma once

#include "platform/layout.h"

namespace kav::form {

const platform::WindowLayout& MainWindowLayout();

}  // namespace kav::form
