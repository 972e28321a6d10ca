// The publisher's public keys built into an updater executable, none in a
// build that checks no signature. Each executable gets its own definition,
// made by the build from the key files that the CMake cache variable
// KAV_PUBLISHER_KEYS names (cmake/publisher_keys.cmake), so that the logic
// that takes them as a value stays the same in every build.
#pragma once

#include "platform/signature.h"

namespace kav::app {

const platform::PublisherKeys& BuiltInPublisherKeys();

}  // namespace kav::app
