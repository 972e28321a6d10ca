// The registry accessor over the Win32 registry API: a root, at most one
// open key, values read and written on that key.
#pragma once

#include <memory>
#include <string>

#include "platform/services.h"

namespace kav::platform::win32 {

class RegistryKey;  // handles/registry_key.h; windows.h stays out of this header

class Win32Registry : public RegistryAccessor {
public:
    Win32Registry();
    ~Win32Registry() override;
    Win32Registry(const Win32Registry&) = delete;
    Win32Registry& operator=(const Win32Registry&) = delete;

    void SetRoot(RegistryRoot root) override;
    bool OpenKey(const std::string& path, bool canCreate) override;
    bool OpenKeyReadOnly(const std::string& path) override;
    bool ValueExists(const std::string& name) override;
    std::string ReadString(const std::string& name) override;
    void WriteString(const std::string& name, const std::string& value) override;
    void WriteInteger(const std::string& name, std::int32_t value) override;
    bool DeleteKey(const std::string& path) override;
    bool DeleteValue(const std::string& name) override;
    void CloseKey() override;

private:
    void WriteValue(const std::string& name, unsigned long type, const void* data, unsigned long size);

    RegistryRoot root_ = RegistryRoot::CurrentUser;
    std::unique_ptr<RegistryKey> key_;  // the open key, or none
};

}  // namespace kav::platform::win32
