/*
 * Fills services from the other members, which are declared before it and so constructed first,
 * plus a registry maker.
 */
#include "platform/win32/win32_services.h"

#include <memory>

#include "platform/win32/system/registry_accessor.h"

namespace kav::platform::win32 {

Win32Services::Win32Services(const std::string& applicationTitle)
    : ui(applicationTitle),
      services{files, [] { return std::unique_ptr<RegistryAccessor>(new Win32Registry()); }, libraries, ui,
               processes} {}

}  // namespace kav::platform::win32
