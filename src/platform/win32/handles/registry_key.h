// The owner of an open registry key.
#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/handles/handle_owner.h"
#include "platform/win32/wide_text.h"

namespace kav::platform::win32 {

struct KeyTraits {
    using Handle = HKEY;
    static Handle Empty() { return nullptr; }
    static bool Close(Handle h) { return RegCloseKey(h) == ERROR_SUCCESS; }
};

// A key opened or created below `base` (a root such as HKEY_CURRENT_USER,
// which is never closed, or another open key). The verbs answer the
// registry's own status codes.
class RegistryKey : public HandleOwner<KeyTraits> {
public:
    LONG Open(HKEY base, const std::string& path, REGSAM access) {
        HKEY key = nullptr;
        LONG status = RegOpenKeyExW(base, Wide(path).c_str(), 0, access, &key);
        if (status == ERROR_SUCCESS) Reset(key);
        return status;
    }
    // Creates the key and missing parents, or opens it when it exists.
    LONG Create(HKEY base, const std::string& path, REGSAM access) {
        HKEY key = nullptr;
        LONG status = RegCreateKeyExW(base, Wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                                      nullptr);
        if (status == ERROR_SUCCESS) Reset(key);
        return status;
    }
    // Raw value data as stored: strings (REG_SZ, REG_EXPAND_SZ) are UTF-16;
    // QueryText and WriteText carry them as UTF-8.
    LONG Query(const std::string& name, DWORD* type, BYTE* data, DWORD* size) const {
        return RegQueryValueExW(handle_, Wide(name).c_str(), nullptr, type, data, size);
    }
    LONG Write(const std::string& name, DWORD type, const void* data, DWORD size) {
        return RegSetValueExW(handle_, Wide(name).c_str(), 0, type, static_cast<const BYTE*>(data), size);
    }
    // A string value (REG_SZ or REG_EXPAND_SZ) up to its first terminator:
    // stored text need not carry one, or may carry several. An empty value
    // of any type is empty text; ERROR_UNSUPPORTED_TYPE for another type.
    LONG QueryText(const std::string& name, std::string& text) const {
        const std::wstring wideName = Wide(name);
        text.clear();
        for (;;) {
            DWORD kind = 0, size = 0;
            LONG status = RegQueryValueExW(handle_, wideName.c_str(), nullptr, &kind, nullptr, &size);
            if (status != ERROR_SUCCESS || size == 0) return status;
            if (kind != REG_SZ && kind != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
            std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
            DWORD got = size;
            status = RegQueryValueExW(handle_, wideName.c_str(), nullptr, &kind, reinterpret_cast<BYTE*>(data.data()),
                                      &got);
            if (status == ERROR_MORE_DATA) continue;  // it grew in between
            if (status != ERROR_SUCCESS) return status;
            if (kind != REG_SZ && kind != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
            data.resize(got / sizeof(wchar_t));
            text = Utf8(data.c_str());
            return ERROR_SUCCESS;
        }
    }
    LONG WriteText(const std::string& name, const std::string& text, DWORD type = REG_SZ) {
        const std::wstring data = Wide(text);
        return Write(name, type, data.c_str(), static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    }
    LONG DeleteValue(const std::string& name) { return RegDeleteValueW(handle_, Wide(name).c_str()); }
};

}  // namespace kav::platform::win32
