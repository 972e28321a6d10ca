/*
 * Works on the registry through a chosen root and at most one open key, which the value methods
 * share. Opening a key resolves the path against the key already open, or against the root when
 * none is open or the path starts with a backslash, and then puts the new key in its place. With
 * no key open, reads come back empty or false, while writes throw RegistryError.
 */
#include "platform/win32/system/registry_accessor.h"

#include <windows.h>
#include <shlwapi.h>

#include "platform/errors.h"
#include "platform/win32/handles/registry_key.h"
#include "platform/win32/wide_text.h"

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
    // Setting the same root again keeps the open key. A real change closes it, since relative
    // paths would otherwise still resolve below the old root.
    if (root == root_) return;
    root_ = root;
    CloseKey();
}

bool Win32Registry::OpenKey(const std::string& path, bool canCreate) {
    // With "Software\A" open, "B" means "Software\A\B", while "\B" means "B" directly below the
    // root.
    HKEY base = (key_->IsOpen() && !IsRooted(path)) ? key_->Get() : RootKey(root_);
    const std::string subkey = Unrooted(path);
    // Opened into a local first: the base may be the current key's own handle, which has to stay
    // valid during the call, and a failure leaves the current key open.
    RegistryKey opened;
    // Always for reading and writing: a key that refuses writing (under
    // HKEY_LOCAL_MACHINE for a plain user) counts as not opened, so that
    // whatever depends on it is skipped rather than failing at its first
    // write.
    if (OpenOrCreate(base, subkey, canCreate, KEY_READ | KEY_WRITE, &opened) != ERROR_SUCCESS) return false;
    *key_ = std::move(opened);
    return true;
}

bool Win32Registry::OpenKeyReadOnly(const std::string& path) {
    HKEY base = (key_->IsOpen() && !IsRooted(path)) ? key_->Get() : RootKey(root_);
    RegistryKey opened;
    if (opened.Open(base, Unrooted(path), KEY_READ) != ERROR_SUCCESS) return false;
    *key_ = std::move(opened);
    return true;
}

bool Win32Registry::ValueExists(const std::string& name) {
    if (!key_->IsOpen()) return false;
    return key_->Query(name, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::string Win32Registry::ReadString(const std::string& name) {
    if (!key_->IsOpen()) return "";
    std::string text;
    const LONG status = key_->QueryText(name, text);
    // Only a value of the wrong type throws. Other failures, a missing value among them, read as
    // an empty string, so ValueExists is needed to tell missing from empty.
    if (status == ERROR_UNSUPPORTED_TYPE) throw RegistryError("Invalid data type for '" + name + "'");
    return status == ERROR_SUCCESS ? text : "";
}

void Win32Registry::WriteValue(const std::string& name, unsigned long type, const void* data, unsigned long size) {
    // A closed key is turned into an error status so that it ends in the same exception as a
    // failed write.
    LONG status = key_->IsOpen() ? key_->Write(name, type, data, size) : ERROR_INVALID_HANDLE;
    if (status != ERROR_SUCCESS) throw RegistryError("Failed to set data for '" + name + "'");
}

void Win32Registry::WriteString(const std::string& name, const std::string& value) {
    if (!key_->IsOpen() || key_->WriteText(name, value) != ERROR_SUCCESS)
        throw RegistryError("Failed to set data for '" + name + "'");
}

void Win32Registry::WriteInteger(const std::string& name, std::int32_t value) {
    // The bits are kept: -1 is stored as 0xFFFFFFFF.
    DWORD data = static_cast<DWORD>(value);
    WriteValue(name, REG_DWORD, &data, sizeof data);
}

bool Win32Registry::DeleteKey(const std::string& path) {
    HKEY base = (key_->IsOpen() && !IsRooted(path)) ? key_->Get() : RootKey(root_);
    // A path of just "\" also ends up empty here.
    const std::string subkey = Unrooted(path);
    // An empty name would delete everything below the base key.
    if (subkey.empty()) return false;
    // Removes the key with all its subkeys. A key that does not exist gives false, unlike a
    // missing value in DeleteValue.
    return SHDeleteKeyW(base, Wide(subkey).c_str()) == ERROR_SUCCESS;
}

bool Win32Registry::DeleteValue(const std::string& name) {
    if (!key_->IsOpen()) return false;
    const LONG status = RegDeleteValueW(key_->Get(), Wide(name).c_str());
    // A value that was already absent counts as deleted, so repeating the call is harmless.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

void Win32Registry::CloseKey() { key_->Close(); }

}  // namespace kav::platform::win32
