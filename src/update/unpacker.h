// Payload unpacker: turns one payload file from UpdaterDir back into its
// target, a module library in InstallDir or the set-up data in UpdaterDir.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/services.h"

namespace kav::form {
class ModuleTesterForm;
}

namespace kav::update {

class PayloadVerification;

// Size of the blocks in which payloads are read, unscrambled and written.
constexpr std::size_t kUnpackBlockSize = 256 * 1024;

// A module's checked replacement, kept uncommitted while the update run
// decides whether it replaces the module (which a running program holds)
// at the next restart of Windows. Dropping it removes its content.
struct HeldModuleReplacement {
    std::string payload;
    std::string destination;
    std::unique_ptr<platform::OutputFile> file;
};
using HeldModuleReplacements = std::vector<HeldModuleReplacement>;

// A module library's replacement replaces it only when, after every check
// of its bytes, it answers the version that this update delivers for it.
// A module that a running program holds is "file in use", as always; unless
// the form says to leave such modules, its payload is then unpacked and
// checked into a replacement for the next restart, which goes to `held`
// (when the caller keeps one). The payload is judged by `checked`, the
// list that the run read and verified before its first change; without
// one, the list beside the updater is read for this payload alone.
void UnpackPayload(form::ModuleTesterForm& form, const std::string& payload, const std::string& target,
                   std::int32_t seed, HeldModuleReplacements* held = nullptr,
                   const PayloadVerification* checked = nullptr);

// The decision of this run about the module library `destination` is the
// one that the next restart carries out: a switch that an earlier run
// scheduled for it is taken back (and logged). False, after a box titled
// with the library's path that begins with its name and
// `whatBecomesOfIt` ("was not replaced"), when it cannot be.
bool WithdrawEarlierRestartReplacement(form::ModuleTesterForm& form, const std::string& destination,
                                       const std::string& whatBecomesOfIt);

// Full path of the file that `target` ("./NAME") names.
std::string UnpackDestination(const form::ModuleTesterForm& form, const std::string& target);

}  // namespace kav::update
