#include "platform/dispatch.h"

#include <exception>

namespace kav::platform {

// Never lets an exception unwind into the caller, which may be a system
// frame (a window procedure).
void DispatchGuarded(UserInterface& ui, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ui.ShowError(e.what());
    }
}

}  // namespace kav::platform
