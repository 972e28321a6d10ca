// What the process is given when it starts, and how it meets the system's
// own error boxes when nobody is there to answer them.
#pragma once

#include <string>

namespace kav::platform::win32 {

// The command line as the process received it, program name included.
std::string ProcessCommandLine();

// Our environment, as a block for CreateProcess (CREATE_UNICODE_ENVIRONMENT),
// for a program we start: without the drives' remembered folders ("=D:")
// that are too long to be a current directory. Wine's start of a process
// writes such a folder into a buffer of the classic size and dies of it; the
// started program has no use for another drive's folder anyway.
std::wstring ChildEnvironment();

// No system box for a drive without a disk, a file that cannot be opened or
// a crash: a silent run must never wait for a person.
void SuppressSystemErrorBoxes();

}  // namespace kav::platform::win32
