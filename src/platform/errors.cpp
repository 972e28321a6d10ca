/*
 * Maps an OS error number to its message text, and gives error box messages their closing full
 * stop.
 */
#include "platform/errors.h"

namespace kav::platform {

std::string InOutErrorText(unsigned long code) {
    switch (code) {
    case 2:  // file not found
    case 3:  // path not found
        return "File not found";
    case 5:
        return "File access denied";
    case 15:
        return "Invalid drive";
    case 21:
        return "Drive not ready";
    default:
        return "I/O error " + std::to_string(code);
    }
}

std::string ErrorBoxText(const std::string& message) {
    // Unsigned, so bytes from 0x80 up also sort after '.'; a final '!' or ')' sorts before it.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

}  // namespace kav::platform
