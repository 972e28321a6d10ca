#include "registry_value.h"

#include <stdexcept>

namespace kav::driver {

RegistryValueGuard::RegistryValueGuard(HKEY root, std::string key, std::string name)
    : root_(root), key_(std::move(key)), name_(std::move(name)) {
    HKEY k;
    if (RegOpenKeyExA(root_, key_.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return;
    DWORD size = 0;
    if (RegQueryValueExA(k, name_.c_str(), nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
        data_.resize(size);
        existed_ = RegQueryValueExA(k, name_.c_str(), nullptr, &type_, data_.data(), &size) == ERROR_SUCCESS;
        data_.resize(size);
    }
    RegCloseKey(k);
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
    HKEY k;
    if (RegCreateKeyExA(root_, key_.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create key " + key_);
    LONG result = RegSetValueExA(k, name_.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(k);
    if (result != ERROR_SUCCESS) throw std::runtime_error("cannot write value " + name_);
}

void RegistryValueGuard::SetString(const std::string& text) {
    Write(REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

void RegistryValueGuard::SetDword(DWORD value) { Write(REG_DWORD, &value, sizeof(value)); }

void RegistryValueGuard::Remove() {
    HKEY k;
    if (RegOpenKeyExA(root_, key_.c_str(), 0, KEY_WRITE, &k) != ERROR_SUCCESS) return;
    RegDeleteValueA(k, name_.c_str());
    RegCloseKey(k);
}

}  // namespace kav::driver
