// Whether an installed module is the very library this release delivers,
// byte for byte: a library that answers the delivered version text need not
// be it (a damaged copy, a file swapped by hand).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.h"
#include "platform/sha256.h"

namespace kav::update {

class PayloadVerification;

struct FileBytes {
    platform::Sha256Digest sha256{};
    std::uint64_t size = 0;
};

// The digest and size of the file `path`; nullopt when it cannot be read.
std::optional<FileBytes> BytesOfFile(platform::FileSystem& files, const std::string& path);

// The digest and size of the library that the payload `payloadPath`
// unscrambles to, computed in memory: nothing is written. When
// `verification` checks the payload (a checksum list beside it, or the
// publisher's keys), its own bytes must be the listed ones first; nullopt
// when they are not, or the payload cannot be read.
std::optional<FileBytes> DeliveredBytes(platform::FileSystem& files, const std::string& payloadPath,
                                        std::int32_t seed, const PayloadVerification* verification);

// Tells `log` the bytes of each module of `codes` as installed in
// `installDir` beside those of the library its payload in `updaterDir`
// (ending in a backslash) delivers, each payload checked by `verification`.
// A delivered digest that the run already has (`deliveredKnown`, hex by
// module code) is told as it is: each payload is unscrambled once a run.
void ReadModuleBytes(platform::FileSystem& files, platform::RunLog& log, const std::vector<std::string>& codes,
                     const std::string& installDir, const std::string& updaterDir,
                     const PayloadVerification* verification,
                     const std::map<std::string, std::string>& deliveredKnown = {});

}  // namespace kav::update
