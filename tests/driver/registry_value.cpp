#include "registry_value.h"

#include <stdexcept>

#include "platform/win32/handles.h"

namespace kav::driver {

RegistryValueGuard::RegistryValueGuard(HKEY root, std::string key, std::string name)
    : root_(root), key_(std::move(key)), name_(std::move(name)) {
    platform::win32::RegistryKey k;
    if (k.Open(root_, key_, KEY_READ) != ERROR_SUCCESS) return;
    DWORD size = 0;
    if (k.Query(name_, &type_, nullptr, &size) == ERROR_SUCCESS) {
        data_.resize(size);
        existed_ = k.Query(name_, &type_, data_.data(), &size) == ERROR_SUCCESS;
        data_.resize(size);
    }
}

RegistryValueGuard::~RegistryValueGuard() {
    try {
        if (existed_)
            Write(type_, data_.data(), static_cast<DWORD>(data_.size()));
        else
            Remove();
    } catch (const std::exception&) {
        // Nothing more to do from a destructor; the next test sets its own value.
    }
}

void RegistryValueGuard::Write(DWORD type, const void* data, DWORD size) {
    platform::win32::RegistryKey k;
    if (k.Create(root_, key_, KEY_WRITE) != ERROR_SUCCESS) throw std::runtime_error("cannot create key " + key_);
    if (k.Write(name_, type, data, size) != ERROR_SUCCESS) throw std::runtime_error("cannot write value " + name_);
}

void RegistryValueGuard::SetString(const std::string& text) {
    platform::win32::RegistryKey k;
    if (k.Create(root_, key_, KEY_WRITE) != ERROR_SUCCESS) throw std::runtime_error("cannot create key " + key_);
    if (k.WriteText(name_, text) != ERROR_SUCCESS) throw std::runtime_error("cannot write value " + name_);
}

void RegistryValueGuard::SetDword(DWORD value) { Write(REG_DWORD, &value, sizeof(value)); }

void RegistryValueGuard::Remove() {
    platform::win32::RegistryKey k;
    if (k.Open(root_, key_, KEY_WRITE) == ERROR_SUCCESS) k.DeleteValue(name_);
}

}  // namespace kav::driver
