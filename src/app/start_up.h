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

// What reading the record does to a product key that is not there.
enum class AbsentProductKey {
    Leave,  // a run without a window, /check: a read creates nothing
    Make,   // the window's start-up, which has always left the key made, empty
};

// The installation directory that the product recorded; empty when there is
// none. The key is opened for reading only, so a key that refuses writing is
// read all the same; only `Make` creates it (empty) when it is not there. A
// value of another type than text raises RegistryError.
std::string RecordedInstallDir(platform::Services& services, AbsentProductKey absent = AbsentProductKey::Leave);

}  // namespace kav::app
