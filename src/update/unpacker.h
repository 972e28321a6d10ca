// Payload unpacker: turns one payload file from UpdaterDir back into its
// target, a module library in InstallDir or the set-up data in UpdaterDir.
#pragma once

#include <cstdint>
#include <string>

namespace kav::form {
class ModuleTesterForm;
}

namespace kav::update {

// Size of the blocks in which payloads are read, unscrambled and written.
constexpr std::size_t kUnpackBlockSize = 256 * 1024;

void UnpackPayload(form::ModuleTesterForm& form, const std::string& payload, const std::string& target,
                   std::int32_t seed);

// Full path of the file that `target` ("./NAME") names.
std::string UnpackDestination(const form::ModuleTesterForm& form, const std::string& target);

}  // namespace kav::update
