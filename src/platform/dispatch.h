// The one place where errors of an event handler end: the handler stops
// there and the application's error box shows the message.
#pragma once

#include <functional>

#include "platform/services.h"

namespace kav::platform {

void DispatchGuarded(UserInterface& ui, const std::function<void()>& handler);

}  // namespace kav::platform
