// Errors raised by the platform layer. An event handler that meets one ends
// there, and the window shows the message in the application's error box
// (DispatchGuarded); the window stays up.
#pragma once

#include <stdexcept>
#include <string>

namespace kav::platform {

class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A registry value that cannot be read or written as asked.
class RegistryError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// A file-system operation refused by the OS (a directory that cannot be
// entered, a drive that is not ready). `code` is the OS error number.
class InOutError : public PlatformError {
public:
    InOutError(const std::string& message, unsigned long code)
        : PlatformError(message), code_(code) {}
    unsigned long Code() const { return code_; }

private:
    unsigned long code_;
};

// An exception that escaped a call into a loaded library: a processor fault,
// a software or C++ exception of the library's runtime, a stack overflow.
class LibraryFault : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// The message of an input/output error as the directory controls report it.
std::string InOutErrorText(unsigned long code);

// Text of the application's error box: the message, with a full stop added
// when its last character sorts after the full stop.
std::string ErrorBoxText(const std::string& message);

}  // namespace kav::platform
