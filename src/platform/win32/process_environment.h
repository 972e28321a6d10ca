// What the process is given when it starts, and how it meets the system's
// own error boxes when nobody is there to answer them.
#pragma once

#include <string>

namespace kav::platform::win32 {

// The command line as the process received it, program name included.
std::string ProcessCommandLine();

// No system box for a drive without a disk, a file that cannot be opened or
// a crash: a silent run must never wait for a person.
void SuppressSystemErrorBoxes();

}  // namespace kav::platform::win32
