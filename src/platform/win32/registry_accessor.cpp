#include "platform/win32/registry_accessor.h"

#include <windows.h>
#include <shlwapi.h>

#include <vector>

#include "platform/errors.h"
#include "platform/win32/handles.h"

namespace kav::platform::win32 {

namespace {

HKEY RootKey(RegistryRoot root) { return root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// A leading backslash anchors a path at the root whatever key is open.
bool IsRooted(const std::string& path) { return !path.empty() && path[0] == '\\'; }

std::string Unrooted(const std::string& path) { return IsRooted(path) ? path.substr(1) : path; }

LONG OpenOrCreate(HKEY base, const std::string& path, bool canCreate, REGSAM access, RegistryKey* key) {
    if (canCreate) return key->Create(base, path, access);
    return key->Open(base, path, access);
}

}  // namespace

Win32Registry::Win32Registry() : key_(std::make_unique<RegistryKey>()) {}

Win32Registry::~Win32Registry() = default;

void Win32Registry::SetRoot(RegistryRoot root) {
    if (root == root_) return;
    root_ = root;
    CloseKey();
}

bool Win32Registry::OpenKey(const std::string& path, bool canCreate) {
    HKEY base = (key_->IsOpen() && !IsRooted(path)) ? key_->Get() : RootKey(root_);
    const std::string subkey = Unrooted(path);
    RegistryKey opened;
    // Always for reading and writing: a key that refuses writing (under
    // HKEY_LOCAL_MACHINE for a plain user) counts as not opened, so that
    // whatever depends on it is skipped rather than failing at its first
    // write.
    if (OpenOrCreate(base, subkey, canCreate, KEY_READ | KEY_WRITE, &opened) != ERROR_SUCCESS) return false;
    *key_ = std::move(opened);
    return true;
}

bool Win32Registry::ValueExists(const std::string& name) {
    if (!key_->IsOpen()) return false;
    return key_->Query(name, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::string Win32Registry::ReadString(const std::string& name) {
    if (!key_->IsOpen()) return "";
    for (;;) {
        DWORD type = REG_NONE;
        DWORD size = 0;
        if (key_->Query(name, &type, nullptr, &size) != ERROR_SUCCESS) return "";
        if (size == 0) return "";
        if (type != REG_SZ && type != REG_EXPAND_SZ) throw RegistryError("Invalid data type for '" + name + "'");
        std::vector<char> data(size + 1, '\0');
        LONG status = key_->Query(name, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        if (status == ERROR_MORE_DATA) continue;  // rewritten meanwhile; ask again
        if (status != ERROR_SUCCESS) return "";
        if (type != REG_SZ && type != REG_EXPAND_SZ) throw RegistryError("Invalid data type for '" + name + "'");
        // Stored text need not carry its terminator, or may carry several.
        return std::string(data.data());
    }
}

void Win32Registry::WriteValue(const std::string& name, unsigned long type, const void* data, unsigned long size) {
    LONG status = key_->IsOpen() ? key_->Write(name, type, data, size) : ERROR_INVALID_HANDLE;
    if (status != ERROR_SUCCESS) throw RegistryError("Failed to set data for '" + name + "'");
}

void Win32Registry::WriteString(const std::string& name, const std::string& value) {
    WriteValue(name, REG_SZ, value.c_str(), static_cast<DWORD>(value.size() + 1));
}

void Win32Registry::WriteInteger(const std::string& name, std::int32_t value) {
    DWORD data = static_cast<DWORD>(value);
    WriteValue(name, REG_DWORD, &data, sizeof data);
}

bool Win32Registry::DeleteKey(const std::string& path) {
    HKEY base = (key_->IsOpen() && !IsRooted(path)) ? key_->Get() : RootKey(root_);
    const std::string subkey = Unrooted(path);
    // An empty name would delete everything below the base key.
    if (subkey.empty()) return false;
    return SHDeleteKeyA(base, subkey.c_str()) == ERROR_SUCCESS;
}

void Win32Registry::CloseKey() { key_->Close(); }

}  // namespace kav::platform::win32
