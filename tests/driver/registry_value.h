// A registry value that a test sets for the program under test; the value
// it replaced (or its absence) comes back when the object goes.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

namespace kav::driver {

class RegistryValueGuard {
public:
    RegistryValueGuard(HKEY root, std::string key, std::string name);
    RegistryValueGuard(const RegistryValueGuard&) = delete;
    RegistryValueGuard& operator=(const RegistryValueGuard&) = delete;
    ~RegistryValueGuard();

    void SetString(const std::string& text);
    void SetDword(DWORD value);
    void Remove();

private:
    void Write(DWORD type, const void* data, DWORD size);
    HKEY root_;
    std::string key_, name_;
    bool existed_ = false;
    DWORD type_ = 0;
    std::vector<BYTE> data_;
};

}  // namespace kav::driver
