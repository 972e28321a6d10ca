/*
 * Logs a box first and then passes it to the wrapped interface, whose answer goes back unchanged.
 */
#include "app/logged_user_interface.h"

namespace kav::app {

using platform::kIdOk;

int LoggedUserInterface::ShowMessage(const std::string& text, const std::string& title, int flags) {
    log_.MessageShown(text, title);
    return shown_.ShowMessage(text, title, flags);
}

void LoggedUserInterface::ShowError(const std::string& message) {
    log_.ErrorShown(message);
    shown_.ShowError(message);
}

int SilentUserInterface::ShowMessage(const std::string& text, const std::string& title, int /*flags*/) {
    log_.MessageShown(text, title);
    // The flags are ignored, so a box offering other buttons gets OK too.
    return kIdOk;
}

}  // namespace kav::app
