// One probe message over a pipe, as both ends of the probe host read and
// write them (probe_protocol.h has the format).
#pragma once

#include <optional>

#include "platform/probe_protocol.h"

namespace kav::platform::win32 {

// Blocks until a whole message has come; nullopt when the pipe ended or
// what came is no message.
std::optional<ProbeMessage> ReadProbeMessage(void* pipe);
// False when the pipe is gone.
bool WriteProbeMessage(void* pipe, const ProbeMessage& message);

}  // namespace kav::platform::win32
