#include "registry_value.h"

#include <stdexcept>

#include "platform/win32/handles/registry_key.h"
#include "platform/win32/wide_text.h"

namespace kav::driver {

using platform::win32::Wide;

// The wide registry functions: a value written as UTF-16 reads back as the
// program's wide calls see it, whatever the ANSI code page. The old data is
// kept as the bytes the wide query gave, so it comes back exactly.
RegistryValueGuard::RegistryValueGuard(HKEY root, std::string key, std::string name)
    : root_(root), key_(std::move(key)), name_(std::move(name)) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root_, Wide(key_).c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return;
    platform::win32::RegistryKey k;
    k.Reset(opened);
    const std::wstring value = Wide(name_);
    DWORD size = 0;
    if (RegQueryValueExW(k.Get(), value.c_str(), nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
        data_.resize(size);
        existed_ = RegQueryValueExW(k.Get(), value.c_str(), nullptr, &type_, data_.data(), &size) == ERROR_SUCCESS;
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
    HKEY created = nullptr;
    if (RegCreateKeyExW(root_, Wide(key_).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &created,
                        nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create key " + key_);
    platform::win32::RegistryKey k;
    k.Reset(created);
    if (RegSetValueExW(k.Get(), Wide(name_).c_str(), 0, type, static_cast<const BYTE*>(data), size) != ERROR_SUCCESS)
        throw std::runtime_error("cannot write value " + name_);
}

void RegistryValueGuard::SetString(const std::string& text) {
    const std::wstring wide = Wide(text);
    Write(REG_SZ, wide.c_str(), static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

void RegistryValueGuard::SetDword(DWORD value) { Write(REG_DWORD, &value, sizeof(value)); }

void RegistryValueGuard::Remove() {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root_, Wide(key_).c_str(), 0, KEY_WRITE, &opened) != ERROR_SUCCESS) return;
    platform::win32::RegistryKey k;
    k.Reset(opened);
    RegDeleteValueW(k.Get(), Wide(name_).c_str());
}

}  // namespace kav::driver
