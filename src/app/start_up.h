// What start-up works out before the installation is scanned, shared by the
// window's FormCreate and the silent run.
#pragma once

#include <string>

#include "platform/services.h"

namespace kav::app {

// The directory part of the executable's path, with its trailing backslash.
std::string UpdaterDirOf(const std::string& exePath);

// A UNC path (\\server\share\...) has no colon; a mapped drive letter has one.
bool StartedOverNetwork(const std::string& updaterDir);

// The installation directory that the product recorded; empty when there is
// none. Creates the product key when absent. A value of another type than
// text raises RegistryError.
std::string RecordedInstallDir(platform::Services& services);

}  // namespace kav::app
