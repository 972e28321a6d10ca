/*
 * Carries probe messages over a byte stream without message borders: four bytes read first give
 * the size of the body that follows.
 */
#include "platform/win32/probe/probe_pipe.h"

#include <windows.h>

#include <string>

namespace kav::platform::win32 {

namespace {

// A read may bring fewer bytes than asked, say 1 and then 3 of 4, so it repeats; zero bytes counts
// as the end.
bool ReadAll(HANDLE from, char* buffer, std::size_t size) {
    while (size > 0) {
        DWORD got = 0;
        if (!ReadFile(from, buffer, static_cast<DWORD>(size), &got, nullptr) || got == 0) return false;
        buffer += got;
        size -= got;
    }
    return true;
}

}  // namespace

std::optional<ProbeMessage> ReadProbeMessage(void* pipe) {
    char length[4];
    if (!ReadAll(pipe, length, sizeof length)) return std::nullopt;
    const std::optional<std::size_t> size = ProbeBodyLength(length);
    // The unread body stays in the pipe, so a later read would start mid-message.
    if (!size) return std::nullopt;
    std::string body(*size, '\0');
    if (!ReadAll(pipe, &body[0], body.size())) return std::nullopt;
    return DecodeProbeBody(body);
}

bool WriteProbeMessage(void* pipe, const ProbeMessage& message) {
    const std::string bytes = EncodeProbeMessage(message);
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        // Taking zero as failure keeps the loop from spinning.
        if (!WriteFile(pipe, at, static_cast<DWORD>(left), &written, nullptr) || written == 0) return false;
        at += written;
        left -= written;
    }
    return true;
}

}  // namespace kav::platform::win32
