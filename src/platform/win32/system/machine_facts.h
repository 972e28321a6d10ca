// The machine and the account a run runs on and as, and the run's own id.
#pragma once

#include <string>

#include "platform/machine.h"

namespace kav::platform::win32 {

MachineFacts ThisMachine();

// A new random GUID in its registry form without braces, lower case:
// "3f2504e0-4f89-41d3-9a0c-0305e82c3301".
std::string NewRunId();

}  // namespace kav::platform::win32
